/*
 * Runs this machine's side of a Bluetooth pairing, with one current phone at a time. Writes are
 * reassembled per writer and passed to the handler for their type: hello exchanges keys, auth
 * creates the session, and approval by the user or a QR proof leads to accept(), after which the
 * phone may send a hotspot to join. Replies are cut into chunks in one outbox, which drains as
 * fast as the stack takes them. The phase is what others see; reset() drops the keys, link,
 * deadline and join task but leaves the phase, so callers set it afterwards. attach() must come
 * first, as it creates the peripheral.
 */
#include "bluetooth/PhonePairingService.h"

#include "bluetooth/AppAttention.h"
#include "bluetooth/MacWiFiJoiner.h"
#include "bluetooth/PairingJoinTask.h"
#include "config/BuildConfig.h"
#include "platform/HostNameSource.h"
#include "room/NameCleaning.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace PhonePairingProtocol;

namespace {

const QString kAndroidName = QStringLiteral("Android phone");
const QString kIphoneName = QStringLiteral("iPhone");
const QString kBusyOtherPhone = QStringLiteral("This Mac is connecting to another phone. Try again in a moment.");
const QString kBusyInRoom = QStringLiteral("This Mac is in another device\u2019s room. Leave it on the Mac first.");
const QString kVersionMismatch =
    QStringLiteral("Tandemleaf for Mac and the phone app are different versions. Update both.");
const QString kAuthFailed = QStringLiteral("This Mac couldn\u2019t verify the phone app.");
const QString kDeclined = QStringLiteral("The connection was declined on the Mac.");
const QString kNoAnswer = QStringLiteral("No answer in time. Try again from the phone.");
const QString kUnreadableHotspot = QStringLiteral("The phone sent hotspot details this Mac couldn\u2019t read.");
// Used only when the room is gone by the time a hotspot has been joined.
constexpr quint16 kDefaultPort = 9898;
constexpr qsizetype kMinSsidBytes = 1;
constexpr qsizetype kMaxSsidBytes = 32;
// A QR proof counts only against a room key of exactly this many bytes.
constexpr int kRoomKeySize = 16;

// Standard alphabet with padding, the form that decodeBase64 insists on.
QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// An open network has no password; a secured one takes a WPA passphrase: 8 to 63 printable ASCII characters, or
// the 64 hex digits of the key itself.
bool isHotspotPassword(const QString &password)
{
    if (password.isEmpty())
        return true;
    constexpr qsizetype kMinPassphrase = 8;
    constexpr qsizetype kMaxPassphrase = 63;
    constexpr qsizetype kHexKeyLength = 64;
    // A passphrase ends at 63 characters, so 64 can only be the key in hex. A 64-character text
    // with a single "g" in it is refused.
    if (password.size() == kHexKeyLength)
        return std::all_of(password.begin(), password.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        });
    return password.size() >= kMinPassphrase && password.size() <= kMaxPassphrase
        && std::all_of(password.begin(), password.end(), [](QChar c) { return c >= u' ' && c <= u'~'; });
}

QString notConnectingText(const QString &phone)
{
    return phone + QStringLiteral(" didn\u2019t finish connecting. Try again from the phone.");
}

} // namespace

PhonePairingService::PhonePairingService(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    // A phone can race these deadlines.
    m_timeout.setTimerType(Qt::PreciseTimer);
    // One timer serves all the deadlines of a pairing, so each start replaces the one before.
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &PhonePairingService::timeoutExpired);
}

PhonePairingService::~PhonePairingService()
{
    // The task is a child of this object. Left to QObject's own cleanup, it would outlive members
    // such as m_deps, which are destroyed earlier.
    delete m_joinTask.data();
    // Signals sent while the manager is being torn down must not reach a half-destroyed object.
    if (m_manager)
        m_manager->disconnect(this);
}

const PhonePairingService::Timing &PhonePairingService::defaultTiming()
{
    static const Timing timing;
    return timing;
}

QByteArray PhonePairingService::expectedQRProof(const QByteArray &roomKey, const QByteArray &phoneKey)
{
    return qrProof(roomKey, phoneKey);
}

