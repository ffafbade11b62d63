#pragma once

#include "room/HostAdmission.h"
#include "room/LargeFrameBudget.h"
#include "room/RelayFlow.h"
#include "room/LinkMode.h"
#include "room/RoomFileLedger.h"
#include "room/NetworkKind.h"
#include "room/RoomInvite.h"
#include "room/RoomMessage.h"
#include "room/RoomModels.h"
#include "room/RoomRecords.h"
#include "room/SessionCallbacks.h"
#include "room/SessionDurations.h"
#include "room/UnprovenConnections.h"
#include "room/ConnectionIntake.h"
#include "platform/IdleInhibitor.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatSession;
class ServiceAdvertiser;
class IdleInhibitor;
class HostNameSource;
class HotspotController;
class SecretStore;

// A local IPv4 address worth publishing, with its kind.
struct RoomAddress
{
    QString address;
    NetworkKind kind = NetworkKind::lan;
};

// The saved hotspot name and password as the store publishes them.
struct RoomHotspotDetails
{
    QString ssid;
    QString password;
    friend bool operator==(const RoomHotspotDetails &, const RoomHotspotDetails &) = default;
};

// What the store needs of the machine. Every hook has a working default; tests replace them.
struct RoomEnvironment
{
    std::function<QString()> displayName;
    std::function<std::optional<RoomAddress>(bool preferHotspot)> primaryAddress;
    std::function<QString()> receivedFilesDirectory;
    // Hotspot controls and saved details; by default this machine's hotspot and the desktop's secret service.
    std::function<bool()> isSharingOn;
    // Starts sharing; calls back with an error text on failure, nothing on success.
    std::function<void(QObject *context, std::function<void(std::optional<QString>)>)> startHotspot;
    std::function<void()> stopHotspot;
    std::function<std::optional<QString>(const QString &ssid, const QString &password)> validateHotspot;
    // Saves the details; `done` answers later, on the main thread, whether the secret store took the password.
    std::function<void(const QString &ssid, const QString &password, QObject *context,
                       std::function<void(bool stored)> done)>
        saveHotspot;
    std::function<void()> clearHotspot;
    // Loads the saved details; may answer later, on the main thread.
    std::function<void(QObject *context, std::function<void(std::optional<RoomHotspotDetails>)>)> loadHotspot;
    ServiceAdvertiser *advertiser = nullptr; // not owned; null: no DNS-SD
    IdleInhibitor *inhibitor = nullptr;       // not owned; null: no sleep inhibition
};

// Durations of the room; the defaults are the protocol's, tests shorten them.
struct RoomTimings
{
    std::chrono::milliseconds proofTimeout{12000};
    std::chrono::milliseconds bindRetryDelay{250};
    std::chrono::milliseconds addressRefreshInterval{3000};
    std::chrono::milliseconds hotspotPollInterval{250};
    int hotspotPollRounds = 20;
    int bindRetryLimit = 8;
    quint16 defaultPort = 9898;
    SessionDurations session; // every room connection's, host and guest side
};

