#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

// Errors of the pairing protocol that reach the user.
enum class PairingError { crypto };

namespace PairingErrors {
QString description(PairingError error);
}

// What crosses the air between this machine and a pairing phone: GATT identifiers, chunk framing,
// messages, sealed boxes, key agreement, proofs and the six-digit code. Pure functions, no state
// besides the reassembler's buffer.
namespace PhonePairingProtocol {

// Upper-case UUID text, as BlueZ and the phones expect it.
QString serviceUUID();
QString rxUUID();
QString txUUID();

inline constexpr char appId[] = "com.example.myapplication";
inline constexpr int protocolVersion = 1;
// Collected payload of one message; anything longer is dropped.
inline constexpr int maxMessageSize = 8192;
inline constexpr int saltSize = 16;
inline constexpr int nonceSize = 12;
inline constexpr int tagSize = 16;
inline constexpr int sessionKeySize = 32;

// "tandemleaf-maclink-v1": the HKDF info of the session key.
QByteArray keyInfo();

// Splits one message into chunks no longer than maxLength (one flag byte, then the payload slice).
QList<QByteArray> chunk(const QByteArray &message, int maxLength);

class Reassembler
{
public:
    // Returns the whole message when this chunk completes one.
    std::optional<QByteArray> append(const QByteArray &chunk);
    void clear() { m_buffer.clear(); }
    const QByteArray &buffer() const { return m_buffer; }

private:
    QByteArray m_buffer;
};

// Compact JSON object with "t" set to type; "{}" when it cannot be serialized.
QByteArray encodeMessage(const QString &type, const QJsonObject &fields = {});
// Compact JSON with "/" written as "\/"; "{}" when it cannot be serialized.
QByteArray compactJson(const QJsonObject &object);

// A received message: a JSON object with a string "t". Fields of the wrong type read as absent.
struct Message
{
    QString type;
    QJsonObject fields;

    std::optional<QString> string(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    // Base64 text that does not decode counts as absent.
    std::optional<QByteArray> base64(const QString &key) const;
};
std::optional<Message> decodeMessage(const QByteArray &bytes);

// Strict standard base64 (RFC 4648, padding required, no line breaks).
std::optional<QByteArray> decodeBase64(const QString &text);

class Session
{
public:
    explicit Session(QByteArray key) : m_key(std::move(key)) {}

    const QByteArray &key() const { return m_key; }
    // nonce || ciphertext || tag under a fresh random nonce.
    std::variant<QByteArray, PairingError> seal(const QByteArray &plaintext) const;
    std::variant<QByteArray, PairingError> sealWithNonce(const QByteArray &plaintext, const QByteArray &nonce) const;
    // Authenticates before returning anything; nothing on a bad box.
    std::optional<QByteArray> open(const QByteArray &box) const;
    QString pairingCode() const;

private:
    QByteArray m_key;
};

// Formats a code number as "123 456".
QString formatPairingCode(quint32 number);

// One P-256 key-agreement key pair for one pairing.
class KeyAgreement
{
public:
    ~KeyAgreement();
    KeyAgreement(KeyAgreement &&) noexcept;
    KeyAgreement &operator=(KeyAgreement &&) noexcept;
    KeyAgreement(const KeyAgreement &) = delete;
    KeyAgreement &operator=(const KeyAgreement &) = delete;

    static std::optional<KeyAgreement> generate();
    // From a PKCS#8 DER private key; used for fixed test keys.
    static std::optional<KeyAgreement> fromPrivateKeyDer(const QByteArray &pkcs8);

    // DER SubjectPublicKeyInfo of the public key.
    QByteArray publicKeyDer() const;
    // ECDH with the peer's DER public key, then HKDF-SHA256 (salt, keyInfo) to 32 bytes.
    // Nothing when the peer key is not a P-256 public key or the agreement fails.
    std::optional<Session> deriveSession(const QByteArray &peerPublicKeyDer, const QByteArray &salt) const;

private:
    struct Key;
    explicit KeyAgreement(std::unique_ptr<Key> key);
    std::unique_ptr<Key> m_key;
};

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);

// HMAC-SHA256 under the companion-app key of label || phone key || Mac key || salt.
QByteArray appProof(const QByteArray &label, const QByteArray &phoneKey, const QByteArray &macKey,
                    const QByteArray &salt);
QByteArray appProof(const QByteArray &label, const QByteArray &phoneKey, const QByteArray &macKey,
                    const QByteArray &salt, const QByteArray &appKey);

// The proof a phone that scanned this room's QR code can compute.
QByteArray qrProof(const QByteArray &roomKey, const QByteArray &phoneKey);

bool constantTimeEqual(const QByteArray &a, const std::optional<QByteArray> &b);

QByteArray randomBytes(int count);

} // namespace PhonePairingProtocol
