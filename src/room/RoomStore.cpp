/*
 * Runs one chat room on the main thread, as its host or as a guest. A host listens, publishes an
 * invite, admits peers by proof and passes texts and files on; a guest keeps one session to the
 * host. Sessions report from the network thread, and the reports are queued to the main thread,
 * where, file failures aside, those of a session no longer current are dropped. Opening and
 * joining both begin with a teardown. A generation number for hosting and a serial for joining let
 * late timers and reports see that their room is over.
 */
#include "room/RoomStore.h"

#include "platform/HostNameSource.h"
#include "platform/IdleInhibitor.h"
#include "platform/ServiceAdvertiser.h"
#include "room/ChatSession.h"
#include "room/HotspotController.h"
#include "room/HotspotCredentials.h"
#include "room/Frames.h"
#include "room/LocalAddresses.h"
#include "room/NameCleaning.h"
#include "room/NetworkThread.h"
#include "platform/SecretStore.h"
#include "room/QRImage.h"
#include "room/ReceivedFolder.h"
#include "room/RoomInviteBuilder.h"
#include "room/SessionLimits.h"
#include "config/BuildConfig.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcRoom, "com.tandemleaf.Room")

namespace {

// Goes out as the goodbye to a peer whose proof is refused or overdue, and serves as the failure
// reason for files of that peer.
const QString rejectionText = QStringLiteral("This code is no longer valid. Scan the code on the Mac again.");
// Stands in the list between a peer's admission and its introduction.
const QString joiningName = QStringLiteral("Joining\u2026");
constexpr int inviteQRSide = 420;
constexpr int serviceNameLimit = 63; // DNS-SD instance names are at most 63 bytes
const QString unnamedDevice = QStringLiteral("A device");

// A name a peer sent, as the room keeps it.
QString peerName(const QString &name)
{
    return NameCleaning::displayName(name, unnamedDevice);
}

// Whether a record fits one frame; a peer would drop the connection over a larger one.
bool fitsFrame(const QByteArray &payload, const char *what)
{
    if (payload.size() <= qsizetype(Frames::maxPayload))
        return true;
    qCWarning(lcRoom, "A %s of %lld bytes exceeds the frame limit and is not sent", what,
              static_cast<long long>(payload.size()));
    return false;
}

QString upperUuid(const QUuid &uuid)
{
    // Gives the 36-character form, which uuidFromText accepts.
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QByteArray randomBytes(int count)
{
    // Left uninitialised because the generator fills all count bytes. If it fails the process
    // ends, so no room opens with a key made of leftover memory.
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        qFatal("The system's random generator failed");
    return bytes;
}

} // namespace

namespace {

// Sessions report on the network thread; each report runs on the main thread, and only while the store
// exists.
template <typename Work>
void onMainThread(const QPointer<RoomStore> &store, Work work)
{
    // The application object is the receiver because the store may be gone by then. Its weak
    // pointer is read inside the queued call, on the main thread; a check on the network thread
    // could be outdated before the work ran. Queued calls keep their order, so a file's start is
    // handled before its progress.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [store, work = std::move(work)] {
            if (RoomStore *s = store.data())
                work(*s);
        },
        Qt::QueuedConnection);
}

} // namespace

// The room's TCP listener: all IPv4 addresses; accepted descriptors go straight to a session, which
// adopts them on the network thread.
// ---- construction ----

RoomStore::RoomStore(QObject *parent) : RoomStore(RoomEnvironment{}, RoomTimings{}, parent) {}

// Fills each hook that the environment leaves empty with the platform's own implementation, so a
// caller can replace any one of them and keep the rest. Objects made for this are held by the
// store, while those passed in stay with their owner.
RoomStore::RoomStore(RoomEnvironment environment, RoomTimings timings, QObject *parent)
    : QObject(parent),
      m_env(std::move(environment)),
      m_timings(timings),
      m_localId(localParticipantId()),
      m_listenerPort(timings.defaultPort),
      // Members' frames reach the room through the application object, as every session report does.
      m_relayFlow(QCoreApplication::instance(), NetworkThread::context())
{
    raiseOpenFileLimit();
    if (!m_env.displayName) {
        m_hostName = std::make_unique<HostNameSource>();
        // The hook keeps a raw pointer, so m_hostName has to live as long as the hook may be
        // called.
        m_env.displayName = [src = m_hostName.get()] { return src->displayName(); };
    }
    if (!m_env.primaryAddress)
        m_env.primaryAddress = [](bool preferHotspot) -> std::optional<RoomAddress> {
            // The leading colons choose the free function. The class has a member of the same
            // name, and that one calls this very hook.
            const auto pick = ::primaryAddress(preferHotspot);
            if (!pick)
                return std::nullopt;
            return RoomAddress{pick->address, pick->kind};
        };
    if (!m_env.receivedFilesDirectory)
        m_env.receivedFilesDirectory = [] { return receivedFilesDirectory(); };
    if (!m_env.isSharingOn)
        m_env.isSharingOn = [] { return ::isSharingOn(); };
    if (!m_env.startHotspot || !m_env.stopHotspot) {
        // Both hooks share one controller, so a stop reaches the hotspot that the start switched
        // on. It is made if either hook is missing.
        m_hotspot = std::make_unique<HotspotController>();
        HotspotController *hotspot = m_hotspot.get();
        if (!m_env.startHotspot)
            m_env.startHotspot = [hotspot](QObject *, std::function<void(std::optional<QString>)> done) {
                hotspot->start([done = std::move(done)](std::optional<HotspotController::Failure> failure) {
                    // Callers get a text on failure and nothing on success.
                    done(failure ? std::optional<QString>(failure->description()) : std::nullopt);
                });
            };
        if (!m_env.stopHotspot)
            m_env.stopHotspot = [hotspot] { hotspot->stop(); };
    }
    if (!m_env.validateHotspot)
        m_env.validateHotspot = [](const QString &ssid, const QString &password) {
            return HotspotCredentials::validate(ssid, password);
        };
    if (!m_env.saveHotspot || !m_env.clearHotspot || !m_env.loadHotspot) {
        m_secrets = std::make_unique<KeychainSecretStore>();
        SecretStore *secrets = m_secrets.get();
        if (!m_env.saveHotspot)
            m_env.saveHotspot = [secrets](const QString &ssid, const QString &password, QObject *context,
                                          std::function<void(bool)> done) {
                HotspotCredentials::save(*secrets, ssid, password, context, std::move(done));
            };
        if (!m_env.clearHotspot)
            m_env.clearHotspot = [secrets] { HotspotCredentials::clear(*secrets); };
        if (!m_env.loadHotspot)
            m_env.loadHotspot = [secrets](QObject *context, std::function<void(std::optional<RoomHotspotDetails>)> done) {
                HotspotCredentials::load(*secrets, context, [done = std::move(done)](std::optional<HotspotCredentials> c) {
                    done(c ? std::optional<RoomHotspotDetails>(RoomHotspotDetails{c->ssid, c->password}) : std::nullopt);
                });
            };
    }
    if (!m_env.advertiser) {
        m_ownedAdvertiser = std::make_unique<AvahiAdvertiser>();
        m_env.advertiser = m_ownedAdvertiser.get();
    }
    if (!m_env.inhibitor) {
        m_ownedInhibitor = std::make_unique<LogindIdleInhibitor>(QString::fromUtf8(BuildConfig::appLabel));
        m_env.inhibitor = m_ownedInhibitor.get();
    }

    // Only the interval is set here; the timer starts once a room has been opened and stops in
    // reset.
    m_addressTimer.setInterval(int(m_timings.addressRefreshInterval.count()));
    connect(&m_addressTimer, &QTimer::timeout, this, &RoomStore::refreshInvite);
    // These three signals cover all row changes the conversation model makes, as it neither moves
    // rows nor resets.
    connect(&m_messages, &QAbstractItemModel::rowsInserted, this, &RoomStore::messagesChanged);
    connect(&m_messages, &QAbstractItemModel::dataChanged, this, &RoomStore::messagesChanged);
    connect(&m_messages, &QAbstractItemModel::rowsRemoved, this, &RoomStore::messagesChanged);

    QPointer<RoomStore> self(this);
    m_env.loadHotspot(this, [self](std::optional<RoomHotspotDetails> details) {
        if (!self || self->m_hotspotTouched)
            return; // a save or forget made meanwhile wins
        self->setHotspotCredentials(details);
        // A room may have opened before the stored details arrived, so its invite is rebuilt with
        // them. When no room is hosted this returns at once.
        self->refreshInvite();
    });
}

RoomStore::~RoomStore()
{
    // Sessions are released without goodbyes; the listener and the advertisement go with the store.
    m_addressTimer.stop();
    for (const auto &[peer, session] : m_peers.sessions())
        session->close();
    if (m_hostSession)
        m_hostSession->close();
    m_listener.reset();
    if (m_env.advertiser)
        m_env.advertiser->withdraw();
}

// ---- published setters ----