// The room: hosting (listener, DNS-SD, invite, peers) or joining another room as a guest.
// Lives on the main thread; every published property notifies only on a real change.
class RoomStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
    Q_PROPERTY(bool isHost READ isHost NOTIFY isHostChanged)
    Q_PROPERTY(QString roomId READ roomId NOTIFY roomIdChanged)
    Q_PROPERTY(ParticipantModel *participants READ participantModel CONSTANT)
    Q_PROPERTY(bool isStandby READ isStandby NOTIFY isStandbyChanged)
    Q_PROPERTY(QVariant verifying READ verifyingValue NOTIFY verifyingChanged)
    Q_PROPERTY(bool hasHotspotCredentials READ hasHotspotCredentials NOTIFY hotspotCredentialsChanged)
    Q_PROPERTY(QString hotspotSsid READ hotspotSsid NOTIFY hotspotCredentialsChanged)
    Q_PROPERTY(QString hotspotPassword READ hotspotPassword NOTIFY hotspotCredentialsChanged)
    // Whether the secret store holds the published details: "stored", "saving" or "refused".
    Q_PROPERTY(QString hotspotStorage READ hotspotStorageName NOTIFY hotspotStorageChanged)
    Q_PROPERTY(RoomMessageModel *messages READ messageModel CONSTANT)
    Q_PROPERTY(QImage inviteQR READ inviteQR NOTIFY inviteQRChanged)
    Q_PROPERTY(bool hasInvite READ hasInvite NOTIFY inviteChanged)
    Q_PROPERTY(QString inviteCode READ inviteCodeText NOTIFY inviteChanged)
    Q_PROPERTY(QString inviteAddress READ inviteAddressText NOTIFY inviteChanged)
    // The last address check of a hosted room found no address: the invite still names one that is gone.
    Q_PROPERTY(bool addressLost READ addressLost NOTIFY addressLostChanged)
    Q_PROPERTY(QString mode READ modeName NOTIFY modeChanged)
    Q_PROPERTY(QVariant modeWarning READ modeWarningValue NOTIFY modeWarningChanged)
    Q_PROPERTY(QString networkKind READ networkKindName NOTIFY networkKindChanged)
    Q_PROPERTY(bool roomIsLive READ roomIsLive NOTIFY roomIsLiveChanged)
    Q_PROPERTY(int otherCount READ otherCount NOTIFY othersChanged)

