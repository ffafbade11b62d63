/*
 * Frames, encodes and protects what two pairing devices send each other. A message travels as
 * compact JSON, cut into flagged chunks by chunk() and joined again by Reassembler. A KeyAgreement
 * turns its own private key, the peer's public key and a salt into a Session, whose single key
 * then drives both the AES-256-GCM boxes and the pairing code. Proofs are HMACs over raw key
 * bytes, so both sides must feed in identical encodings in the same order. Failures come back as
 * empty optionals, empty arrays or a PairingError, and callers have to check for them.
 */
#include "bluetooth/PhonePairingProtocol.h"

#include "config/BuildConfig.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cmath>
#include <cstring>

QString PairingErrors::description(PairingError error)
{
    switch (error) {
    case PairingError::crypto:
        return QStringLiteral("Couldn\u2019t secure the connection.");
    }
    return {};
}

namespace PhonePairingProtocol {

namespace {

// These deleters let unique_ptr release OpenSSL objects on each return path, so the early exits
// below need no cleanup of their own.
struct PkeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree
{
    void operator()(EVP_KDF *kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree
{
    void operator()(EVP_KDF_CTX *ctx) const { EVP_KDF_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Borrows the array's storage without copying: the pointer is good only while data is alive and
// unchanged.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Only named-curve P-256 keys take part in a pairing.
bool isP256(EVP_PKEY *key)
{
    // Turns away a null key and other key types, RSA for one, before a curve name is asked for.
    if (!key || !EVP_PKEY_is_a(key, "EC"))
        return false;
    char group[64] = {};
    size_t length = 0;
    if (!EVP_PKEY_get_group_name(key, group, sizeof group, &length))
        return false;
    // Both names mean the same curve, one from X9.62 and one from NIST, so either is accepted.
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

PkeyPtr parsePublicKey(const QByteArray &der)
{
    if (der.isEmpty())
        return {};
    const unsigned char *p = bytes(der);
    // d2i_PUBKEY moves p past the bytes it consumed. With a 91-byte key and one stray byte behind
    // it, p stops one short of the end and the key is refused below.
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, der.size()));
    // Trailing bytes after the key structure mean it is not a DER public key.
    if (!key || p != bytes(der) + der.size() || !isP256(key.get()))
        return {};
    return key;
}

// Runs HKDF in its default mode, extract then expand. SHA-256 limits the output to 255 * 32 = 8160
// bytes; a longer request makes the derivation fail and gives nothing.
std::optional<QByteArray> hkdfSha256(const QByteArray &ikm, const QByteArray &salt, const QByteArray &info, int length)
{
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return std::nullopt;
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        return std::nullopt;
    char digest[] = "SHA256";
    // OSSL_PARAM takes non-const pointers. Calling data() on these copies detaches them, so the
    // caller's arrays stay untouched, and the copies must outlive params, which holds only
    // pointers to them.
    QByteArray ikmCopy = ikm, saltCopy = salt, infoCopy = info;
    // The size 0 for the digest lets OpenSSL measure the string itself. The end entry is required,
    // since the array is passed without a count.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikmCopy.data(), size_t(ikmCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), size_t(saltCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), size_t(infoCopy.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), size_t(length), params) != 1)
        return std::nullopt;
    OPENSSL_cleanse(ikmCopy.data(), size_t(ikmCopy.size()));
    return out;
}

} // namespace

static const QString kServiceUUID = QStringLiteral("5F2A8C10-3D4B-4E61-9A7C-2B8E6F1D4C90");
static const QString kRxUUID = QStringLiteral("5F2A8C11-3D4B-4E61-9A7C-2B8E6F1D4C90");
static const QString kTxUUID = QStringLiteral("5F2A8C12-3D4B-4E61-9A7C-2B8E6F1D4C90");

QString serviceUUID() { return kServiceUUID; }
QString rxUUID() { return kRxUUID; }
QString txUUID() { return kTxUUID; }

QByteArray keyInfo()
{
    // This text goes into each derived key, so both devices must use the very same bytes or their
    // sessions cannot read each other's boxes.
    static const QByteArray info("tandemleaf-maclink-v1");
    return info;
}

QList<QByteArray> chunk(const QByteArray &message, int maxLength)
{
    // One byte of each chunk is taken by the flag. The floor of 1 keeps the loop below advancing
    // when maxLength is 1 or less.
    const qsizetype payload = std::max(1, maxLength - 1);
    // An empty message still needs a chunk to travel in: a lone final flag, which
    // Reassembler::append turns back into an empty message.
    if (message.isEmpty())
        return {QByteArray(1, '\0')};
    QList<QByteArray> chunks;
    // Rounds the division up. A 45-byte message with maxLength 21 has a payload of 20, so (45 +
    // 19) / 20 = 3 chunks carrying 20, 20 and 5 bytes with flags 1, 1 and 0.
    chunks.reserve((message.size() + payload - 1) / payload);
    for (qsizetype offset = 0; offset < message.size(); offset += payload) {
        const qsizetype length = std::min(payload, message.size() - offset);
        const bool more = offset + length < message.size();
        QByteArray piece;
        piece.reserve(length + 1);
        piece.append(char(more ? 1 : 0));
        piece.append(message.constData() + offset, length);
        chunks.append(piece);
    }
    return chunks;
}

// Chunks must be fed in sending order, since they carry no sequence number. Nothing is returned
// for an empty chunk, an unfinished message or an oversized one.
std::optional<QByteArray> Reassembler::append(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return std::nullopt;
    const auto flag = quint8(chunk.at(0));
    m_buffer.append(chunk.constData() + 1, chunk.size() - 1);
    // The limit counts payload without flags: 8192 collected bytes pass, 8193 empty the buffer.
    if (m_buffer.size() > maxMessageSize) {
        m_buffer.clear();
        return std::nullopt;
    }
    // Only 1 means that more follows; any other flag value ends the message.
    if (flag == 1)
        return std::nullopt;
    QByteArray message;
    // The swap hands out the collected bytes without copying and leaves the buffer empty for the
    // next message.
    message.swap(m_buffer);
    return message;
}

QByteArray encodeMessage(const QString &type, const QJsonObject &fields)
{
    QJsonObject object = fields;
    // Inserted after the copy, so type replaces a "t" that the caller may have put into fields.
    object.insert(QStringLiteral("t"), type);
    return compactJson(object);
}

QByteArray compactJson(const QJsonObject &object)
{
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (json.isEmpty())
        return QByteArrayLiteral("{}");
    // "/" only occurs inside strings in JSON text, so escaping every one is safe.
    json.replace("/", "\\/");
    return json;
}

std::optional<Message> decodeMessage(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QStringLiteral("t"));
    if (!type.isString())
        return std::nullopt;
    return Message{type.toString(), object};
}

std::optional<QString> Message::string(const QString &key) const
{
    const QJsonValue value = fields.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<qint64> Message::integer(const QString &key) const
{
    const QJsonValue value = fields.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Up to 2^53 = 9007199254740992 a double holds every integer exactly. So 3.0 reads as 3, while
    // 3.5 and 1e300 count as absent.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return qint64(number);
}

std::optional<QByteArray> Message::base64(const QString &key) const
{
    const auto text = string(key);
    if (!text)
        return std::nullopt;
    return decodeBase64(*text);
}

std::optional<QByteArray> decodeBase64(const QString &text)
{
    // The Qt decoder tolerates missing padding, so the length enforces it: "QUI=" decodes to "AB",
    // but "QUI" is refused. Empty text passes and gives an empty array.
    if (text.size() % 4 != 0)
        return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    // The decoder saw only the Latin-1 conversion, which has no defined result for characters
    // outside that set, so the original text is checked too.
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    return result.decoded;
}

std::variant<QByteArray, PairingError> Session::seal(const QByteArray &plaintext) const
{
    const QByteArray nonce = randomBytes(nonceSize);
    // randomBytes returns an empty array when the generator fails, and sealing must not go on
    // without a real nonce.
    if (nonce.size() != nonceSize)
        return PairingError::crypto;
    return sealWithNonce(plaintext, nonce);
}

// The caller must never use a nonce twice with the same key: in GCM that exposes relations between
// the plaintexts and breaks authentication. seal() meets this by drawing a new random one for each
// box.
std::variant<QByteArray, PairingError> Session::sealWithNonce(const QByteArray &plaintext,
                                                              const QByteArray &nonce) const
{
    // OpenSSL reads 32 key bytes and 12 nonce bytes through bare pointers, so shorter arrays would
    // be read past their end.
    if (m_key.size() != sessionKeySize || nonce.size() != nonceSize)
        return PairingError::crypto;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // The cipher is chosen first and the key and nonce are set last, because the nonce length has
    // to be known before the nonce is loaded.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(m_key), bytes(nonce)) != 1)
        return PairingError::crypto;
    QByteArray out = nonce;
    // GCM ciphertext is as long as its plaintext, so 100 bytes become 12 + 100 + 16 = 128.
    out.resize(nonceSize + plaintext.size() + tagSize);
    auto *cipher = reinterpret_cast<unsigned char *>(out.data()) + nonceSize;
    int written = 0;
    if (!plaintext.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), cipher, &written, bytes(plaintext), int(plaintext.size())) != 1)
        return PairingError::crypto;
    int finalWritten = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &finalWritten) != 1
        || written + finalWritten != plaintext.size())
        return PairingError::crypto;
    // The tag exists only after the final step, and it goes right behind the ciphertext.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, cipher + plaintext.size()) != 1)
        return PairingError::crypto;
    return out;
}