// Later calls only change the room. The peripheral is created once, but if the factory gave none,
// the next call tries again.
void PhonePairingService::attach(PairingRoom *room)
{
    m_room = room;
    if (m_manager || !m_deps.makePeripheral)
        return;
    m_manager = m_deps.makePeripheral();
    if (!m_manager)
        return;
    PairingPeripheral *manager = m_manager.get();
    connect(manager, &PairingPeripheral::stateChanged, this, &PhonePairingService::handleManagerState);
    connect(manager, &PairingPeripheral::writeRequestsReceived, this, &PhonePairingService::handleWriteRequests);
    connect(manager, &PairingPeripheral::readyToUpdateSubscribers, this, &PhonePairingService::flushOutbox);
    connect(manager, &PairingPeripheral::unsubscribed, this, &PhonePairingService::handleUnsubscribe);
    connect(manager, &PairingPeripheral::publicationLost, this, &PhonePairingService::handlePublicationLost);
    // A stack that already knows its state reports nothing new: take it now.
    if (manager->state() != PairingPeripheral::State::unknown)
        handleManagerState();
}

// ---- transport ----

void PhonePairingService::handleManagerState()
{
    switch (m_manager->state()) {
    case PairingPeripheral::State::poweredOn:
        publishService();
        setBluetooth(BluetoothStatus::advertising);
        if (m_room) {
            // The old value is read before it is overwritten, so the invite is refreshed only on a
            // real change. m_room is tested again in case the call in between cleared it.
            const bool was = m_room->bluetoothAvailable();
            m_room->setBluetoothAvailable(true);
            if (!was && m_room)
                m_room->refreshInvite();
        }
        break;
    case PairingPeripheral::State::poweredOff:
        setBluetooth(BluetoothStatus::off);
        if (m_room) {
            const bool was = m_room->bluetoothAvailable();
            m_room->setBluetoothAvailable(false);
            if (was && m_room)
                m_room->refreshInvite();
        }
        // Makes publishService add the service anew at the next power-on.
        m_serviceAdded = false;
        break;
    // This state and those below change only the reported status; the room's availability and
    // m_serviceAdded keep their last values.
    case PairingPeripheral::State::unauthorized:
        setBluetooth(BluetoothStatus::unauthorized);
        break;
    case PairingPeripheral::State::unsupported:
        setBluetooth(BluetoothStatus::unsupported);
        break;
    case PairingPeripheral::State::unknown:
    case PairingPeripheral::State::resetting:
        setBluetooth(BluetoothStatus::starting);
        break;
    }
}

void PhonePairingService::handlePublicationLost()
{
    // As after a power cycle, nothing of ours is published any more, and no phone is linked: the current one is
    // gone as surely as if it had unsubscribed.
    m_serviceAdded = false;
    // Must run while m_central is still set, because handleUnsubscribe compares against it to
    // decide what happens to the pairing.
    if (!m_central.isEmpty())
        handleUnsubscribe(m_central);
    // Unlike reset(), this drops the half messages of all writers.
    m_reassemblers.clear();
    m_outbox.clear();
    publishService();
}

// Can be called repeatedly: the service is added once per m_serviceAdded cycle, and advertising
// starts only when it is not already running. Without power it does nothing, and the next
// poweredOn calls it again.
void PhonePairingService::publishService()
{
    if (!m_manager || m_manager->state() != PairingPeripheral::State::poweredOn)
        return;
    if (!m_serviceAdded) {
        m_manager->addService();
        // Until this is set, flushOutbox leaves its chunks queued.
        m_hasTx = true;
        m_serviceAdded = true;
    }
    if (!m_manager->isAdvertising())
        m_manager->startAdvertising(displayName());
}