void RoomStore::setState(State state, const QString &failure)
{
    // The text is kept only for the failed state, so moving on clears it. Failing again with a
    // different text still signals, although the state stays the same.
    const QString message = state == State::failed ? failure : QString();
    if (state == m_state && message == m_failure)
        return;
    // Whether the room is live follows from state and standby together, so it is sampled before
    // and after. Joining to joined flips it; a standby room that fails does not.
    const bool wasLive = roomIsLive();
    m_state = state;
    m_failure = message;
    emit stateChanged();
    if (wasLive != roomIsLive())
        emit roomIsLiveChanged();
}

void RoomStore::setIsHost(bool value)
{
    if (value == m_isHost)
        return;
    m_isHost = value;
    emit isHostChanged();
}

void RoomStore::setRoomId(const QString &value)
{
    if (value == m_roomId)
        return;
    m_roomId = value;
    emit roomIdChanged();
}

void RoomStore::setParticipants(const QList<RoomParticipant> &list)
{
    // A renamed participant signals participantsChanged but leaves the count of others as it was,
    // so othersChanged stays quiet.
    const int othersBefore = otherCount();
    if (m_participants.setList(list)) {
        emit participantsChanged();
        if (otherCount() != othersBefore)
            emit othersChanged();
    }
    // A standby room goes live with its first other participant.
    if (m_isStandby && !others().isEmpty())
        goLive();
}

void RoomStore::setIsStandby(bool value)
{
    if (value == m_isStandby)
        return;
    const bool wasLive = roomIsLive();
    m_isStandby = value;
    emit isStandbyChanged();
    if (wasLive != roomIsLive())
        emit roomIsLiveChanged();
}

void RoomStore::setVerifying(const std::optional<QString> &value)
{
    if (value == m_verifying)
        return;
    m_verifying = value;
    emit verifyingChanged();
}

void RoomStore::setHotspotCredentials(const std::optional<RoomHotspotDetails> &value)
{
    if (value == m_hotspotCredentials)
        return;
    m_hotspotCredentials = value;
    emit hotspotCredentialsChanged();
}

void RoomStore::setHotspotStorage(HotspotStorage value)
{
    if (value == m_hotspotStorage)
        return;
    m_hotspotStorage = value;
    emit hotspotStorageChanged();
}

QString RoomStore::hotspotStorageName() const
{
    switch (m_hotspotStorage) {
    case HotspotStorage::stored:
        return QStringLiteral("stored");
    case HotspotStorage::saving:
        return QStringLiteral("saving");
    case HotspotStorage::refused:
        return QStringLiteral("refused");
    }
    return {};
}

void RoomStore::setInvite(const std::optional<RoomInvite> &invite)
{
    if (invite == m_invite)
        return;
    m_invite = invite;
    emit inviteChanged();
}

void RoomStore::setInviteQR(const QImage &image)
{
    if (image.isNull() && m_inviteQR.isNull())
        return;
    // Image equality compares the pixels, so a code drawn again with the same content does not
    // signal.
    if (!image.isNull() && !m_inviteQR.isNull() && image == m_inviteQR)
        return;
    m_inviteQR = image;
    emit inviteQRChanged();
}

void RoomStore::setAddressLost(bool value)
{
    if (value == m_addressLost)
        return;
    m_addressLost = value;
    emit addressLostChanged();
}

void RoomStore::setMode(LinkMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void RoomStore::setModeWarning(const std::optional<QString> &value)
{
    if (value == m_modeWarning)
        return;
    m_modeWarning = value;
    emit modeWarningChanged();
}

void RoomStore::setNetworkKind(NetworkKind kind)
{
    if (kind == m_networkKind)
        return;
    m_networkKind = kind;
    emit networkKindChanged();
}

QString RoomStore::networkKindName() const
{
    switch (m_networkKind) {
    case NetworkKind::lan:
        return QStringLiteral("lan");
    case NetworkKind::servingHotspot:
        return QStringLiteral("servingHotspot");
    case NetworkKind::joinedHotspot:
        return QStringLiteral("joinedHotspot");
    }
    return {};
}

// ---- queries ----

bool RoomStore::roomIsLive() const
{
    // A standby room listens and has an invite but is not live until someone joins. Sending texts
    // or files and leaving do nothing while this is false.
    return m_state == State::joined || (m_state == State::hosting && !m_isStandby);
}

QList<RoomParticipant> RoomStore::others() const
{
    QList<RoomParticipant> result;
    for (const RoomParticipant &p : m_participants.list()) {
        // Compared as ids, not as plain text, so this machine's own entry is recognised even if a
        // host sends it back in lower case.
        if (!sameParticipantId(p.id, m_localId))
            result.append(p);
    }
    return result;
}

QString RoomStore::displayName() const
{
    const QString name = m_env.displayName();
    return name.isEmpty() ? HostNameSource::fallbackName() : name;
}

QString RoomStore::makeServiceName(const QString &displayName, const QString &roomId)
{
    const QString suffix = QLatin1Char(' ') + roomId.left(4);
    // Room id 3F2A... gives a suffix of 5 bytes and leaves 58 for the name. A name of 30 two-byte
    // letters takes 60 bytes, so it is cut to 29 letters, and the whole comes to 63.
    const qsizetype room = serviceNameLimit - suffix.toUtf8().size();
    QString name = displayName;
    // Cut at a grapheme boundary until the UTF-8 form fits.
    if (name.toUtf8().size() > room) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
        qsizetype cut = 0;
        // Remembers the last boundary that still fits and stops at the first that does not. The
        // finder returns -1 at the end of the text, which ends the loop too. Cutting at a byte
        // count instead could split a letter or an emoji.
        for (qsizetype pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary()) {
            if (QStringView(name).left(pos).toUtf8().size() > room)
                break;
            cut = pos;
        }
        name = name.left(cut);
    }
    return name + suffix;
}

std::optional<QString> RoomStore::inviteCode() const
{
    if (!m_invite)
        return std::nullopt;
    return QString::fromUtf8(m_invite->toJson());
}

std::optional<QString> RoomStore::inviteAddress() const
{
    if (!m_invite)
        return std::nullopt;
    return m_invite->host + QLatin1Char(':') + QString::number(m_invite->port);
}

std::optional<RoomAddress> RoomStore::primaryAddress(bool preferHotspot) const
{
    return m_env.primaryAddress(preferHotspot);
}

// ---- lifecycle ----

void RoomStore::beginSleepInhibitor()
{
    // The token stands for a running inhibition, so a second call does not take another. Dropping
    // the token in reset releases it.
    if (!m_sleepToken && m_env.inhibitor)
        m_sleepToken = m_env.inhibitor->begin(QString::fromUtf8(sleepReason));
}

void RoomStore::goLive()
{
    if (!m_isStandby || m_state != State::hosting)
        return;
    // Clearing standby is what makes the room live. From here on the machine is kept awake, which
    // a standby room does not ask for.
    setIsStandby(false);
    beginSleepInhibitor();
}

void RoomStore::ensureStandbyHosting(const QString &mode)
{
    // An unknown mode name counts as wifi.
    ensureStandbyHosting(LinkModes::fromRawValue(mode).value_or(LinkMode::wifi));
}

void RoomStore::ensureStandbyHosting(LinkMode mode)
{
    // Leaves a room in use alone. A standby room changes its mode in place and keeps its id, key
    // and port, so just the invite is refreshed. A live hosted room keeps its mode, and a join
    // under way or done is not touched. Idle and failed open a new room.
    switch (m_state) {
    case State::hosting:
        if (m_isStandby && m_mode != mode) {
            setMode(mode);
            refreshInvite();
        }
        return;
    case State::joining:
    case State::joined:
        return;
    case State::idle:
    case State::failed:
        openRoom(mode, true);
        return;
    }
}

void RoomStore::openRoom(const QString &mode, bool standby)
{
    openRoom(LinkModes::fromRawValue(mode).value_or(LinkMode::wifi), standby);
}

void RoomStore::openRoom(LinkMode mode, bool standby)
{
    openRoom(mode, standby, HotspotOnClose::stop);
}

void RoomStore::openRoom(LinkMode mode, bool standby, HotspotOnClose hotspot)
{
    // Once windDown has begun no room opens, so a late hotspot timer or a click cannot start one
    // during shutdown.
    if (m_windingDown)
        return;
    // Clears the former room first; everything below sets up the new one on empty tables. The
    // argument lets a hotspot that was switched on for this very room survive the teardown.
    teardown(hotspot);
    setIsStandby(standby);
    setMode(mode);
    m_didHearGoodbye = false;
    setIsHost(true);
    setRoomId(upperUuid(QUuid::createUuid()));
    // Each room gets a new key along with its new id, so a proof made from an earlier room's
    // invite does not match here.
    m_sessionKey = randomBytes(16);
    // The list holds just this machine, so a standby room does not go live by this call.
    setParticipants({RoomParticipant{m_localId, displayName(), QStringLiteral("macos"), true,
                                     currentTimeMillis()}});
    // The conversation is cleared here and in join, not in reset, so the messages of a room that
    // has ended stay readable until the next one begins.
    m_messages.clear();
    setState(State::hosting);
    if (!standby)
        beginSleepInhibitor();

    const auto address = primaryAddress(mode == LinkMode::hotspot);
    if (!address) {
        setState(State::failed,
                 mode == LinkMode::hotspot
                     ? QStringLiteral("This Mac isn\u2019t on any network yet. Turn on Internet Sharing, or join a phone\u2019s hotspot.")
                     : QStringLiteral("No network. Connect this Mac to Wi-Fi or Ethernet."));
        return;
    }
    // Listener outcomes and bind retries carry this number and stop when it has moved on.
    ++m_hostGeneration;
    m_bindRetries = 0;
    startListener(m_timings.defaultPort, m_hostGeneration);
    if (m_state == State::hosting) {
        // The invite goes out before the listener's outcome is handled, with the port that was
        // asked for. If another port is bound in the end, handleListenerReady replaces the invite.
        publishInvite(address->address, address->kind);
        startAddressTimer();
    }
}