std::optional<QByteArray> Session::open(const QByteArray &box) const
{
    // The smallest valid box is 28 bytes, nonce and tag around an empty plaintext. This check also
    // keeps cipherSize from going negative.
    if (m_key.size() != sessionKeySize || box.size() < nonceSize + tagSize)
        return std::nullopt;
    const qsizetype cipherSize = box.size() - nonceSize - tagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(m_key), bytes(box)) != 1)
        return std::nullopt;
    QByteArray plain(cipherSize, Qt::Uninitialized);
    int written = 0;
    if (cipherSize > 0
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                             bytes(box) + nonceSize, int(cipherSize)) != 1)
        return std::nullopt;
    // A copy, because the control call takes a non-const pointer. The tag must be set before the
    // final step, which compares it.
    QByteArray tag = box.right(tagSize);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1)
        return std::nullopt;
    int finalWritten = 0;
    // The plaintext is only handed out once the tag has been checked.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + written, &finalWritten) != 1)
        return std::nullopt;
    return plain;
}

QString Session::pairingCode() const
{
    const QByteArray mac = hmacSha256(m_key, QByteArrayLiteral("pairing-code"));
    const auto *p = bytes(mac);
    // Reads the first four MAC bytes as big-endian, so the code is the same on any host. FF FF FF
    // FF is 4294967295, and modulo 1000000 that gives "967 295".
    const quint32 n = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    return formatPairingCode(n % 1000000u);
}

