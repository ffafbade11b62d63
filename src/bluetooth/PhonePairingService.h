#pragma once

#include "bluetooth/PairingPeripheral.h"
#include "bluetooth/PairingRoom.h"
#include "bluetooth/PhonePairingProtocol.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppAttention;
class MacWiFiJoiner;
class WiFiStatus;
class PairingJoinTask;

// This machine's Bluetooth LE peripheral for pairing phones: publishes the pairing service, turns the phones'
// writes into messages, runs the pairing (hello, proofs, the code, the user's decision, the sealed details, the
// phone's hotspot) and publishes its phase for the pairing sheet. Main thread only.
class PhonePairingService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PhaseKind phase READ phaseKind NOTIFY phaseChanged)
    Q_PROPERTY(QString phone READ phasePhone NOTIFY phaseChanged)
    Q_PROPERTY(QString code READ phaseCode NOTIFY phaseChanged)
    Q_PROPERTY(QString ssid READ phaseSsid NOTIFY phaseChanged)
    Q_PROPERTY(QString password READ phasePassword NOTIFY phaseChanged)
    Q_PROPERTY(QString message READ phaseMessage NOTIFY phaseChanged)
    Q_PROPERTY(BluetoothStatus bluetooth READ bluetooth NOTIFY bluetoothChanged)

public:
    enum class PhaseKind { awaitingApproval, joiningHotspot, manualJoin, waitingForPhone, connected, failed, idle };
    Q_ENUM(PhaseKind)
    enum class BluetoothStatus { starting, advertising, off, unauthorized, unsupported };
    Q_ENUM(BluetoothStatus)

    struct Phase
    {
        PhaseKind kind = PhaseKind::idle;
        QString phone;
        QString code;
        QString ssid;
        QString password;
        QString message;

        static Phase idle() { return {}; }
        static Phase awaitingApproval(const QString &phone, const QString &code)
        {
            return {PhaseKind::awaitingApproval, phone, code, {}, {}, {}};
        }
        static Phase joiningHotspot(const QString &phone, const QString &ssid)
        {
            return {PhaseKind::joiningHotspot, phone, {}, ssid, {}, {}};
        }
        static Phase manualJoin(const QString &phone, const QString &ssid, const QString &password)
        {
            return {PhaseKind::manualJoin, phone, {}, ssid, password, {}};
        }
        static Phase waitingForPhone(const QString &phone) { return {PhaseKind::waitingForPhone, phone, {}, {}, {}, {}}; }
        static Phase connected(const QString &phone) { return {PhaseKind::connected, phone, {}, {}, {}, {}}; }
        static Phase failed(const QString &phone, const QString &message)
        {
            return {PhaseKind::failed, phone, {}, {}, {}, message};
        }
        bool operator==(const Phase &) const = default;
    };

    // How long each step may take; tests shorten them.
    struct Timing
    {
        std::chrono::milliseconds hello{20000};
        std::chrono::milliseconds approval{85000};
        std::chrono::milliseconds acceptIos{300000};
        std::chrono::milliseconds acceptOther{90000};
        std::chrono::milliseconds joined{45000};
        std::chrono::milliseconds connectedLinger{1200};
        std::chrono::milliseconds manualJoinPoll{1000};
        int manualJoinPolls = 180;
    };

    struct Dependencies
    {
        // Creates the Bluetooth peripheral at the first attach.
        std::function<std::unique_ptr<PairingPeripheral>()> makePeripheral;
        MacWiFiJoiner *joiner = nullptr;
        const WiFiStatus *wifi = nullptr;
        AppAttention *attention = nullptr;
        // This machine's display name; "This Mac" when none is given.
        std::function<QString()> displayName;
        // The companion-app key of the proofs; the build's key when empty.
        QByteArray appKey;
        Timing timing;
    };

    explicit PhonePairingService(Dependencies dependencies, QObject *parent = nullptr);
    ~PhonePairingService() override;

    const Phase &phase() const { return m_phase; }
    PhaseKind phaseKind() const { return m_phase.kind; }
    QString phasePhone() const { return m_phase.phone; }
    QString phaseCode() const { return m_phase.code; }
    QString phaseSsid() const { return m_phase.ssid; }
    QString phasePassword() const { return m_phase.password; }
    QString phaseMessage() const { return m_phase.message; }
    BluetoothStatus bluetooth() const { return m_bluetooth; }
    PairingPeripheral *peripheral() const { return m_manager.get(); }

    // Remembers the room (replacing an earlier one) and creates the peripheral the first time.
    void attach(PairingRoom *room);

    Q_INVOKABLE void accept();
    Q_INVOKABLE void reject();
    Q_INVOKABLE void dismiss();
    // The room gained a participant.
    Q_INVOKABLE void markConnected();
    // The application quits: the pairing ends as dismissing it does (a phone waiting for approval is told
    // no), and from then on every hello is declined.
    void windDown();

    // The QR proof a phone that scanned this room's invite sends.
    static QByteArray expectedQRProof(const QByteArray &roomKey, const QByteArray &phoneKey);

    static const Timing &defaultTiming();

signals:
    void phaseChanged();
    void bluetoothChanged();

private:
    struct OutgoingChunk
    {
        QByteArray chunk;
        QString central;
    };

    void handleManagerState();
    void handlePublicationLost();
    void publishService();
    void handleWriteRequests(const QList<PairingWrite> &requests);
    void flushOutbox();
    void handleMessage(const QByteArray &bytes, const QString &writer);
    void handleUnsubscribe(const QString &central);
    void handleHello(const PhonePairingProtocol::Message &message, const QString &writer);
    void handleAuth(const PhonePairingProtocol::Message &message);
    void handleWhere();
    void handleCancel();
    void handleWifi(const PhonePairingProtocol::Message &message);
    QByteArray connectionDetails(const PairingRoom &room) const;
    void startJoinTask(const QString &phone, const QString &ssid, const QString &password);
    void startJoinedTimeout(const QString &phone);
    void startTimeout(std::chrono::milliseconds duration, const std::optional<Phase> &failure);
    void timeoutExpired();
    void reset();
    void cancelTimeout();
    void cancelJoinTask();
    void setPhase(const Phase &phase);
    void setBluetooth(BluetoothStatus status);

    void sendTo(const QString &central, const QString &type, const QJsonObject &fields = {});
    void sendToCurrent(const QString &type, const QJsonObject &fields = {});
    QString displayName() const;
    QByteArray appKey() const;

    void announceJoin(const QString &address, const PhonePairingProtocol::Session &session);

    Dependencies m_deps;
    Phase m_phase;
    BluetoothStatus m_bluetooth = BluetoothStatus::starting;
    QPointer<PairingRoom> m_room;
    std::unique_ptr<PairingPeripheral> m_manager;
    bool m_hasTx = false;
    bool m_serviceAdded = false;
    QString m_central;
    QHash<QString, PhonePairingProtocol::Reassembler> m_reassemblers;
    QList<OutgoingChunk> m_outbox;
    QString m_phoneName = QStringLiteral("Android phone");
    QString m_phonePlatform = QStringLiteral("android");
    std::optional<QByteArray> m_qrProof;
    std::optional<PhonePairingProtocol::KeyAgreement> m_ownKey;
    QByteArray m_androidPub;
    QByteArray m_salt;
    std::optional<PhonePairingProtocol::Session> m_session;
    // The one pairing timeout and the failure it shows when it expires (nothing: the pairing is only reset).
    QTimer m_timeout;
    std::optional<Phase> m_timeoutFailure;
    QPointer<PairingJoinTask> m_joinTask;
    bool m_windingDown = false;
};