void PhonePairingService::handleWriteRequests(const QList<PairingWrite> &requests)
{
    if (!m_manager || requests.isEmpty())
        return;
    const PairingWrite first = requests.first();
    for (const PairingWrite &request : requests) {
        // Skipped requests do not stop the batch. The comparison ignores case because a stack may
        // report UUIDs in lower case, while rxUUID() is upper case.
        if (request.characteristic.compare(rxUUID(), Qt::CaseInsensitive) != 0 || request.value.isEmpty())
            continue;
        // One buffer per writer, so chunks of two phones never mix.
        auto message = m_reassemblers[request.central].append(request.value);
        if (message)
            handleMessage(*message, request.central);
        // Handling a message reaches the room and signal listeners, so the manager is checked
        // again before it is used.
        if (!m_manager)
            return;
    }
    // One response, given for the first request, answers the whole batch, skipped requests
    // included.
    m_manager->respond(first);
}

void PhonePairingService::sendTo(const QString &central, const QString &type, const QJsonObject &fields)
{
    if (!m_manager || central.isEmpty())
        return;
    // A stack that notifies every subscriber would hand this reply to the current phone too.
    if (!m_manager->canNotifySingleCentral() && !m_central.isEmpty() && central != m_central)
        return;
    // The chunk size is asked for this central, as it can differ between connections. With a limit
    // of 20, each chunk carries up to 19 bytes of message.
    const auto chunks = chunk(encodeMessage(type, fields), m_manager->maximumUpdateValueLength(central));
    for (const QByteArray &piece : chunks)
        m_outbox.append({piece, central});
    flushOutbox();
}

void PhonePairingService::sendToCurrent(const QString &type, const QJsonObject &fields)
{
    if (m_central.isEmpty())
        return;
    sendTo(m_central, type, fields);
}

void PhonePairingService::flushOutbox()
{
    if (!m_manager || !m_hasTx)
        return;
    // Each chunk goes to the phone it was queued for, in queue order, so messages never interleave.
    while (!m_outbox.isEmpty()) {
        const OutgoingChunk &next = m_outbox.first();
        // A refusal means the stack has no room now. The chunk stays at the head, and
        // readyToUpdateSubscribers brings control back here to try it again.
        if (!m_manager->updateValue(next.chunk, next.central))
            return;
        m_outbox.removeFirst();
    }
}

// ---- pairing ----

void PhonePairingService::handleMessage(const QByteArray &bytes, const QString &writer)
{
    // Anything that is not a JSON object with a string "t" is dropped without a reply.
    const auto message = decodeMessage(bytes);
    if (!message)
        return;
    // Quitting takes no new phone; the one that was pairing has been reset, so nothing else applies.
    if (m_windingDown) {
        // Only a hello from the matching app gets an answer, so that phone can stop waiting; other
        // messages are ignored.
        if (message->type == QLatin1String("hello")
            && message->string(QStringLiteral("app")) == QLatin1String(appId))
            sendTo(writer, QStringLiteral("reject"), {{QStringLiteral("msg"), kDeclined}});
        return;
    }
    // Any readable message from a second phone gets the busy reply and leaves the current pairing
    // untouched. With no current phone, any writer passes.
    if (!m_central.isEmpty() && writer != m_central) {
        sendTo(writer, QStringLiteral("error"), {{QStringLiteral("code"), QStringLiteral("busy")},
                                                 {QStringLiteral("msg"), kBusyOtherPhone}});
        return;
    }
    const QString &type = message->type;
    if (type == QLatin1String("hello"))
        handleHello(*message, writer);
    else if (type == QLatin1String("auth"))
        handleAuth(*message);
    else if (type == QLatin1String("wifi"))
        handleWifi(*message);
    else if (type == QLatin1String("where"))
        handleWhere();
    else if (type == QLatin1String("cancel"))
        handleCancel();
}