void RoomStore::openWithHotspot()
{
    if (m_windingDown)
        return;
    teardown();
    // The state is hosting while the hotspot starts, though the room id, key and listener come
    // only with openRoom. Leaving meanwhile changes the state and the generation, which the
    // callback checks.
    setState(State::hosting);
    // Read after the teardown, which raises the number; a value read before it would make the
    // checks below fail each time.
    const qint64 generation = m_hostGeneration;
    QPointer<RoomStore> self(this);
    m_env.startHotspot(this, [self, generation](std::optional<QString> error) {
        // Anything may have happened while sharing was being switched on.
        if (!self || self->m_hostGeneration != generation || self->m_state != State::hosting)
            return;
        if (error) {
            self->setState(State::failed, *error);
            return;
        }
        self->openWithHotspotPoll(generation, 0);
    });
}

void RoomStore::openWithHotspotPoll(qint64 generation, int round)
{
    const auto address = primaryAddress(true);
    // The room opens over the hotspot this open has just started, so its teardown keeps it on.
    if (address && address->kind == NetworkKind::servingHotspot) {
        openRoom(LinkMode::hotspot, false, HotspotOnClose::keep);
        return;
    }
    QTimer::singleShot(m_timings.hotspotPollInterval, this, [this, generation, round] {
        if (m_hostGeneration != generation || m_state != State::hosting)
            return;
        // With three rounds the address is looked up at once and after one and two intervals.
        // After the third interval the room opens with whatever address there is, and openRoom
        // reports the failure if there is none.
        if (round + 1 >= m_timings.hotspotPollRounds)
            openRoom(LinkMode::hotspot, false, HotspotOnClose::keep);
        else
            openWithHotspotPoll(generation, round + 1);
    });
}

void RoomStore::saveHotspotDetails(const QString &ssid, const QString &password)
{
    saveHotspotDetails(RoomHotspotDetails{ssid, password});
}

void RoomStore::saveHotspotDetails(const std::optional<RoomHotspotDetails> &details)
{
    // From now on an answer to the constructor's load is ignored.
    m_hotspotTouched = true;
    // Only the newest save may report how it went. If save 1 is still running when save 2 begins,
    // the answer to 1 finds the counter at 2 and is dropped. Forgetting the details raises the
    // counter too, so an older save cannot change the status afterwards.
    const quint64 save = ++m_hotspotSaves;
    // A validation result with a value means the details are refused. Refused or absent details
    // both take the other branch, which clears what was stored.
    if (details && !m_env.validateHotspot(details->ssid, details->password)) {
        setHotspotStorage(HotspotStorage::saving);
        // The details count at once, without waiting for the secret store. If it refuses them,
        // they still serve the invite for as long as the store object holds them.
        setHotspotCredentials(details);
        QPointer<RoomStore> self(this);
        m_env.saveHotspot(details->ssid, details->password, this, [self, save](bool stored) {
            if (self && save == self->m_hotspotSaves)
                self->setHotspotStorage(stored ? HotspotStorage::stored : HotspotStorage::refused);
        });
    } else {
        m_env.clearHotspot();
        setHotspotCredentials(std::nullopt);
        setHotspotStorage(HotspotStorage::stored);
    }
    setInvite(std::nullopt);
    refreshInvite();
}

void RoomStore::teardown()
{
    teardown(HotspotOnClose::stop);
}

void RoomStore::teardown(HotspotOnClose hotspot)
{
    // Done before reset, which empties the file ledger. The reason depends on m_isHost, which
    // still describes the old room here because openRoom and join change it after the teardown.
    settleRoomFiles(closingReason(std::nullopt));
    for (const auto &[peer, session] : m_peers.sessions())
        session->close();
    if (m_hostSession)
        m_hostSession->close();
    reset(hotspot);
    setState(State::idle);
}

void RoomStore::leave(const QString &reason)
{
    leave(reason.isEmpty() ? std::nullopt : std::optional<QString>(reason));
}

void RoomStore::leave(const std::optional<QString> &reason, Goodbyes goodbyes)
{
    if (!roomIsLive())
        return;
    // With the ahead option a session drops what it has queued before it gets the goodbye, so the
    // goodbye need not wait behind a long transfer. Winding down uses this.
    const auto clearFor = [goodbyes](const SessionPtr &session) {
        if (goodbyes == Goodbyes::ahead)
            session->dropQueued();
    };
    RoomBye bye;
    bye.roomId = m_roomId;
    bye.participantId = m_localId;
    bye.displayName = displayName();
    bye.closingRoom = m_isHost;
    bye.reason = reason;
    if (m_isHost) {
        const QString line = displayName() + QStringLiteral(" closed the room");
        for (const auto &[peer, session] : m_peers.sessions()) {
            clearFor(session);
            // Peers that speak the room protocol get the record; the others get a plain line of
            // text that says the same.
            if (m_peers.isRoomCapable(peer))
                session->sendRoomBye(bye, true);
            else
                session->sendPeerBye(line, true);
        }
        // Devices that have connected but have no session yet are not in the peer table, so they
        // are told through the listener, before it goes.
        if (m_listener)
            m_listener->sayGoodbye(line);
        m_listener.reset();
    } else if (m_hostSession) {
        clearFor(m_hostSession);
        m_hostSession->sendRoomBye(bye, true);
        // Must come before reset, which empties the held sends without a word in the conversation.
        dropHeldSends();
    }
    // Like the goodbyes, this needs the sessions' tables and the role of the room that is ending,
    // so reset comes last.
    settleRoomFiles(closingReason(reason));
    reset();
    setState(State::idle);
}

void RoomStore::windDown()
{
    if (m_windingDown)
        return;
    // Set before the room ends, so that nothing triggered by its end can open another, and a
    // second call does nothing. A standby room or a join under way is not live and has nobody to
    // take leave of, so it is just torn down.
    m_windingDown = true;
    if (roomIsLive())
        leave(std::nullopt, Goodbyes::ahead);
    else
        teardown();
}

QString RoomStore::closingReason(const std::optional<QString> &reason) const
{
    const QString base
        = displayName() + (m_isHost ? QStringLiteral(" closed the room") : QStringLiteral(" left the room"));
    // A host named Desk with the reason lunch gives "Desk closed the room — lunch"; a guest
    // without a reason gives "Desk left the room".
    return reason ? base + QStringLiteral(" \u2014 ") + *reason : base;
}

// Brings the fields back to the condition between two rooms. Role, mode, conversation and state
// are left as they are; the callers set the state afterwards, so listeners of that signal find the
// tables already empty.
void RoomStore::reset(HotspotOnClose hotspot)
{
    m_sleepToken.reset();
    setIsStandby(false);
    if (hotspot == HotspotOnClose::stop)
        m_env.stopHotspot();
    m_files.clear();
    m_addressTimer.stop();
    m_listener.reset();
    if (m_env.advertiser)
        m_env.advertiser->withdraw();
    // Bind retries, hotspot polls and listener outcomes still waiting compare their number with
    // this one and do nothing once it has moved on.
    ++m_hostGeneration;
    // The last room may have run on a port the system chose; the next one asks for the default
    // again.
    m_listenerPort = m_timings.defaultPort;
    m_peers.takeAll();
    // With no host session isCurrentSession is false for a guest's serial, so reports still queued
    // from the old connection are dropped.
    m_hostSession.reset();
    m_guestHolding = false;
    m_guestHeld.clear();
    m_guestPendingSender.reset();
    setVerifying(std::nullopt);
    setParticipants({});
    setRoomId(QString());
    setInviteQR(QImage());
    setInvite(std::nullopt);
    setAddressLost(false);
}

// ---- listener ----

