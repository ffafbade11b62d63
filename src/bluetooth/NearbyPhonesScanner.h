#pragma once

#include "bluetooth/PhoneCentral.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class NearbyPhonesScanner;

// The phones nearby, in first-discovery order, with each one's invite state. Rows change in place.
class NearbyPhonesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, RssiRole, InviteStateRole, InviteMessageRole };
    Q_ENUM(Role)

    explicit NearbyPhonesModel(NearbyPhonesScanner *scanner);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    friend class NearbyPhonesScanner;
    NearbyPhonesScanner *m_scanner;
};

// This machine as a Bluetooth LE central: lists phones that advertise the companion app's invite service and
// writes the room invite to the one the user picks. Main thread only.
class NearbyPhonesScanner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(BluetoothStatus bluetooth READ bluetooth NOTIFY bluetoothChanged)
    Q_PROPERTY(NearbyPhonesModel *phones READ phonesModel CONSTANT)
    Q_PROPERTY(int phoneCount READ phoneCount NOTIFY phonesChanged)

public:
    enum class BluetoothStatus { starting, on, off, unauthorized, unsupported };
    Q_ENUM(BluetoothStatus)

    struct Phone
    {
        QString id;
        QString name;
        qint64 rssi = 0;
        qint64 lastSeen = 0; // ms on the scanner's monotonic clock
        bool operator==(const Phone &) const = default;
    };

    struct InviteState
    {
        enum class Kind { failed, sending, sent };
        Kind kind = Kind::sending;
        QString message; // failed only
        bool operator==(const InviteState &) const = default;
    };

    struct Timing
    {
        std::chrono::milliseconds pruneInterval{2000};
        std::chrono::milliseconds expiry{8000};
        std::chrono::milliseconds inviteTimeout{20000};
        std::chrono::milliseconds sentLinger{60000};
    };

    // `makeCentral` creates the Bluetooth central at the first start.
    explicit NearbyPhonesScanner(std::function<std::unique_ptr<PhoneCentral>()> makeCentral, QObject *parent = nullptr);
    NearbyPhonesScanner(std::function<std::unique_ptr<PhoneCentral>()> makeCentral, const Timing &timing,
                        QObject *parent = nullptr);
    ~NearbyPhonesScanner() override;

    // The most phones listed at once: a crowd of advertisers (or one radio rotating random addresses) keeps the
    // strongest. The radar draws six, so this leaves room for phones to come and go.
    static constexpr int maxPhones = 32;

    BluetoothStatus bluetooth() const { return m_bluetooth; }
    const QList<Phone> &phones() const { return m_phones; }
    const QHash<QString, InviteState> &invites() const { return m_invites; }
    NearbyPhonesModel *phonesModel() { return &m_model; }
    int phoneCount() const { return int(m_phones.size()); }
    // How many phones it can still reach for an invite (for tests): the listed ones and those being invited.
    int peripheralCount() const { return int(m_peripherals.size()); }

    Q_INVOKABLE void startScanning();
    Q_INVOKABLE void stopScanning();
    // Writes the room invite `code` with this machine's display name `name` to the phone with `phoneId`.
    Q_INVOKABLE void invite(const QString &phoneId, const QString &code, const QString &name);

    static QString inviteServiceUUID();
    static QString inviteCharacteristicUUID();
    // The invite message: {"t":"macinvite","v":1,"name":...,"code":...}.
    static QByteArray inviteMessage(const QString &code, const QString &name);
    static const Timing &defaultTiming();

signals:
    void bluetoothChanged();
    void phonesChanged();
    void invitesChanged();

private:
    friend class NearbyPhonesModel;

    void scanIfReady();
    void handleManagerState();
    void handleDiscovery(const QString &id, const QString &localName, const QString &peripheralName, qint64 rssi);
    void removeStalePhones();
    void handleLost(const QString &id);
    void removePhoneAt(int row);
    // Forgets the phone's peripheral unless it is still listed or being invited.
    void forgetPeripheral(const QString &id);
    bool isSending(const QString &id) const;
    void startInviteTimeout(const QString &id, std::chrono::milliseconds duration, const QString &message);
    void handleConnected(const QString &id);
    void handleServiceDiscovered(const QString &id, bool found);
    void beginInviteWrites(const QString &id, bool haveCharacteristic);
    void handleChunkWritten(const QString &id, bool ok);
    void writeNextChunk(const QString &id);
    void handleConnectionLost(const QString &id);
    void finishInvite(const QString &id, const InviteState &state);
    void setInvite(const QString &id, const std::optional<InviteState> &state);
    void setBluetooth(BluetoothStatus status);
    void clearPhones();
    int rowOf(const QString &id) const;
    qint64 now() const { return m_clock.elapsed(); }

    std::function<std::unique_ptr<PhoneCentral>()> m_makeCentral;
    Timing m_timing;
    NearbyPhonesModel m_model;
    QList<Phone> m_phones;
    QHash<QString, InviteState> m_invites;
    BluetoothStatus m_bluetooth = BluetoothStatus::starting;
    std::unique_ptr<PhoneCentral> m_central;
    // Where an invite under way stands; a report for any other step (or for an invite that has ended) is stale.
    enum class InviteStep { connecting, findingService, findingCharacteristic, writing };
    struct Sending
    {
        InviteStep step = InviteStep::connecting;
        QList<QByteArray> pending; // the whole message, then the chunks still to write
    };
    // The invite under way to `id` when it is at `step`, else null.
    Sending *sendingAt(const QString &id, InviteStep step);

    QHash<QString, bool> m_peripherals; // the phones listed or being invited
    QHash<QString, Sending> m_pending; // exactly the phones whose invite is `sending`
    QHash<QString, QPointer<QTimer>> m_timeouts;
    QHash<QString, QPointer<QTimer>> m_sentLingers; // clears a phone's sent mark after its time
    QPointer<QTimer> m_prune;
    bool m_wantsScan = false;
    QElapsedTimer m_clock;
};