// All checks, and the making of the new key and salt, come before reset(), so a hello that is
// refused or fails leaves the pairing under way as it was.
void PhonePairingService::handleHello(const Message &message, const QString &writer)
{
    if (message.string(QStringLiteral("app")) != QLatin1String(appId))
        return;
    // A missing or non-integer "v" reads as absent, which differs from protocolVersion too and so
    // gets the version error.
    if (message.integer(QStringLiteral("v")) != protocolVersion) {
        sendTo(writer, QStringLiteral("error"), {{QStringLiteral("code"), QStringLiteral("version")},
                                                 {QStringLiteral("msg"), kVersionMismatch}});
        return;
    }
    if (m_room
        && (m_room->roomState() == PairingRoom::State::joined || m_room->roomState() == PairingRoom::State::joining)) {
        sendTo(writer, QStringLiteral("error"), {{QStringLiteral("code"), QStringLiteral("busy")},
                                                 {QStringLiteral("msg"), kBusyInRoom}});
        return;
    }
    // Only the base64 is checked here. Whether the bytes are a P-256 key shows in handleAuth, when
    // deriveSession parses them.
    const auto pub = message.base64(QStringLiteral("pub"));
    if (!pub)
        return;
    auto ownKey = KeyAgreement::generate();
    QByteArray salt = randomBytes(saltSize);
    if (!ownKey || salt.size() != saltSize)
        return;

    // An accepted pairing restarted by the phone is still on show: unless the phone proves itself again, it
    // has to end as the accepted phone not connecting, not linger without a deadline.
    // The failure names that phone, not the one saying hello now.
    std::optional<Phase> expiry;
    switch (m_phase.kind) {
    case PhaseKind::waitingForPhone:
    case PhaseKind::joiningHotspot:
    case PhaseKind::manualJoin:
        expiry = Phase::failed(m_phase.phone, notConnectingText(m_phase.phone));
        break;
    default:
        break;
    }

    // Has to come before the assignments below, since it clears the same fields. The failure text
    // above was built from the old phase, which reset() does not touch.
    reset();
    m_central = writer;
    // Any other platform, or none, counts as Android. This picks the fallback name here and the
    // deadline in accept().
    const bool ios = message.string(QStringLiteral("platform")) == QLatin1String("ios");
    m_phonePlatform = ios ? QStringLiteral("ios") : QStringLiteral("android");
    const QString name = NameCleaning::displayName(message.string(QStringLiteral("name")).value_or(QString()), {});
    m_phoneName = !name.isEmpty() ? name : (ios ? kIphoneName : kAndroidName);
    m_androidPub = *pub;
    // Kept until handleAuth can compare it. A missing or undecodable value only means that the
    // user has to approve.
    m_qrProof = message.base64(QStringLiteral("qr"));
    m_ownKey = std::move(ownKey);
    m_salt = salt;

    // The proof covers both public keys and the salt, so a phone that checks it notices if one of
    // them was changed on the way. The phone's key comes first, as in handleAuth.
    const QByteArray macKey = m_ownKey->publicKeyDer();
    sendToCurrent(QStringLiteral("hello"),
                  {{QStringLiteral("app"), QString::fromLatin1(appId)},
                   {QStringLiteral("v"), protocolVersion},
                   {QStringLiteral("name"), displayName()},
                   {QStringLiteral("pub"), base64(macKey)},
                   {QStringLiteral("salt"), base64(m_salt)},
                   {QStringLiteral("proof"), base64(appProof("mac", m_androidPub, macKey, m_salt, appKey()))}});
    // Without an expiry phase the deadline passes quietly: the keys are dropped and the phase
    // stays as it is.
    startTimeout(m_deps.timing.hello, expiry);
}

void PhonePairingService::handleAuth(const Message &message)
{
    // Without a hello there is no key to check against, so a stray auth is ignored.
    if (!m_ownKey)
        return;
    const QByteArray macKey = m_ownKey->publicKeyDer();
    // The label is "android" for iPhones as well; it marks the phone's side, not its platform.
    const QByteArray expected = appProof("android", m_androidPub, macKey, m_salt, appKey());
    const auto received = message.base64(QStringLiteral("proof"));
    std::optional<Session> session;
    // The key is derived only after the proof holds. A wrong proof and an unusable public key both
    // leave the session empty and get the same error.
    if (constantTimeEqual(expected, received))
        session = m_ownKey->deriveSession(m_androidPub, m_salt);
    if (!session) {
        sendToCurrent(QStringLiteral("error"),
                      {{QStringLiteral("code"), QStringLiteral("auth")}, {QStringLiteral("msg"), kAuthFailed}});
        reset();
        return;
    }
    m_session = std::move(session);
    // Set before the QR check, because accept() does nothing unless the phase is awaitingApproval.
    setPhase(Phase::awaitingApproval(m_phoneName, m_session->pairingCode()));

    // The QR shortcut only counts for a live room with a real key: an empty or stale key would let anyone in.
    if (m_room && m_qrProof && m_room->roomState() == PairingRoom::State::hosting
        && m_room->sessionKey().size() == kRoomKeySize
        && constantTimeEqual(expectedQRProof(m_room->sessionKey(), m_androidPub), m_qrProof)) {
        accept();
        return;
    }
    startTimeout(m_deps.timing.approval, Phase::failed(m_phoneName, kNoAnswer));
    // Attention is asked for only when a person has to decide; the QR path has already returned.
    if (m_deps.attention) {
        m_deps.attention->bringToFront();
        m_deps.attention->requestCriticalAttention();
    }
}