void RoomStore::startListener(quint16 port, qint64 generation)
{
    // Connections that have spoken arrive here; the rest are greeted, counted and turned away on the
    // network thread.
    auto listener = std::make_unique<ConnectionIntake>(
        m_unproven, m_timings.proofTimeout, rejectionText,
        [self = QPointer<RoomStore>(this), generation](ConnectionIntake::Arrival arrival) {
            onMainThread(self, [generation, arrival](RoomStore &store) { store.acceptConnection(arrival, generation); });
        });
    // Set before the function returns, because openRoom publishes the invite right after and the
    // invite carries this name.
    m_serviceName = makeServiceName(displayName(), m_roomId);
    // The greeting is in place before listening begins, so the first device to connect already
    // finds it.
    listener->setGreeting(hostHello());
    const ConnectionIntake::Listening listening = listener->listen(port);
    const bool ok = listening.ok;
    const bool inUse = listening.addressInUse;
    const QString error = listening.error;
    const quint16 actual = listening.port;
    // Kept for comparison and not followed, so it does no harm if the listener is gone when the
    // event runs.
    ConnectionIntake *identity = listener.get();
    m_listener = std::move(listener);
    // Outcomes are handled as events, after the caller has published its invite.
    QTimer::singleShot(0, this, [this, identity, generation, port, ok, inUse, error, actual] {
        if (m_listener.get() != identity || m_hostGeneration != generation)
            return; // a listener that was cancelled or replaced, or an earlier room's
        if (ok)
            handleListenerReady(actual);
        else
            handleListenerFailure(generation, port, inUse, error);
    });
}

void RoomStore::handleListenerReady(quint16 port)
{
    // The invite names m_listenerPort. When the system chose another port, the invite is dropped
    // and built again, so that the code a phone scans leads to the port in use. The advertisement
    // follows in either case.
    if (port != m_listenerPort) {
        m_listenerPort = port;
        setInvite(std::nullopt);
        refreshInvite();
    }
    if (m_env.advertiser)
        m_env.advertiser->publish(m_serviceName, QString::fromLatin1(serviceType), port);
}

void RoomStore::handleListenerFailure(qint64 generation, quint16 requestedPort, bool addressInUse,
                                      const QString &error)
{
    // Cleared first, as the retry below goes ahead only if no listener stands in the meantime.
    m_listener.reset();
    if (!addressInUse) {
        setState(State::failed, QStringLiteral("Couldn\u2019t open the room: ") + error);
        return;
    }
    // Port 0 asks the system for any free port, so if even that one is taken there is nothing left
    // to try.
    if (requestedPort == 0) {
        setState(State::failed, QStringLiteral("Couldn\u2019t open the room: no network port is free. Quit other "
                                               "copies of Tandemleaf and try again."));
        return;
    }
    // With a limit of 3 the asked-for port is tried four times, once at first and three times
    // after the delay. The fourth failure falls back to port 0, where the system chooses.
    if (m_bindRetries >= m_timings.bindRetryLimit) {
        startListener(0, generation);
        return;
    }
    ++m_bindRetries;
    QTimer::singleShot(m_timings.bindRetryDelay, this, [this, generation, requestedPort] {
        // The room may have closed, failed or got another listener during the delay; in each case
        // this retry is out of date.
        if (m_hostGeneration != generation || m_state != State::hosting || m_listener)
            return;
        startListener(requestedPort, generation);
    });
}

// ---- invite ----

void RoomStore::refreshInvite()
{
    // The address timer keeps running when a room fails, so the state is checked here and not left
    // to the timer.
    if (m_state != State::hosting)
        return;
    const auto address = primaryAddress(m_mode == LinkMode::hotspot);
    if (!address) {
        // The invite stays as it was (the address may come back), but the screens stop offering it.
        setAddressLost(true);
        return;
    }
    publishInvite(address->address, address->kind);
    setAddressLost(false);
}

std::optional<InviteHotspot> RoomStore::hotspotForInvite() const
{
    if (!m_env.isSharingOn())
        return std::nullopt;
    // Without valid details a phone could not join the hotspot, so the invite then names none.
    if (!m_hotspotCredentials || m_env.validateHotspot(m_hotspotCredentials->ssid, m_hotspotCredentials->password))
        return std::nullopt;
    // Only the network name is trimmed; spaces may belong to the password.
    return InviteHotspot{m_hotspotCredentials->ssid.trimmed(), m_hotspotCredentials->password};
}

void RoomStore::publishInvite(const QString &host, NetworkKind kind)
{
    setNetworkKind(kind);
    setModeWarning(std::nullopt);

    const auto addressOf = [](const std::optional<RoomAddress> &a) {
        return a ? std::optional<QString>(a->address) : std::nullopt;
    };
    // Both kinds of address are looked up whatever the mode is, so a phone on either network finds
    // one it can reach. The one chosen for the mode comes first.
    const QStringList hosts =
        RoomInviteBuilder::hostList(host, addressOf(primaryAddress(false)), addressOf(primaryAddress(true)));
    RoomInviteBuilder builder;
    builder.roomId = m_roomId;
    builder.port = m_listenerPort;
    builder.serviceName = m_serviceName;
    builder.displayName = displayName();
    builder.key = m_sessionKey;
    builder.bluetooth = m_bluetoothAvailable;
    builder.hotspot = hotspotForInvite();
    // The comparison covers neither room id nor key. A new room still gets its own invite because
    // reset has cleared the former one.
    if (m_invite && builder.isCurrent(*m_invite, host, hosts))
        return;
    const RoomInvite invite = builder.build(host, hosts);
    setInvite(invite);
    setInviteQR(makeQRImage(QString::fromUtf8(invite.toJson()), inviteQRSide));
}

void RoomStore::startAddressTimer()
{
    m_addressTimer.start();
}

// ---- sessions ----

void RoomStore::acceptConnection(const ConnectionIntake::Arrival &arrival, qint64 generation)
{
    if (!m_listener || m_hostGeneration != generation)
        return; // an earlier room's: the connection closes with the arrival
    // A key made here and known to this store alone. Callbacks, tables and timers refer to the
    // connection by it, not by the participant id that the peer will claim.
    const QUuid peer = QUuid::createUuid();
    ChatSession::Callbacks callbacks;
    installHostCallbacks(callbacks, peer);
    // Files from this session are passed on to the other members. Serial 0 marks a session of the
    // host side for isCurrentSession.
    installFileCallbacks(callbacks, peer, true, 0);
    SessionPtr session = ChatSession::create(m_env.receivedFilesDirectory(), std::move(callbacks), false, m_timings.session);
    // Files are refused until admitPeer allows them.
    session->setAcceptsFiles(false);
    session->requireProof(SessionLimits::unprovenFrames, arrival.place);
    session->shareLargeFrameBudget(m_largeFrames);
    session->joinRelayFlow(m_relayFlow);
    // Entered within this call, so the peer is in the table when its first queued report runs;
    // reports from peers outside the table are dropped.
    m_peers.add(peer, session);
    // The intake greeted the peer with this challenge; the proof is due from then.
    m_peers.setChallenge(peer, arrival.challenge);
    setVerifying(QStringLiteral("a device"));
    // Waits for what is left of the time that began at the intake: if 7 of 10 seconds have gone, 3
    // remain, and a negative rest counts as none. Admission does not cancel the timer, so it
    // checks that the peer is still there and still unproven.
    QTimer::singleShot(std::max<qint64>(0, arrival.proofDeadline.remainingTime()), Qt::PreciseTimer, this, [this, peer] {
        if (m_peers.contains(peer) && !m_peers.isVerified(peer))
            rejectPeer(peer);
    });
    session->start(arrival.descriptor->take());
}

void RoomStore::installHostCallbacks(SessionCallbacks &cb, const QUuid &peer)
{
    // Reports of a session the store has taken out of its tables are dropped.
    const auto report = [self = QPointer<RoomStore>(this), peer](auto work) {
        onMainThread(self, [peer, work = std::move(work)](RoomStore &store) {
            if (store.m_peers.contains(peer))
                work(store);
        });
    };
    cb.onText = [report, peer](const QString &text) { report([=](RoomStore &s) { s.handlePeerText(peer, text); }); };
    cb.onRoomHello = [report, peer](RoomHello hello) {
        // Cleaned before the record is queued, so the store sees cleaned values even while the
        // peer has proved nothing and its name is shown as verifying.
        hello.displayName = peerName(hello.displayName);
        hello.participantId = NameCleaning::participantId(hello.participantId);
        hello.platform = NameCleaning::platform(hello.platform);
        report([=](RoomStore &s) { s.handlePeerRoomHello(hello, peer); });
    };
    cb.onRoomText = [report, peer](const RoomText &record) {
        // The sender fields go through as they came, because handlePeerRoomText replaces them with
        // the author the host has on record.
        report([=](RoomStore &s) { s.handlePeerRoomText(peer, record); });
    };
    cb.onRoomFileMeta = [report, peer](const RoomFileMeta &) { report([=](RoomStore &s) { s.handlePeerFileMeta(peer); }); };
    cb.onRoomBye = [report, peer](const RoomBye &bye) {
        const QString claimed = peerName(bye.displayName);
        report([=](RoomStore &s) {
            // The name the peer was admitted under, not what the goodbye claims.
            const HostAdmission::Peer *record = s.m_peers.find(peer);
            const QString line = (record && record->verified ? record->admittedName : claimed)
                                 + QStringLiteral(" left the room");
            // The same line is shown in the conversation and given as the reason for files that
            // break off.
            s.removePeer(peer, line, line);
        });
    };
    cb.onRoomAuth = [report, peer](const RoomAuth &auth) { report([=](RoomStore &s) { s.verifyPeer(auth, peer); }); };
    cb.onPeerHello = [report, peer](const QString &sent) {
        const QString name = peerName(sent);
        report([=](RoomStore &s) { s.handlePlainHello(name, peer); });
    };
    cb.onPeerBye = [report, peer](const QString &reason) {
        report([=](RoomStore &s) { s.removePeer(peer, reason, reason); });
    };
    cb.onDisconnected = [report, peer](const QString &reason) {
        // No line is passed, so removePeer words the loss itself and leaves it out while another
        // connection stands for the same participant.
        report([=](RoomStore &s) { s.removePeer(peer, std::nullopt, reason); });
    };
}