public:
    enum class State { failed, idle, hosting, joining, joined };
    Q_ENUM(State)

    explicit RoomStore(QObject *parent = nullptr);
    RoomStore(RoomEnvironment environment, RoomTimings timings, QObject *parent = nullptr);
    ~RoomStore() override;

    // Published state.
    State state() const { return m_state; }
    QString failureMessage() const { return m_failure; }
    bool isHost() const { return m_isHost; }
    QString roomId() const { return m_roomId; }
    const QList<RoomParticipant> &participants() const { return m_participants.list(); }
    ParticipantModel *participantModel() { return &m_participants; }
    bool isStandby() const { return m_isStandby; }
    std::optional<QString> verifying() const { return m_verifying; }
    QVariant verifyingValue() const { return m_verifying ? QVariant(*m_verifying) : QVariant(); }
    std::optional<RoomHotspotDetails> hotspotCredentials() const { return m_hotspotCredentials; }
    bool hasHotspotCredentials() const { return m_hotspotCredentials.has_value(); }
    QString hotspotSsid() const { return m_hotspotCredentials ? m_hotspotCredentials->ssid : QString(); }
    QString hotspotPassword() const { return m_hotspotCredentials ? m_hotspotCredentials->password : QString(); }
    // A refused save keeps the details for this run only: the invite carries them until the app quits.
    enum class HotspotStorage { stored, saving, refused };
    HotspotStorage hotspotStorage() const { return m_hotspotStorage; }
    QString hotspotStorageName() const;
    const QList<RoomMessage> &messages() const { return m_messages.list(); }
    RoomMessageModel *messageModel() { return &m_messages; }
    QImage inviteQR() const { return m_inviteQR; }
    const std::optional<RoomInvite> &invite() const { return m_invite; }
    bool hasInvite() const { return m_invite.has_value(); }
    bool addressLost() const { return m_addressLost; }
    LinkMode mode() const { return m_mode; }
    QString modeName() const { return LinkModes::rawValue(m_mode); }
    std::optional<QString> modeWarning() const { return m_modeWarning; }
    QVariant modeWarningValue() const { return m_modeWarning ? QVariant(*m_modeWarning) : QVariant(); }
    NetworkKind networkKind() const { return m_networkKind; }
    QString networkKindName() const;

    // Plain state read by the pairing service.
    quint16 listenerPort() const { return m_listenerPort; }
    QByteArray sessionKey() const { return m_sessionKey; }
    QString serviceName() const { return m_serviceName; }
    bool bluetoothAvailable() const { return m_bluetoothAvailable; }
    void setBluetoothAvailable(bool available) { m_bluetoothAvailable = available; }
    bool holdsSleepInhibitor() const { return m_sleepToken != nullptr; }
    qint64 hostGeneration() const { return m_hostGeneration; }

    bool roomIsLive() const;
    QList<RoomParticipant> others() const;
    int otherCount() const { return int(others().size()); }

    // The invite as JSON text, and "host:port"; nothing without an invite.
    std::optional<QString> inviteCode() const;
    std::optional<QString> inviteAddress() const;
    QString inviteCodeText() const { return inviteCode().value_or(QString()); }
    QString inviteAddressText() const { return inviteAddress().value_or(QString()); }

    // The DNS-SD service name: display name, a blank, the first four characters of the room id, with the
    // display name shortened at a character boundary so the whole name fits 63 bytes of UTF-8.
    static QString makeServiceName(const QString &displayName, const QString &roomId);
    static constexpr char serviceType[] = "_tandemleaf-room._tcp";
    static constexpr char sleepReason[] = "Vuzir-Ozevo Vadi is open";

    QString displayName() const;
    // Size of the file at path; 0 when it cannot be read.
    static qint64 fileSize(const QString &path);

    // Operations.
    Q_INVOKABLE void ensureStandbyHosting(const QString &mode);
    void ensureStandbyHosting(LinkMode mode);
    void openRoom(LinkMode mode, bool standby);
    Q_INVOKABLE void openRoom(const QString &mode, bool standby);
    Q_INVOKABLE void openWithHotspot();
    Q_INVOKABLE void goLive();
    Q_INVOKABLE void saveHotspotDetails(const QString &ssid, const QString &password);
    void saveHotspotDetails(const std::optional<RoomHotspotDetails> &details);
    // The start screen's Forget: the saved details go and the invite is rebuilt without them.
    Q_INVOKABLE void forgetHotspotDetails() { saveHotspotDetails(std::nullopt); }
    Q_INVOKABLE void refreshInvite();
    Q_INVOKABLE void leave(const QString &reason = {});
    // Goodbyes normally go out after what is already queued for each peer. When the application quits they
    // go ahead of it (a file under way fails), so that they are sent within the quit's short bound.
    enum class Goodbyes { afterQueued, ahead };
    void leave(const std::optional<QString> &reason, Goodbyes goodbyes = Goodbyes::afterQueued);
    void teardown();
    // The application quits: a live room ends as leave() ends it, its goodbyes ahead of what is queued;
    // anything else (a standby room, a pending join) closes now. From then on the store opens nothing: no
    // room, listener, DNS-SD service, hotspot or join.
    void windDown();
    bool windingDown() const { return m_windingDown; }
    void join(const RoomInvite &invite);
    Q_INVOKABLE bool joinInviteCode(const QString &code);
    Q_INVOKABLE void joinAddress(const QString &host, int port);
    Q_INVOKABLE void sendText(const QString &text);
    Q_INVOKABLE void sendFiles(const QStringList &paths);

    // Test access to the listener's failure path and the invite builder.
    void publishInvite(const QString &host, NetworkKind kind);

signals:
    void stateChanged();
    void isHostChanged();
    void roomIdChanged();
    void participantsChanged();
    void isStandbyChanged();
    void verifyingChanged();
    void hotspotCredentialsChanged();
    void hotspotStorageChanged();
    void inviteQRChanged();
    void inviteChanged();
    void addressLostChanged();
    void modeChanged();
    void modeWarningChanged();
    void networkKindChanged();
    void roomIsLiveChanged();
    void othersChanged();
    void messagesChanged(); // any append or in-place change of the conversation