void PhonePairingService::accept()
{
    if (m_phase.kind != PhaseKind::awaitingApproval || !m_session || !m_room)
        return;
    // Copied because setPhase replaces m_phase below while the name is still needed for the
    // deadline.
    const QString phone = m_phase.phone;
    // The room must be hosting before connectionDetails reads its port and key.
    if (m_room->roomState() != PairingRoom::State::hosting)
        m_room->ensureStandbyHosting();
    // Starting to host runs the room's own code, so both the room and the session are checked
    // again before they are dereferenced.
    if (!m_room || !m_session)
        return;
    const auto sealed = m_session->seal(connectionDetails(*m_room));
    if (const auto *error = std::get_if<PairingError>(&sealed)) {
        reset();
        setPhase(Phase::failed(m_phoneName, PairingErrors::description(*error)));
        return;
    }
    sendToCurrent(QStringLiteral("accept"), {{QStringLiteral("box"), base64(std::get<QByteArray>(sealed))}});
    setPhase(Phase::waitingForPhone(phone));
    // The phone now has until this deadline to show up in the room. markConnected() stops the
    // timer; a hotspot message cancels it and starts a join instead.
    startTimeout(m_phonePlatform == QLatin1String("ios") ? m_deps.timing.acceptIos : m_deps.timing.acceptOther,
                 Phase::failed(phone, notConnectingText(phone)));
}

void PhonePairingService::reject()
{
    // Sent before reset(), which clears m_central and would leave the reply without a receiver.
    sendToCurrent(QStringLiteral("reject"), {{QStringLiteral("msg"), kDeclined}});
    reset();
    setPhase(Phase::idle());
}

void PhonePairingService::dismiss()
{
    // A phone still waiting for approval is told that it was declined. The steps below then repeat
    // what reject() did, which changes nothing, as setPhase ignores an equal phase.
    if (m_phase.kind == PhaseKind::awaitingApproval)
        reject();
    reset();
    setPhase(Phase::idle());
}

void PhonePairingService::windDown()
{
    // Set before dismissing, so that a message handled from here on is already treated as arriving
    // during the shutdown.
    m_windingDown = true;
    dismiss();
}

// The result holds the room's session key, so it must leave this machine only inside a sealed box,
// as accept() and handleWhere() do.
QByteArray PhonePairingService::connectionDetails(const PairingRoom &room) const
{
    QJsonObject details;
    details.insert(QStringLiteral("port"), int(room.listenerPort()));
    details.insert(QStringLiteral("pk"), base64(room.sessionKey()));
    QJsonArray hosts;
    if (const auto address = room.primaryAddress(false))
        hosts.append(*address);
    // The second address is added only when it differs from the first, so the list holds none, one
    // or two hosts.
    if (const auto address = room.primaryAddress(true); address && !hosts.contains(*address))
        hosts.append(*address);
    details.insert(QStringLiteral("hosts"), hosts);
    if (const QString service = room.serviceName(); !service.isEmpty())
        details.insert(QStringLiteral("svc"), service);
    // The hotspot appears only while sharing is on: with its password when valid credentials
    // exist, otherwise by name alone if one is configured.
    if (room.isSharingOn()) {
        if (const auto hotspot = room.validHotspotCredentials()) {
            details.insert(QStringLiteral("hotspot"),
                           QJsonObject{{QStringLiteral("ssid"), hotspot->ssid}, {QStringLiteral("pass"), hotspot->password}});
        } else if (const auto name = room.configuredHotspotName()) {
            details.insert(QStringLiteral("hotspotName"), *name);
        }
    }
    return compactJson(details);
}