// ---- admission and membership ----

RoomHello RoomStore::hostHello() const
{
    RoomHello hello;
    // The challenge is left unset here; each arrival from the intake brings the one its own peer
    // was greeted with.
    hello.roomId = m_roomId;
    hello.participantId = m_localId;
    hello.displayName = displayName();
    hello.platform = QStringLiteral("macos");
    hello.isHost = true;
    return hello;
}

void RoomStore::verifyPeer(const RoomAuth &auth, const QUuid &peer)
{
    switch (m_peers.verify(peer, auth, m_roomId, m_sessionKey)) {
    case HostAdmission::Proof::unknownPeer:
        return;
    case HostAdmission::Proof::alreadyVerified:
        // A second proof from an admitted peer: sent away, and its departure shown like a lost connection.
        m_peers.session(peer)->sendPeerBye(rejectionText, true);
        // The session has just been handed the goodbye, so it is not closed on top of that.
        removePeer(peer, std::nullopt, QStringLiteral("disconnected"), /*closeSession=*/false);
        return;
    case HostAdmission::Proof::refused:
        rejectPeer(peer);
        return;
    case HostAdmission::Proof::accepted:
        admitPeer(peer);
        return;
    }
}

void RoomStore::rejectPeer(const QUuid &peer)
{
    // Taken out first: reports still queued for this peer then find no entry, and a second
    // rejection ends here.
    const auto record = m_peers.take(peer);
    if (!record)
        return;
    settleSessionFiles(peer, rejectionText);
    record->session->sendPeerBye(rejectionText, true);
    // The notice stays while another device is still being checked.
    if (!m_peers.anyChallenged())
        setVerifying(std::nullopt);
}

void RoomStore::admitPeer(const QUuid &peer)
{
    if (const SessionPtr session = m_peers.session(peer)) {
        session->markProven();
        session->setAcceptsFiles(true);
    }
    // The connection's key serves as participant id until a room hello brings the real one. A peer
    // that sends just a plain hello keeps it.
    const QString id = upperUuid(peer);
    // Listed before the kept introduction is replayed, because handlePlainHello gives up when it
    // finds no entry for the peer.
    upsertParticipant(RoomParticipant{id, joiningName, QStringLiteral("unknown"), false, currentTimeMillis()});
    m_peers.setListing(peer, id, joiningName, QStringLiteral("unknown"));
    // A peer may introduce itself before its proof is accepted. That hello was put aside and runs
    // now through the normal handlers, which announce the peer and send the roster. With none
    // kept, the roster goes out with the placeholder name.
    const HostAdmission::Introduction intro = m_peers.takeIntroduction(peer);
    if (intro.roomHello)
        handlePeerRoomHello(*intro.roomHello, peer);
    else if (intro.plainName)
        handlePlainHello(*intro.plainName, peer);
    else
        broadcastRoster();
    if (!m_peers.anyChallenged())
        setVerifying(std::nullopt);
}

void RoomStore::handlePeerRoomHello(const RoomHello &hello, const QUuid &peer)
{
    // Before the proof the hello is only kept, and its name is shown as the device being verified.
    // admitPeer brings it back through here.
    if (!m_peers.keepRoomHello(peer, hello)) {
        setVerifying(hello.displayName);
        return;
    }
    const QString oldId = m_peers.find(peer)->participantId;
    const bool takeover = hello.participantId.isEmpty() || sameParticipantId(hello.participantId, m_localId);
    if (takeover) {
        // A peer may not take the host's entry (or an empty id): it keeps its own entry and place.
        bool found = false;
        RoomParticipant current = listedParticipantOf(peer, &found);
        if (!found)
            current = RoomParticipant{oldId, {}, {}, false, currentTimeMillis()};
        // Only name and platform come from the hello. Id and join time stay, and the host flag is
        // forced off whatever the peer says.
        current.name = hello.displayName;
        current.platform = hello.platform;
        current.isHost = false;
        upsertParticipant(current);
        m_peers.setAdmittedName(peer, hello.displayName, hello.platform);
    } else {
        // The peer moves to its new id before the old one is released, since the release asks
        // which peers are still listed under the old id.
        m_peers.setListing(peer, hello.participantId, hello.displayName, hello.platform);
        if (sameParticipantId(oldId, hello.participantId)) {
            QList<RoomParticipant> list = m_participants.list();
            list.removeIf([&](const RoomParticipant &p) { return sameParticipantId(p.id, oldId); });
            setParticipants(list);
        } else if (!oldId.isEmpty()) {
            // Normally the old id is the placeholder from admission, and its entry goes now. If
            // another connection is listed under the old id, the entry passes to that one.
            releaseParticipantId(oldId);
        }
        upsertParticipant(RoomParticipant{hello.participantId, hello.displayName, hello.platform, false,
                                          currentTimeMillis()});
    }
    appendMessage(hello.displayName + QStringLiteral(" joined the room"), RoomMessage::Kind::system);
    broadcastRoster();
}

void RoomStore::handlePlainHello(const QString &name, const QUuid &peer)
{
    if (!m_peers.keepPlainHello(peer, name)) {
        setVerifying(name);
        return;
    }
    // A peer known to speak the room protocol is introduced by its room hello, so a plain one
    // would announce it twice.
    if (m_peers.isRoomCapable(peer))
        return;
    bool found = false;
    const RoomParticipant current = listedParticipantOf(peer, &found);
    if (!found)
        return;
    // Id and join time are carried over, so the entry keeps its place in the list.
    upsertParticipant(RoomParticipant{current.id, name, QStringLiteral("android"), false, current.joinedAtMillis});
    m_peers.setAdmittedName(peer, name, QStringLiteral("android"));
    appendMessage(name + QStringLiteral(" joined the room"), RoomMessage::Kind::system);
    broadcastRoster();
}

void RoomStore::removePeer(const QUuid &peer, const std::optional<QString> &line, const QString &endReason,
                           bool closeSession)
{
    // The peer leaves the table before anything else. What follows then sees the room without it,
    // and a disconnect reported after a goodbye ends at the next check.
    const auto record = m_peers.take(peer);
    if (!record)
        return;
    // Files still owed to or coming from this session end now, so no entry stays in transfer.
    settleSessionFiles(peer, endReason);
    if (closeSession)
        record->session->close();
    if (!m_peers.anyChallenged())
        setVerifying(std::nullopt);
    // A peer that was not admitted has no entry in the list, so its leaving gives no line and no
    // roster.
    if (!record->verified)
        return;
    // The peer's own name: another peer on the same participant id may have renamed the shared entry.
    const QString &name = record->admittedName;
    // Kept for comparison: when a second connection takes over the entry, its name or platform may
    // differ.
    const QList<RoomParticipant> before = m_participants.list();
    const bool stays = releaseParticipantId(record->participantId);
    // While another connection stands for the id, the member has not lost its connection: only what the
    // peer said on leaving is shown.
    if (line)
        appendMessage(*line, RoomMessage::Kind::system);
    else if (!stays)
        appendMessage((name.isEmpty() ? unnamedDevice : name) + QStringLiteral(" lost connection"),
                      RoomMessage::Kind::system);
    // If the same entry remains unchanged, the members' lists are still right and no roster is
    // sent.
    if (!stays || m_participants.list() != before)
        broadcastRoster();
}

bool RoomStore::releaseParticipantId(const QString &participantId)
{
    QList<RoomParticipant> list = m_participants.list();
    const auto listed = [&](const RoomParticipant &p) { return sameParticipantId(p.id, participantId); };
    // Call this after the peer has left the table or moved to another id; otherwise it would be
    // found here as its own successor. The result tells whether another connection still holds the
    // id.
    const HostAdmission::Peer *heir = m_peers.listedUnder(participantId);
    if (!heir) {
        list.removeIf(listed);
        setParticipants(list);
        return false;
    }
    const auto it = std::find_if(list.begin(), list.end(), listed);
    // The entry takes the name and platform of the remaining peer but keeps its join time, so it
    // does not jump to the end of the list.
    upsertParticipant(RoomParticipant{heir->participantId, heir->admittedName, heir->platform, false,
                                      it != list.end() ? it->joinedAtMillis : currentTimeMillis()});
    return true;
}

void RoomStore::upsertParticipant(const RoomParticipant &participant)
{
    QList<RoomParticipant> list = m_participants.list();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const RoomParticipant &p) { return sameParticipantId(p.id, participant.id); });
    if (it != list.end())
        *it = participant;
    else
        list.append(participant);
    // Host first, then by join time. The sort is stable, so participants who joined in the same
    // millisecond keep their order and do not swap between rosters.
    std::stable_sort(list.begin(), list.end(), [](const RoomParticipant &a, const RoomParticipant &b) {
        if (a.isHost != b.isHost)
            return a.isHost;
        return a.joinedAtMillis < b.joinedAtMillis;
    });
    setParticipants(list);
}