private:
    // Setters that notify only on change.
    void setState(State state, const QString &failure = {});
    void setIsHost(bool value);
    void setRoomId(const QString &value);
    void setParticipants(const QList<RoomParticipant> &list);
    void setIsStandby(bool value);
    void setVerifying(const std::optional<QString> &value);
    void setHotspotCredentials(const std::optional<RoomHotspotDetails> &value);
    void setHotspotStorage(HotspotStorage value);
    void setInvite(const std::optional<RoomInvite> &invite);
    void setInviteQR(const QImage &image);
    void setAddressLost(bool value);
    void setMode(LinkMode mode);
    void setModeWarning(const std::optional<QString> &value);
    void setNetworkKind(NetworkKind kind);
    void emitLiveness(bool wasLive, int othersBefore);

    // Whether taking the room down switches off the hotspot.
    enum class HotspotOnClose { stop, keep };

    void beginSleepInhibitor();
    void openRoom(LinkMode mode, bool standby, HotspotOnClose hotspot);
    void teardown(HotspotOnClose hotspot);
    void reset(HotspotOnClose hotspot = HotspotOnClose::stop);
    std::optional<RoomAddress> primaryAddress(bool preferHotspot) const;
    std::optional<InviteHotspot> hotspotForInvite() const;
    void startAddressTimer();
    void openWithHotspotPoll(qint64 generation, int round);

    // Listener (host).
    void startListener(quint16 port, qint64 generation);
    void handleListenerReady(quint16 port);
    void handleListenerFailure(qint64 generation, quint16 requestedPort, bool addressInUse, const QString &error);
    void acceptConnection(const ConnectionIntake::Arrival &arrival, qint64 generation);

    // Sessions: every report is posted to the main thread and checked against the tables.
    using SessionPtr = std::shared_ptr<ChatSession>;
    bool isCurrentSession(const QUuid &key, quint64 guestSerial) const;
    void installHostCallbacks(SessionCallbacks &callbacks, const QUuid &peer);
    void installGuestCallbacks(SessionCallbacks &callbacks, quint64 serial, const std::optional<QByteArray> &key);
    // guestSerial 0: a host's peer session, current while it is in the peer table.
    void installFileCallbacks(SessionCallbacks &callbacks, const QUuid &key, bool relay, quint64 guestSerial);

    // Admission and membership (host).
    // The hello that greets every newcomer, without its challenge.
    RoomHello hostHello() const;
    void handlePeerRoomHello(const RoomHello &hello, const QUuid &peer);
    void handlePlainHello(const QString &name, const QUuid &peer);
    void verifyPeer(const RoomAuth &auth, const QUuid &peer);
    void rejectPeer(const QUuid &peer);
    void admitPeer(const QUuid &peer);
    void removePeer(const QUuid &peer, const std::optional<QString> &line, const QString &endReason,
                    bool closeSession = true);
    void upsertParticipant(const RoomParticipant &participant);
    // A peer no longer stands for this participant id (it went, or took another id). The entry stays while
    // another verified peer is listed under the id, showing that peer; otherwise it goes. Whether it stays.
    bool releaseParticipantId(const QString &participantId);
    void broadcastRoster();

    // Conversation.
    void appendMessage(const QString &text, RoomMessage::Kind kind);
    void appendRoomText(const RoomText &record);
    void relayText(const RoomText &record, const std::optional<QUuid> &leftOut);
    void handlePeerRoomText(const QUuid &peer, const RoomText &record);
    void handlePeerText(const QUuid &peer, const QString &text);
    RoomParticipant listedParticipantOf(const QUuid &peer, bool *found) const;
    // Who a verified peer's texts and files are from; "" and "A device" when it is not listed.
    HostAdmission::Sender senderOf(const QUuid &peer) const;

    // Guest.
    void guestConnected();
    void answerChallenge(const RoomHello &hello, const std::optional<QByteArray> &key);
    void handleHostBye(const RoomBye &bye);
    void handleHostDisconnect(const QString &reason);
    // What the user sends waits while a roster can still follow (this guest has the room key and the host
    // has not introduced itself without a challenge): before its proof is accepted a host drops texts and
    // files and cuts a peer that sends large frames. On the first roster, or once none can come, it goes
    // in order.
    struct HeldSend
    {
        std::function<void(ChatSession &)> send;
        enum Kind { text, file } kind;
    };
    void sendToHost(std::function<void(ChatSession &)> send, HeldSend::Kind kind);
    void releaseHeldSends();
    // The room is lost with sends still held: their texts are said to be unsent.
    void dropHeldSends();
    static QUuid guestSenderKey();

    // Files.
    void handlePeerFileMeta(const QUuid &peer);
    void incomingFileStarted(const QUuid &id, const QString &name, qint64 size, const QUuid &key);
    void updateFileProgress(const QUuid &id, qint64 bytes);
    void completeFileMessage(const QUuid &id, const std::optional<QString> &path);
    void completeReceivedFile(const QUuid &id, const QString &path);
    void markFileFailed(const QUuid &id, const QString &reason);
    void relayReceivedFile(const QUuid &author, const QString &path);
    void fileFailedReport(const QUuid &key, const QUuid &id, const QString &reason);
    void settleSessionFiles(const QUuid &key, const QString &reason);
    // Leaving or tearing down: every file entry still moving fails with the closing reason.
    void settleRoomFiles(const QString &reason);
    QString closingReason(const std::optional<QString> &reason) const;
    void changeMessage(const QUuid &id, const std::function<bool(RoomMessage &)> &change);

    RoomEnvironment m_env;
    RoomTimings m_timings;
    const QString m_localId; // this machine's participant id
    std::unique_ptr<HostNameSource> m_hostName;
    std::unique_ptr<HotspotController> m_hotspot;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<ServiceAdvertiser> m_ownedAdvertiser;
    std::unique_ptr<IdleInhibitor> m_ownedInhibitor;

    // Published.
    State m_state = State::idle;
    QString m_failure;
    bool m_isHost = false;
    QString m_roomId;
    ParticipantModel m_participants;
    bool m_isStandby = false;
    std::optional<QString> m_verifying;
    std::optional<RoomHotspotDetails> m_hotspotCredentials;
    bool m_hotspotTouched = false; // a save or forget before the saved details arrived wins
    HotspotStorage m_hotspotStorage = HotspotStorage::stored;
    quint64 m_hotspotSaves = 0; // only the latest save's answer counts
    RoomMessageModel m_messages;
    QImage m_inviteQR;
    std::optional<RoomInvite> m_invite;
    bool m_addressLost = false;
    LinkMode m_mode = LinkMode::wifi;
    std::optional<QString> m_modeWarning;
    NetworkKind m_networkKind = NetworkKind::lan;

    // Plain.
    QByteArray m_sessionKey;
    QString m_serviceName;
    std::unique_ptr<ConnectionIntake> m_listener;
    QTimer m_addressTimer;
    qint64 m_hostGeneration = 0;
    qint64 m_bindRetries = 0;
    quint16 m_listenerPort = 9898;
    bool m_bluetoothAvailable = false;
    bool m_didHearGoodbye = false;
    bool m_windingDown = false;
    std::unique_ptr<IdleInhibitor::Token> m_sleepToken;

    HostAdmission m_peers; // the host's peers, one record each
    UnprovenConnections m_unproven;
    LargeFrameBudget m_largeFrames;
    RelayFlow m_relayFlow;
    SessionPtr m_hostSession;
    quint64 m_guestSerial = 0; // raised by every join; reports of earlier guest sessions are dropped
    std::optional<HostAdmission::Sender> m_guestPendingSender; // the host's announced author of its next file
    bool m_guestHolding = false; // a roster may still come to admit this guest
    std::vector<HeldSend> m_guestHeld; // the user's sends until then, in order
    RoomFileLedger m_files;
};
