/*
 * Provides both ends of a phone pairing test: a room and an attention sink with settable state,
 * and a phone that talks over the loopback link. The phone's calls build on each other: hello()
 * stores the Mac's public key and salt, macProofValid() and auth() compute proofs from them, and
 * auth() derives the session that open() and sealForMac() need. Both proofs are keyed with
 * kTestAppKey, so the Mac side has to use the same key.
 */
#pragma once

#include "common/FakeWiFiJoiner.h"
#include "bluetooth/AppAttention.h"
#include "bluetooth/LoopbackPairingPeripheral.h"
#include "bluetooth/PairingRoom.h"
#include "bluetooth/PhonePairingProtocol.h"
#include "bluetooth/PhonePairingService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

inline const QByteArray kTestAppKey = "0123456789abcdef0123456789ab";

// Room getters return the public fields below, which a test may change at any time, and the two
// request methods count their calls.
class FakePairingRoom : public PairingRoom
{
public:
    State roomState() const override { return state; }
    quint16 listenerPort() const override { return port; }
    QByteArray sessionKey() const override { return key; }
    QString serviceName() const override { return service; }
    std::optional<Hotspot> validHotspotCredentials() const override { return hotspot; }
    bool isSharingOn() const override { return sharing; }
    std::optional<QString> configuredHotspotName() const override { return hotspotName; }
    std::optional<QString> primaryAddress(bool preferHotspot) const override
    {
        // Both addresses start out equal, so a test that cares which one was chosen must first set
        // them apart.
        return preferHotspot ? hotspotAddress : lanAddress;
    }
    void ensureStandbyHosting() override
    {
        ++standbyRequests;
        // Hosting takes effect at once, so a caller that reads roomState() right after the request
        // already sees it.
        state = State::hosting;
    }
    void refreshInvite() override { ++inviteRefreshes; }
    bool bluetoothAvailable() const override { return ble; }
    void setBluetoothAvailable(bool available) override { ble = available; }

    State state = State::hosting;
    quint16 port = 9898;
    QByteArray key = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");
    QString service = QStringLiteral("Desk (Tandemleaf)");
    std::optional<Hotspot> hotspot;
    bool sharing = false;
    std::optional<QString> hotspotName;
    std::optional<QString> lanAddress = QStringLiteral("192.168.1.20");
    std::optional<QString> hotspotAddress = QStringLiteral("192.168.1.20");
    int standbyRequests = 0;
    int inviteRefreshes = 0;
    bool ble = false;
};

class FakeAttention : public AppAttention
{
public:
    void bringToFront() override { ++raised; }
    void requestCriticalAttention() override { ++alerts; }
    int raised = 0;
    int alerts = 0;
};

// A phone on the loopback link: speaks the pairing protocol from the other side.
class ScriptedPhone
{
public:
    // The key pair is generated once per phone and stays the same through repeated hellos.
    ScriptedPhone(LoopbackPairingPeripheral *link, QString id)
        : link(link), id(std::move(id)), key(*PhonePairingProtocol::KeyAgreement::generate())
    {
    }

    void send(const QJsonObject &message, int maxLength = 185)
    {
        link->writeMessage(id, QJsonDocument(message).toJson(QJsonDocument::Compact), maxLength);
    }
    void sendType(const QString &type, QJsonObject fields = {})
    {
        // Inserted last, so the type given here replaces a "t" already present in fields.
        fields.insert(QStringLiteral("t"), type);
        send(fields);
    }

    QJsonObject helloMessage(const QJsonObject &extra = {}) const
    {
        QJsonObject hello{{"t", "hello"},
                          {"app", "com.example.myapplication"},
                          {"v", 1},
                          {"pub", QString::fromLatin1(key.publicKeyDer().toBase64())}};
        // Extra fields overwrite the defaults; passing {"v", 2}, for example, sends a hello with
        // version 2 and the rest unchanged.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            hello.insert(it.key(), it.value());
        return hello;
    }

    // Replies received since the last call, as decoded objects.
    QList<QJsonObject> replies()
    {
        QList<QJsonObject> out;
        // One message may span several chunks; an unfinished one stays in the reassembler and is
        // completed by a later call.
        for (const QByteArray &chunk : link->takeNotifications(id)) {
            if (auto message = reassembler.append(chunk))
                out.append(QJsonDocument::fromJson(*message).object());
        }
        return out;
    }

    // Sends hello, checks the Mac's hello and its proof, and remembers what the auth needs.
    QJsonObject hello(const QJsonObject &extra = {})
    {
        send(helloMessage(extra));
        const auto got = replies();
        // Nothing waits here, so the answer must already be on the link when send() returns.
        // Anything but exactly one hello gives an empty object and leaves the previously stored
        // key and salt in place.
        if (got.size() != 1 || got.first().value("t") != QLatin1String("hello"))
            return {};
        macHello = got.first();
        macKey = QByteArray::fromBase64(macHello.value("pub").toString().toLatin1());
        salt = QByteArray::fromBase64(macHello.value("salt").toString().toLatin1());
        return macHello;
    }

    bool macProofValid() const
    {
        const QByteArray proof = QByteArray::fromBase64(macHello.value("proof").toString().toLatin1());
        // The phone's key goes before the Mac's for both labels; the label is what sets the Mac's
        // proof apart from the phone's.
        return proof == PhonePairingProtocol::appProof("mac", key.publicKeyDer(), macKey, salt, kTestAppKey);
    }

    // Needs a successful hello() first. Another label produces a proof that does not match the
    // "android" one.
    void auth(const QByteArray &label = "android")
    {
        const QByteArray proof = PhonePairingProtocol::appProof(label, key.publicKeyDer(), macKey, salt, kTestAppKey);
        sendType("auth", {{"proof", QString::fromLatin1(proof.toBase64())}});
        // Derived whether or not the Mac accepts the proof, and only after sending, so a reply
        // must be opened after auth() returns.
        session = key.deriveSession(macKey, salt);
    }

    std::optional<QJsonObject> open(const QJsonObject &reply) const
    {
        const auto box = PhonePairingProtocol::decodeBase64(reply.value("box").toString());
        if (!box || !session)
            return std::nullopt;
        const auto plain = session->open(*box);
        if (!plain)
            return std::nullopt;
        // Decrypted bytes that are not a JSON object come back as an empty object, not as nullopt.
        return QJsonDocument::fromJson(*plain).object();
    }

    QString sealForMac(const QByteArray &plain) const
    {
        // Requires a session from auth(), as the optional is not checked; std::get throws if
        // seal() returned its other alternative.
        return QString::fromLatin1(std::get<QByteArray>(session->seal(plain)).toBase64());
    }

    // Not owned: the peripheral must outlive the calls made through this phone.
    QPointer<LoopbackPairingPeripheral> link;
    QString id;
    PhonePairingProtocol::KeyAgreement key;
    PhonePairingProtocol::Reassembler reassembler;
    QJsonObject macHello;
    QByteArray macKey;
    QByteArray salt;
    std::optional<PhonePairingProtocol::Session> session;
};