void RoomStore::broadcastRoster()
{
    if (!m_isHost)
        return;
    RoomRoster roster;
    roster.roomId = m_roomId;
    roster.participants = m_participants.list();
    const QByteArray payload = jsonData(roster); // encoded once for every peer
    // If the roster is too large nothing is sent, and the members keep the last one they got.
    if (!fitsFrame(payload, "roster"))
        return;
    m_peers.forEachVerified([&payload](const QUuid &, const HostAdmission::Peer &peer) {
        peer.session->send(RoomRoster::frameType, payload);
    });
}

RoomParticipant RoomStore::listedParticipantOf(const QUuid &peer, bool *found) const
{
    *found = false;
    const HostAdmission::Peer *record = m_peers.find(peer);
    // Returns a copy, and found tells a real entry from the blank one. Unproven peers have no
    // entry.
    if (!record || !record->verified)
        return {};
    for (const RoomParticipant &p : m_participants.list()) {
        if (sameParticipantId(p.id, record->participantId)) {
            *found = true;
            return p;
        }
    }
    return {};
}

HostAdmission::Sender RoomStore::senderOf(const QUuid &peer) const
{
    // The author is the participant the peer is listed under, whatever its records claim, named as the
    // peer itself introduced itself: another peer on the same id renames the entry, not this peer's texts.
    bool found = false;
    const RoomParticipant listed = listedParticipantOf(peer, &found);
    if (!found)
        return {QString(), unnamedDevice};
    const QString &name = m_peers.find(peer)->admittedName;
    return {listed.id, name.isEmpty() ? unnamedDevice : name};
}

// ---- conversation ----

void RoomStore::appendMessage(const QString &text, RoomMessage::Kind kind)
{
    // Sender and direction stay at their defaults, so an entry made here shows as incoming and
    // names no author. That suits system lines and texts from plain peers, which bring no sender
    // along.
    RoomMessage m;
    m.id = QUuid::createUuid();
    m.timestamp = QDateTime::currentDateTime();
    m.kind = kind;
    m.text = text;
    m_messages.append(m);
}

void RoomStore::appendRoomText(const RoomText &record)
{
    QUuid id = uuidFromText(record.messageId);
    // An id that is not a UUID is replaced by a new one. Such a text is still shown, but a repeat
    // of it is not recognised.
    if (id.isNull())
        id = QUuid::createUuid();
    // A text whose id is already in the conversation is a repeat and is shown once.
    if (m_messages.indexOf(id) >= 0)
        return;
    RoomMessage m;
    m.id = id;
    // The time of arrival here; the sender's clock may be off, so sentAtMillis is not used.
    m.timestamp = QDateTime::currentDateTime();
    m.kind = RoomMessage::Kind::text;
    m.text = record.text;
    m.senderName = record.senderName;
    m.senderId = record.senderId;
    m_messages.append(m);
}

// The text, plus ids and names of a few hundred characters, escaped at worst 6 bytes a character.
static_assert(6 * (RoomText::maxTextLength + 2048) <= qsizetype(Frames::maxPayload));

void RoomStore::sendText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !roomIsLive())
        return;
    RoomText record;
    record.roomId = m_roomId;
    const QUuid id = QUuid::createUuid();
    // The record and the local entry below share one id, so a copy that came back would be dropped
    // as a repeat.
    record.messageId = upperUuid(id);
    record.senderId = m_localId;
    record.senderName = displayName();
    record.text = trimmed;
    record.sentAtMillis = currentTimeMillis();
    // A host is no peer of its own, so no one is left out; a guest sends to the host, which passes
    // the text on.
    if (m_isHost)
        relayText(record, std::nullopt);
    else if (m_hostSession) {
        const QByteArray payload = jsonData(record);
        if (fitsFrame(payload, "room text"))
            sendToHost([payload](ChatSession &host) { host.send(RoomText::frameType, payload); }, HeldSend::text);
    }
    RoomMessage m;
    m.id = id;
    m.isOutgoing = true;
    m.timestamp = QDateTime::currentDateTime();
    m.kind = RoomMessage::Kind::text;
    m.text = trimmed;
    m_messages.append(m);
}

void RoomStore::relayText(const RoomText &record, const std::optional<QUuid> &leftOut)
{
    // Each form is encoded once, for the first peer that takes it; escaping can make it larger than the
    // record that came in, and a form over the frame limit goes to nobody.
    std::optional<QByteArray> roomPayload;
    // Unset means not yet tried. For the room form an empty array means tried and too large; that
    // way neither the encoding nor the warning is repeated for each peer.
    std::optional<bool> plainFits;
    m_peers.forEachVerified([&](const QUuid &key, const HostAdmission::Peer &peer) {
        if (leftOut && key == *leftOut)
            return;
        if (peer.roomCapable) {
            if (!roomPayload) {
                roomPayload = jsonData(record);
                if (!fitsFrame(*roomPayload, "room text"))
                    roomPayload = QByteArray();
            }
            if (!roomPayload->isEmpty())
                peer.session->send(RoomText::frameType, *roomPayload);
        } else {
            if (!plainFits)
                plainFits = fitsFrame(record.text.toUtf8(), "plain text");
            if (*plainFits)
                peer.session->sendText(record.text);
        }
    });
}

void RoomStore::handlePeerRoomText(const QUuid &peer, const RoomText &record)
{
    if (!m_peers.isVerified(peer))
        return;
    const HostAdmission::Sender author = senderOf(peer);
    // What the record says of its sender is overwritten with the participant the host lists for
    // this connection, so a peer cannot speak under another's name. The others get this corrected
    // record, and the author gets no copy.
    RoomText shown = record;
    shown.senderId = author.id;
    shown.senderName = author.name;
    appendRoomText(shown);
    relayText(shown, peer);
}

void RoomStore::handlePeerText(const QUuid &peer, const QString &text)
{
    if (m_peers.isVerified(peer))
        appendMessage(text, RoomMessage::Kind::text);
}

// ---- guest ----

QUuid RoomStore::guestSenderKey()
{
    // A guest has one session and no peer table, so one random key, made once per process, stands
    // for the host in the file ledger and the callbacks.
    static const QUuid key = QUuid::createUuid();
    return key;
}

bool RoomStore::isCurrentSession(const QUuid &key, quint64 guestSerial) const
{
    // Host sessions carry serial 0 and are looked up in the table. A guest's serial must be that
    // of the latest join: after a second join, a report with serial 1 meets a counter of 2 and is
    // dropped.
    if (guestSerial == 0)
        return m_peers.contains(key);
    return guestSerial == m_guestSerial && m_hostSession != nullptr;
}

bool RoomStore::joinInviteCode(const QString &code)
{
    const auto invite = RoomInvite::fromJson(code.trimmed().toUtf8());
    if (!invite)
        return false;
    join(*invite);
    // True means the code could be read, not that the room was reached; the outcome of the
    // connection shows in the state.
    return true;
}

void RoomStore::joinAddress(const QString &host, int port)
{
    RoomInvite invite;
    invite.host = host;
    // Checked before the cast, which would turn 70000 into 4464. Anything outside 1 to 65535
    // becomes the default port.
    invite.port = (port > 0 && port <= 65535) ? quint16(port) : m_timings.defaultPort;
    join(invite);
}

void RoomStore::join(const RoomInvite &invite)
{
    if (m_windingDown)
        return;
    teardown();
    // Belongs to one connection: left over from the last room, it would hide the loss of this one.
    m_didHearGoodbye = false;
    setIsHost(false);
    setRoomId(invite.sessionId);
    setParticipants({RoomParticipant{m_localId, displayName(), QStringLiteral("macos"), false,
                                     currentTimeMillis()}});
    m_messages.clear();
    setState(State::joining);

    // Port 0 cannot be connected to; the protocol's default port stands in for it.
    const quint16 port = invite.port ? invite.port : m_timings.defaultPort;
    std::optional<QByteArray> key;
    if (invite.pk) {
        // The strict option refuses a key with stray characters. The default would skip them and
        // give another key, whose proof the host would refuse without a clear cause.
        const auto decoded = QByteArray::fromBase64Encoding(invite.pk->toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && QStringView(*invite.pk).toLatin1() == invite.pk->toLatin1())
            key = decoded.decoded;
    }
    // Each join gets its own number, and its callbacks carry it, so reports of an earlier
    // connection are told apart.
    const quint64 serial = ++m_guestSerial;
    // Without the key no proof can be sent, so no roster may ever come: nothing waits for one.
    m_guestHolding = key.has_value();
    ChatSession::Callbacks callbacks;
    installGuestCallbacks(callbacks, serial, key);
    // A guest does not pass received files on, and the nonzero serial marks this as the guest
    // side.
    installFileCallbacks(callbacks, guestSenderKey(), false, serial);
    SessionPtr session = ChatSession::create(m_env.receivedFilesDirectory(), std::move(callbacks), false, m_timings.session);
    session->setAcceptsFiles(true); // the guest trusts its host
    // Stored before the start, because isCurrentSession drops reports while there is no host
    // session.
    m_hostSession = session;
    session->start(invite.host, port);
}