QString formatPairingCode(quint32 number)
{
    // Leading zeros are kept so the code has six digits: 4217 becomes "004217" and then "004 217".
    const QString digits = QStringLiteral("%1").arg(number % 1000000u, 6, 10, QLatin1Char('0'));
    return digits.left(3) + QLatin1Char(' ') + digits.mid(3);
}

// Defined here to keep OpenSSL types out of the header. The destructor and moves are defaulted
// below it because unique_ptr needs the complete type there.
struct KeyAgreement::Key
{
    PkeyPtr pkey;
};

KeyAgreement::KeyAgreement(std::unique_ptr<Key> key) : m_key(std::move(key)) {}
KeyAgreement::~KeyAgreement() = default;
KeyAgreement::KeyAgreement(KeyAgreement &&) noexcept = default;
KeyAgreement &KeyAgreement::operator=(KeyAgreement &&) noexcept = default;

std::optional<KeyAgreement> KeyAgreement::generate()
{
    PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!pkey)
        return std::nullopt;
    auto key = std::make_unique<Key>();
    key->pkey = std::move(pkey);
    return KeyAgreement(std::move(key));
}

std::optional<KeyAgreement> KeyAgreement::fromPrivateKeyDer(const QByteArray &pkcs8)
{
    const unsigned char *p = bytes(pkcs8);
    PkeyPtr pkey(d2i_AutoPrivateKey(nullptr, &p, pkcs8.size()));
    if (!pkey || !isP256(pkey.get()))
        return std::nullopt;
    auto key = std::make_unique<Key>();
    key->pkey = std::move(pkey);
    return KeyAgreement(std::move(key));
}