void PhonePairingService::handleWhere()
{
    // Room details are repeated only to a phone that has been accepted. In the other phases,
    // awaitingApproval among them, the request is ignored.
    switch (m_phase.kind) {
    case PhaseKind::waitingForPhone:
    case PhaseKind::joiningHotspot:
    case PhaseKind::manualJoin:
    case PhaseKind::connected:
        break;
    default:
        return;
    }
    if (!m_session || !m_room)
        return;
    const auto sealed = m_session->seal(connectionDetails(*m_room));
    // If sealing fails, no reply is sent and the pairing goes on.
    if (const auto *box = std::get_if<QByteArray>(&sealed))
        sendToCurrent(QStringLiteral("here"), {{QStringLiteral("box"), base64(*box)}});
}

void PhonePairingService::handleCancel()
{
    if (m_phase.kind == PhaseKind::idle)
        return;
    // m_phoneName survives reset(), so the failure can still name the phone.
    const QString text = m_phoneName + QStringLiteral(" cancelled the connection.");
    reset();
    setPhase(Phase::failed(m_phoneName, text));
}

void PhonePairingService::handleWifi(const Message &message)
{
    // Nothing is on show while idle: a stray hotspot message must not pop up a failure.
    if (m_phase.kind == PhaseKind::idle)
        return;
    // Both stay empty unless every check below passes, so all kinds of bad input end in the one
    // failure branch.
    std::optional<QString> ssid;
    std::optional<QString> password;
    // Hotspot details count only while the accepted phone is awaited. In another phase, a second
    // message during a join for example, they end the pairing as unreadable.
    if (m_phase.kind == PhaseKind::waitingForPhone && m_session) {
        if (const auto box = message.base64(QStringLiteral("box"))) {
            // The box is authenticated before anything in it is parsed.
            if (const auto plain = m_session->open(*box)) {
                QJsonParseError error;
                const QJsonDocument document = QJsonDocument::fromJson(*plain, &error);
                if (error.error == QJsonParseError::NoError && document.isObject()) {
                    const QJsonObject object = document.object();
                    const QJsonValue ssidValue = object.value(QStringLiteral("ssid"));
                    const QJsonValue passValue = object.value(QStringLiteral("pass"));
                    // No network is named by an empty SSID or one longer than 802.11 allows, nor secured by a
                    // password WPA would refuse; an empty password is an open hotspot.
                    const qsizetype ssidBytes = ssidValue.toString().toUtf8().size();
                    // The limit is in UTF-8 bytes, not characters: eleven three-byte characters
                    // make 33 bytes and are refused. A value that is not a string reads as empty,
                    // so it has 0 bytes.
                    if (ssidValue.isString() && passValue.isString() && ssidBytes >= kMinSsidBytes
                        && ssidBytes <= kMaxSsidBytes && isHotspotPassword(passValue.toString())) {
                        ssid = ssidValue.toString();
                        password = passValue.toString();
                    }
                }
            }
        }
    }
    if (!ssid || !password) {
        reset();
        setPhase(Phase::failed(m_phoneName, kUnreadableHotspot));
        return;
    }
    const QString phone = m_phase.phone;
    setPhase(Phase::joiningHotspot(phone, NameCleaning::withoutControls(*ssid)));
    // The deadline for the phone to connect would otherwise run out during the join;
    // startJoinedTimeout sets a new one after it.
    cancelTimeout();
    cancelJoinTask();
    startJoinTask(phone, *ssid, *password);
}