void RoomStore::installGuestCallbacks(SessionCallbacks &cb, quint64 serial, const std::optional<QByteArray> &key)
{
    // Reports of an earlier join are dropped.
    const auto report = [self = QPointer<RoomStore>(this), serial](auto work) {
        onMainThread(self, [serial, work = std::move(work)](RoomStore &store) {
            if (store.isCurrentSession(guestSenderKey(), serial))
                work(store);
        });
    };
    cb.onConnected = [report] { report([](RoomStore &s) { s.guestConnected(); }); };
    cb.onRoomHello = [report, key](const RoomHello &hello) {
        report([=](RoomStore &s) { s.answerChallenge(hello, key); });
    };
    cb.onRoomRoster = [report](RoomRoster roster) {
        // Cleaned before the list replaces the one shown; the ids must keep a form in which this
        // machine can find its own entry.
        for (RoomParticipant &p : roster.participants) {
            p.id = NameCleaning::participantId(p.id);
            p.name = peerName(p.name);
            p.platform = NameCleaning::platform(p.platform);
        }
        report([=](RoomStore &s) {
            s.setRoomId(roster.roomId);
            s.setParticipants(roster.participants);
            s.releaseHeldSends(); // a host sends its roster to admitted peers only
        });
    };
    // A host that introduces itself as a plain peer never asks for a proof, so it sends no roster.
    cb.onPeerHello = [report](const QString &) { report([](RoomStore &s) { s.releaseHeldSends(); }); };
    cb.onRoomText = [report](RoomText record) {
        record.senderName = peerName(record.senderName);
        report([=](RoomStore &s) { s.appendRoomText(record); });
    };
    cb.onRoomFileMeta = [report](const RoomFileMeta &meta) {
        const HostAdmission::Sender sender{meta.senderId, peerName(meta.senderName)};
        // The sender's record comes just before its file, so it is held here until
        // incomingFileStarted picks it up.
        report([=](RoomStore &s) { s.m_guestPendingSender = sender; });
    };
    cb.onText = [report](const QString &text) {
        report([=](RoomStore &s) { s.appendMessage(text, RoomMessage::Kind::text); });
    };
    cb.onRoomBye = [report](RoomBye bye) {
        bye.displayName = peerName(bye.displayName);
        report([=](RoomStore &s) { s.handleHostBye(bye); });
    };
    cb.onDisconnected = [report](const QString &reason) {
        report([=](RoomStore &s) { s.handleHostDisconnect(reason); });
    };
}

void RoomStore::guestConnected()
{
    // The introduction goes first: what the user sends the moment the room opens may follow it at once.
    if (m_hostSession) {
        RoomHello hello;
        hello.roomId = m_roomId;
        hello.participantId = m_localId;
        hello.displayName = displayName();
        hello.platform = QStringLiteral("macos");
        hello.isHost = false;
        m_hostSession->send(hello);
    }
    setState(State::joined);
    beginSleepInhibitor();
}

// While holding, sends are queued and not passed on. A host in this code ignores texts from a peer
// that has not yet proved itself and does not take its files, so anything sent earlier would be
// lost.
void RoomStore::sendToHost(std::function<void(ChatSession &)> send, HeldSend::Kind kind)
{
    if (!m_hostSession)
        return;
    if (m_guestHolding)
        m_guestHeld.push_back(HeldSend{std::move(send), kind});
    else
        send(*m_hostSession);
}

void RoomStore::releaseHeldSends()
{
    if (!m_guestHolding)
        return;
    // Cleared before the loop, or sendToHost would put each item back into the queue. The queue is
    // emptied first as well, and the order of sending is kept.
    m_guestHolding = false;
    for (const HeldSend &held : std::exchange(m_guestHeld, {}))
        sendToHost(held.send, held.kind);
}

void RoomStore::dropHeldSends()
{
    const auto held = std::exchange(m_guestHeld, {});
    const auto texts = std::count_if(held.begin(), held.end(),
                                     [](const HeldSend &h) { return h.kind == HeldSend::text; });
    // Held files fail with the room's end; texts already show in the conversation, so say they never left.
    if (texts == 1)
        appendMessage(QStringLiteral("1 message wasn\u2019t sent"), RoomMessage::Kind::system);
    else if (texts > 1)
        appendMessage(QStringLiteral("%1 messages weren\u2019t sent").arg(texts), RoomMessage::Kind::system);
}

void RoomStore::answerChallenge(const RoomHello &hello, const std::optional<QByteArray> &key)
{
    // Without a key from the invite no proof can be made, so the challenge stays unanswered.
    if (hello.challenge && key && m_hostSession) {
        RoomAuth auth;
        auth.roomId = hello.roomId;
        auth.proof = roomAuthProof(*key, hello.roomId, *hello.challenge);
        m_hostSession->send(auth);
    }
    // A join by address may know no room id; the hello supplies it. An id from an invite is not
    // replaced here.
    if (m_roomId.isEmpty())
        setRoomId(hello.roomId);
    // A host that asks for no proof admits no one by it and may never send a roster.
    if (!hello.challenge)
        releaseHeldSends();
}

void RoomStore::handleHostBye(const RoomBye &bye)
{
    const QString base = bye.displayName
                         + (bye.closingRoom ? QStringLiteral(" closed the room") : QStringLiteral(" left the room"));
    appendMessage(bye.reason ? base + QStringLiteral(" \u2014 ") + *bye.reason : base, RoomMessage::Kind::system);
    if (!bye.closingRoom)
        return; // the host left but the room goes on: a later end of the connection is a lost room
    // The connection ends soon after a goodbye; this keeps that end from being shown as a lost
    // room.
    m_didHearGoodbye = true;
    dropHeldSends();
    // Both this and the held sends are settled before reset, which empties the ledger and the
    // queue.
    settleSessionFiles(guestSenderKey(), base);
    if (m_hostSession)
        m_hostSession->close();
    reset();
    setState(State::failed, base);
}

void RoomStore::handleHostDisconnect(const QString &reason)
{
    if (m_didHearGoodbye)
        return;
    dropHeldSends(); // its files are settled here with the others
    settleSessionFiles(guestSenderKey(), reason);
    // There is no reset here: the participants and the room id stay until the next open or join
    // begins with its teardown.
    setState(State::failed, QStringLiteral("Lost the room \u2014 ") + reason);
}

// ---- files ----

void RoomStore::installFileCallbacks(SessionCallbacks &cb, const QUuid &key, bool relay, quint64 serial)
{
    const QPointer<RoomStore> self(this);
    const auto report = [self, key, serial](auto work) {
        onMainThread(self, [key, serial, work = std::move(work)](RoomStore &store) {
            if (store.isCurrentSession(key, serial))
                work(store);
        });
    };
    cb.onIncomingFileStart = [report, key](const QString &name, qint64 size) {
        // The session needs an id at once, so it is made on the network thread and returned, while
        // the entry follows on the main thread. Later reports with this id queue behind the start
        // and find the entry.
        const QUuid id = QUuid::createUuid();
        report([=](RoomStore &s) { s.incomingFileStarted(id, name, size, key); });
        return id;
    };
    cb.onIncomingFileProgress = [report](const QUuid &id, qint64 received) {
        report([=](RoomStore &s) { s.updateFileProgress(id, received); });
    };
    cb.onIncomingFileComplete = [report, key, relay](const QUuid &id, const QString &path) {
        report([=](RoomStore &s) {
            // The file stops counting as incoming before it is marked complete. Otherwise a
            // disconnect right after would settle it once more, as failed.
            s.m_files.takeIncoming(key);
            s.completeReceivedFile(id, path);
            // Passed on only after the whole file has arrived, read from the received copy.
            if (relay)
                s.relayReceivedFile(key, path);
        });
    };
    cb.onOutgoingFileProgress = [report](const QUuid &id, qint64 sent) {
        report([=](RoomStore &s) {
            // One entry may stand for sends to several peers, so the ledger decides whether this
            // peer's figure may be shown.
            if (s.m_files.takeProgress(id, sent))
                s.updateFileProgress(id, sent);
        });
    };
    cb.onOutgoingFileComplete = [report, key](const QUuid &id) {
        report([=](RoomStore &s) {
            const auto finish = s.m_files.finishTarget(id, key);
            // While other targets still owe their part, the entry stays in transfer. An id the
            // ledger does not count may have no entry at all, and then the call changes nothing.
            if (finish == RoomFileLedger::Finish::last || finish == RoomFileLedger::Finish::notCounted)
                s.completeFileMessage(id, std::nullopt);
        });
    };
    // Failures are never dropped: they settle the entry even after the session left the tables.
    cb.onFileFailed = [self, key](const QUuid &id, const QString &message) {
        onMainThread(self, [=](RoomStore &s) { s.fileFailedReport(key, id, message); });
    };
}