QByteArray KeyAgreement::publicKeyDer() const
{
    // With a null pointer i2d_PUBKEY allocates the buffer itself, which is why it is copied and
    // then released with OPENSSL_free. The object must not have been moved from, as m_key would be
    // null.
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(m_key->pkey.get(), &der);
    if (length <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return out;
}

std::optional<Session> KeyAgreement::deriveSession(const QByteArray &peerPublicKeyDer, const QByteArray &salt) const
{
    PkeyPtr peer = parsePublicKey(peerPublicKeyDer);
    if (!peer)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key->pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return std::nullopt;
    size_t length = 0;
    // The first call only asks for the size; the second writes the secret and sets the length
    // actually used.
    if (EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length == 0)
        return std::nullopt;
    QByteArray shared(qsizetype(length), Qt::Uninitialized);
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char *>(shared.data()), &length) != 1)
        return std::nullopt;
    shared.resize(qsizetype(length));
    auto key = hkdfSha256(shared, salt, keyInfo(), sessionKeySize);
    // The raw secret is wiped once the session key exists, with a call the compiler may not
    // optimise away as it could a plain memset.
    OPENSSL_cleanse(shared.data(), size_t(shared.size()));
    if (!key)
        return std::nullopt;
    return Session(*key);
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Gives an empty key a non-null pointer, since in OpenSSL's HMAC interface a null key can mean
    // to keep the previous one.
    static const unsigned char empty = 0;
    const unsigned char *keyBytes = key.isEmpty() ? &empty : bytes(key);
    if (!HMAC(EVP_sha256(), keyBytes, int(key.size()), bytes(message), size_t(message.size()), out, &length))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QByteArray appProof(const QByteArray &label, const QByteArray &phoneKey, const QByteArray &macKey,
                    const QByteArray &salt)
{
    return appProof(label, phoneKey, macKey, salt, QByteArray(BuildConfig::appKey));
}

QByteArray appProof(const QByteArray &label, const QByteArray &phoneKey, const QByteArray &macKey,
                    const QByteArray &salt, const QByteArray &appKey)
{
    // The parts are joined without separators, so their order and exact bytes matter. Different
    // labels keep one side's proof from passing as the other's.
    return hmacSha256(appKey, label + phoneKey + macKey + salt);
}

QByteArray qrProof(const QByteArray &roomKey, const QByteArray &phoneKey)
{
    // Covering phoneKey ties the proof to that key pair: it does not hold for a phone with another
    // key.
    return hmacSha256(roomKey, QByteArrayLiteral("tandemleaf-ble-qr|") + phoneKey);
}

// A missing b equals nothing, not even an empty a. The early exit on size can reveal only the
// length, not the content.
bool constantTimeEqual(const QByteArray &a, const std::optional<QByteArray> &b)
{
    if (!b || a.size() != b->size())
        return false;
    if (a.isEmpty())
        return true;
    return CRYPTO_memcmp(a.constData(), b->constData(), size_t(a.size())) == 0;
}

// Gives count bytes, or an empty array on failure, so callers compare the size with what they
// asked for.
QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        return {};
    return out;
}

} // namespace PhonePairingProtocol