void PhonePairingService::startJoinTask(const QString &phone, const QString &ssid, const QString &password)
{
    // The network is joined by its real name; what is shown loses control and bidi characters.
    const QString shownSsid = NameCleaning::withoutControls(ssid);
    // The task keeps its own copy of the key: the pairing may be reset while it runs.
    const Session session = *m_session;
    auto *task = new PairingJoinTask(m_deps.joiner, m_deps.wifi, ssid, password,
                                     {m_deps.timing.manualJoinPoll, m_deps.timing.manualJoinPolls}, this);
    m_joinTask = task;
    // Reports of a task that has been cancelled never arrive: cancelling disconnects it first.
    connect(task, &PairingJoinTask::joined, this, [this, phone, session](const QString &address) {
        announceJoin(address, session);
        // A phase that has moved on while the join ran, to connected for instance, is not set back
        // to waiting.
        if (m_phase.kind == PhaseKind::joiningHotspot)
            setPhase(Phase::waitingForPhone(phone));
        startJoinedTimeout(phone);
    });
    connect(task, &PairingJoinTask::automaticJoinFailed, this, [this, task, phone, shownSsid, password] {
        // Once the phone is in the room (or the pairing moved on otherwise), a late failure means nothing.
        if (m_phase.kind != PhaseKind::joiningHotspot) {
            cancelJoinTask();
            return;
        }
        // The same task goes on, now only watching for the network, and manualJoinSeen or
        // manualJoinTimedOut reports how that ended.
        task->watchForManualJoin();
        setPhase(Phase::manualJoin(phone, shownSsid, password));
    });
    connect(task, &PairingJoinTask::manualJoinSeen, this, [this, phone, session](const QString &address) {
        // The watch ends once the phase has moved on (a participant joined, say).
        if (m_phase.kind != PhaseKind::manualJoin) {
            cancelJoinTask();
            return;
        }
        announceJoin(address, session);
        setPhase(Phase::waitingForPhone(phone));
        startJoinedTimeout(phone);
    });
    connect(task, &PairingJoinTask::manualJoinTimedOut, this, [this, ssid, shownSsid] {
        if (m_phase.kind != PhaseKind::manualJoin) {
            cancelJoinTask();
            return;
        }
        // The phone gets back the SSID exactly as it sent it, while the text shown here uses the
        // cleaned one. The message goes out before reset() forgets the phone.
        sendToCurrent(QStringLiteral("error"),
                      {{QStringLiteral("code"), QStringLiteral("wifi")},
                       {QStringLiteral("msg"), QStringLiteral("The Mac didn\u2019t join \u201c") + ssid
                                                   + QStringLiteral("\u201d in time.")}});
        reset();
        setPhase(Phase::failed(m_phoneName, QStringLiteral("This Mac didn\u2019t join \u201c") + shownSsid
                                                + QStringLiteral("\u201d in time. Try again from the phone.")));
    });
    // Started only after all the connections are made, so that an immediate report is not lost.
    task->start();
}

void PhonePairingService::startJoinedTimeout(const QString &phone)
{
    startTimeout(m_deps.timing.joined,
                 Phase::failed(phone,
                               phone + QStringLiteral(" didn\u2019t connect over its hotspot. Try again from the phone.")));
}

// Takes the session as an argument because m_session may be gone by now. If the phone has left
// Bluetooth, m_central is empty and sendToCurrent sends nothing.
void PhonePairingService::announceJoin(const QString &address, const Session &session)
{
    if (m_room)
        m_room->refreshInvite();
    const int port = m_room ? int(m_room->listenerPort()) : int(kDefaultPort);
    const QByteArray record = compactJson({{QStringLiteral("host"), address}, {QStringLiteral("port"), port}});
    const auto sealed = session.seal(record);
    if (const auto *box = std::get_if<QByteArray>(&sealed))
        sendToCurrent(QStringLiteral("joined"), {{QStringLiteral("box"), base64(*box)}});
}

void PhonePairingService::markConnected()
{
    // Only a pairing that was accepted can become connected; in other phases the call has no
    // effect.
    switch (m_phase.kind) {
    case PhaseKind::joiningHotspot:
    case PhaseKind::manualJoin:
    case PhaseKind::waitingForPhone:
        break;
    default:
        return;
    }
    // The stored failure stays behind but is harmless while the timer is stopped: the next start
    // replaces it and reset() clears it.
    m_timeout.stop();
    setPhase(Phase::connected(m_phase.phone));
    QTimer::singleShot(m_deps.timing.connectedLinger, this, [this] {
        // Another pairing may have moved the phase on during the wait, and this late call must not
        // wipe it.
        if (m_phase.kind != PhaseKind::connected)
            return;
        reset();
        setPhase(Phase::idle());
    });
}