void RoomStore::handlePeerFileMeta(const QUuid &peer)
{
    if (!m_peers.isVerified(peer))
        return;
    // The record's own sender fields are not used. The author is whoever the host lists for this
    // connection, kept until the file starts.
    m_peers.setPendingSender(peer, senderOf(peer));
}

void RoomStore::sendFiles(const QStringList &paths)
{
    if (!roomIsLive())
        return;
    // Fixed once for all paths: unproven peers are left out, and a peer admitted later does not
    // get these files.
    QList<std::pair<QUuid, SessionPtr>> targets;
    if (m_isHost)
        targets = m_peers.verifiedSessions();
    else if (m_hostSession)
        targets.append({guestSenderKey(), m_hostSession});

    for (const QString &path : paths) {
        const QUuid id = QUuid::createUuid();
        const QString name = QFileInfo(path).fileName();
        const qint64 size = fileSize(path);
        RoomMessage m;
        m.id = id;
        m.isOutgoing = true;
        m.timestamp = QDateTime::currentDateTime();
        m.kind = RoomMessage::Kind::file;
        m.fileName = name;
        m.size = size;
        m.localPath = path;
        // Added before any check or send, so that a failure or completion finds an entry to
        // change.
        m_messages.append(m);
        // A folder, a device or a missing file has no end to stream: it is said to fail, as a file
        // that cannot be opened, instead of vanishing or being counted as sent.
        if (!QFileInfo(path).isFile()) {
            markFileFailed(id, QStringLiteral("Cannot open ") + name);
            continue;
        }

        RoomFileMeta meta;
        meta.roomId = m_roomId;
        meta.fileId = upperUuid(id);
        meta.senderId = m_localId;
        meta.senderName = displayName();
        meta.name = name;
        meta.size = size;
        // A host alone in its room has nobody to send to, so the file counts as done at once.
        if (targets.isEmpty()) {
            completeFileMessage(id, path);
            continue;
        }
        QSet<QUuid> keys;
        for (const auto &[key, session] : targets)
            keys.insert(key);
        // The ledger knows all targets before the first send, so a quick failure is counted
        // against the right set.
        m_files.addOutgoing(id, keys);
        // The description goes directly before the file, as the receiver applies it to the next
        // file that starts. Everything is captured by copy, since a guest may have to hold this
        // until the roster comes.
        const auto send = [meta, path, id, name, size](ChatSession &session) {
            session.send(meta);
            session.sendFile(path, id, name, size);
        };
        if (m_isHost) {
            for (const auto &[key, session] : targets)
                send(*session);
        } else {
            sendToHost(send, HeldSend::file);
        }
    }
}

qint64 RoomStore::fileSize(const QString &path)
{
    const QFileInfo info(path);
    // A path that does not exist counts as 0 bytes.
    return info.exists() ? info.size() : 0;
}

void RoomStore::incomingFileStarted(const QUuid &id, const QString &name, qint64 size, const QUuid &key)
{
    std::optional<HostAdmission::Sender> sender;
    if (m_isHost) {
        if (!m_peers.isVerified(key))
            return;
        // Taken, not just read: a following file without a description of its own must not inherit
        // this author.
        sender = m_peers.takePendingSender(key);
    } else {
        sender = std::exchange(m_guestPendingSender, std::nullopt);
    }
    RoomMessage m;
    m.id = id;
    m.timestamp = QDateTime::currentDateTime();
    m.kind = RoomMessage::Kind::file;
    m.fileName = name;
    m.size = size;
    if (sender) {
        m.senderId = sender->id;
        m.senderName = sender->name;
    }
    m_messages.append(m);
    // Links the file to its session, so that if the connection ends the entry can be marked
    // failed.
    m_files.startIncoming(key, id);
}

void RoomStore::changeMessage(const QUuid &id, const std::function<bool(RoomMessage &)> &change)
{
    const int row = m_messages.indexOf(id);
    if (row < 0)
        return;
    // Changes a copy and hands it to update, which compares old with new, corrects the byte count
    // and decides whether to signal. An id whose entry was trimmed, or which belongs to a text,
    // changes nothing.
    RoomMessage m = m_messages.list().at(row);
    if (m.kind != RoomMessage::Kind::file || !change(m))
        return;
    m_messages.update(row, m);
}

void RoomStore::updateFileProgress(const QUuid &id, qint64 bytes)
{
    changeMessage(id, [bytes](RoomMessage &m) {
        m.transferred = bytes;
        m.fileState = RoomMessage::FileState::transferring;
        return true;
    });
}

void RoomStore::completeFileMessage(const QUuid &id, const std::optional<QString> &path)
{
    changeMessage(id, [&path](RoomMessage &m) {
        m.transferred = m.size;
        m.fileState = RoomMessage::FileState::completed;
        // Without a path the entry keeps the one it has, which for a sent file is the file the
        // user picked.
        if (path)
            m.localPath = path;
        return true;
    });
}

void RoomStore::completeReceivedFile(const QUuid &id, const QString &path)
{
    // The bytes that arrived, whatever the start announced.
    const qint64 written = fileSize(path);
    // If 500 bytes were announced and 480 are on disk, both figures become 480, so the entry does
    // not look unfinished.
    changeMessage(id, [&](RoomMessage &m) {
        m.size = written;
        m.transferred = written;
        m.fileState = RoomMessage::FileState::completed;
        m.localPath = path;
        return true;
    });
}

void RoomStore::markFileFailed(const QUuid &id, const QString &reason)
{
    const int row = m_messages.indexOf(id);
    // Checked before the change, so that an id without a file entry does not leave a failure line
    // with an empty name.
    if (row < 0 || m_messages.list().at(row).kind != RoomMessage::Kind::file)
        return;
    QString name;
    changeMessage(id, [&name](RoomMessage &m) {
        m.fileState = RoomMessage::FileState::failed;
        name = m.fileName;
        return true;
    });
    appendMessage(name + QStringLiteral(" failed \u2014 ") + reason, RoomMessage::Kind::system);
}

void RoomStore::fileFailedReport(const QUuid &key, const QUuid &id, const QString &reason)
{
    // Looks at sent files first, then at the file coming in, then at an entry no ledger knows. One
    // failed target marks the whole entry as failed, even if other peers are still receiving.
    switch (m_files.finishTarget(id, key)) {
    case RoomFileLedger::Finish::repeated:
        return; // this target was settled already
    case RoomFileLedger::Finish::othersOwe:
    case RoomFileLedger::Finish::last:
        markFileFailed(id, reason);
        return;
    case RoomFileLedger::Finish::notCounted:
        break;
    }
    // Forgetting the file here keeps a later end of the session from failing it a second time.
    if (m_files.isIncoming(key, id)) {
        m_files.takeIncoming(key);
        markFileFailed(id, reason);
        return;
    }
    // A late report for an entry nothing settled (for instance after the room was reset).
    const int row = m_messages.indexOf(id);
    if (row >= 0 && m_messages.list().at(row).kind == RoomMessage::Kind::file
        && m_messages.list().at(row).fileState == RoomMessage::FileState::transferring)
        markFileFailed(id, reason);
}

void RoomStore::settleSessionFiles(const QUuid &key, const QString &reason)
{
    // Files still owed to this session fail first, then the one it was sending, if there is one.
    for (const QUuid &id : m_files.settleTarget(key))
        markFileFailed(id, reason);
    if (const auto incoming = m_files.takeIncoming(key))
        markFileFailed(*incoming, reason);
}

void RoomStore::settleRoomFiles(const QString &reason)
{
    // The sessions go with the room, and their reports with them: nothing else would settle these entries.
    QList<QUuid> open;
    // The ids are collected first, because marking a file as failed appends a line to this same
    // list and may trim it.
    for (const RoomMessage &m : m_messages.list()) {
        if (m.kind == RoomMessage::Kind::file && m.fileState == RoomMessage::FileState::transferring)
            open.append(m.id);
    }
    for (const QUuid &id : std::as_const(open))
        markFileFailed(id, reason);
}

void RoomStore::relayReceivedFile(const QUuid &author, const QString &path)
{
    if (!m_peers.isVerified(author))
        return;
    QList<SessionPtr> targets;
    m_peers.forEachVerified([&](const QUuid &key, const HostAdmission::Peer &peer) {
        // The author has the file already.
        if (key != author)
            targets.append(peer.session);
    });
    if (targets.isEmpty())
        return;
    const HostAdmission::Sender sender = senderOf(author);
    RoomFileMeta meta;
    meta.roomId = m_roomId;
    meta.fileId = upperUuid(QUuid::createUuid());
    meta.senderId = sender.id;
    meta.senderName = sender.name;
    // Name and size are those of the saved file, not of the sender's announcement, so they
    // describe the bytes that really go out.
    meta.name = QFileInfo(path).fileName();
    meta.size = fileSize(path);
    for (const SessionPtr &session : std::as_const(targets)) {
        session->send(meta);
        // The fresh id belongs to no entry in the conversation, so progress, completion or failure
        // of a relayed copy does not touch the entry of the received file.
        session->sendFile(path, QUuid::createUuid(), meta.name, meta.size);
    }
}