void PhonePairingService::handleUnsubscribe(const QString &central)
{
    // Whatever happens to the pairing, a gone writer's half message is of no use.
    if (central != m_central) {
        m_reassemblers.remove(central);
        return;
    }
    if (m_central.isEmpty())
        return;
    switch (m_phase.kind) {
    // An accepted phone already has the room's details and may drop Bluetooth on its way there.
    // Only the link is forgotten; the session, the join task and the deadline carry on, and
    // another phone may now say hello.
    case PhaseKind::joiningHotspot:
    case PhaseKind::manualJoin:
    case PhaseKind::waitingForPhone:
        m_central.clear();
        break;
    case PhaseKind::awaitingApproval: {
        const QString text = m_phoneName + QStringLiteral(" disconnected before the connection was approved.");
        reset();
        setPhase(Phase::failed(m_phoneName, text));
        break;
    }
    // The phone said hello but never authenticated, so its keys and deadline go and nothing is
    // shown.
    case PhaseKind::idle:
        reset();
        break;
    // The outcome stays on show, and the phone's leaving does not alter it.
    case PhaseKind::connected:
    case PhaseKind::failed:
        break;
    }
}

void PhonePairingService::cancelTimeout()
{
    m_timeout.stop();
    m_timeoutFailure.reset();
}

void PhonePairingService::cancelJoinTask()
{
    if (PairingJoinTask *task = m_joinTask.data()) {
        // Cleared before the task is stopped, so a nested call finds no task and does nothing.
        m_joinTask.clear();
        // It may be the one reporting right now: silence it and end its join at once, let it go once control
        // has left it.
        task->disconnect(this);
        task->stop();
        task->deleteLater();
    }
}

// There is one timer and one stored failure, and each call replaces both. An empty failure makes
// the expiry a plain reset().
void PhonePairingService::startTimeout(std::chrono::milliseconds duration, const std::optional<Phase> &failure)
{
    m_timeoutFailure = failure;
    m_timeout.start(duration);
}

void PhonePairingService::timeoutExpired()
{
    // Copied first, because reset() clears m_timeoutFailure.
    const std::optional<Phase> failure = m_timeoutFailure;
    reset();
    if (failure)
        setPhase(*failure);
}

// Ends the current pairing without touching m_phase, m_phoneName or m_phonePlatform, and without a
// signal. It also works when no pairing is under way.
void PhonePairingService::reset()
{
    cancelTimeout();
    cancelJoinTask();
    // Other writers' messages under way are theirs; they go when those phones disconnect.
    m_reassemblers.remove(m_central);
    // Follows the removal above, which still needs this name to find the phone's buffer.
    m_central.clear();
    m_outbox.clear();
    m_ownKey.reset();
    m_session.reset();
    m_qrProof.reset();
    m_androidPub.clear();
    m_salt.clear();
}

void PhonePairingService::setPhase(const Phase &phase)
{
    // An equal phase sends no signal. Otherwise m_phase is updated first, so listeners already
    // read the new one.
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void PhonePairingService::setBluetooth(BluetoothStatus status)
{
    if (status == m_bluetooth)
        return;
    m_bluetooth = status;
    emit bluetoothChanged();
}

QString PhonePairingService::displayName() const
{
    // The callback is optional; without it, or when it returns an empty name, the host fallback is
    // used.
    const QString name = m_deps.displayName ? m_deps.displayName() : QString();
    return name.isEmpty() ? HostNameSource::fallbackName() : name;
}

QByteArray PhonePairingService::appKey() const
{
    // A key given in the dependencies takes the place of the built-in one, both in the proof sent
    // and in the proof expected.
    return m_deps.appKey.isEmpty() ? QByteArray(BuildConfig::appKey) : m_deps.appKey;
}
