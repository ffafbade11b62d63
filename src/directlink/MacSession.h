/*
 * Gathers what one admitted device needs: the pairing service, both transfer models, the
 * connection and its router, and the running tasks. Observers read link() and transfers() and
 * refresh on the two signals; setLink and setTransfers store a value and signal only when it
 * differs. The models are held by shared_ptr, so they may outlive the session, while its tasks are
 * asked to stop and its subscriptions are cut when it goes.
 */
#pragma once

#include "directlink/AsyncConnection.h"
#include "directlink/DuplexRouter.h"
#include "directlink/MacLinkService.h"
#include "directlink/TaskHandle.h"
#include "directlink/TransferModels.h"
#include "directlink/TransferState.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>

#include <memory>
#include <optional>

namespace directlink {

// One line of the transfer list.
struct TransferRow
{
    enum class Direction { sending, receiving };

    QString id;
    QString name;
    ZovadFileKind kind = ZovadFileKind::other;
    Direction direction = Direction::sending;
    qint64 sizeBytes = 0;
    qint64 bytesTransferred = 0;
    TransferState state = TransferState::created;
    // Unset and empty differ here: going from nullopt to "" makes the rows unequal and signals a
    // change.
    std::optional<QString> speedLabel;
    std::optional<QString> etaLabel;
    std::optional<QString> error;

    bool operator==(const TransferRow &) const = default;
};

// Lets Direction be a QHash key, as in lastTerminalCheck. ::qHash is written in full because this
// overload hides the global ones inside the namespace.
inline size_t qHash(TransferRow::Direction direction, size_t seed = 0) { return ::qHash(int(direction), seed); }

// Ties an admitted device's connection, its router and both transfer sides together.
class MacSession : public QObject
{
    Q_OBJECT
public:
    struct Link
    {
        enum class Case { connected, disconnected, waitingForDevice };

        static Link connected(const QString &peer) { return {Case::connected, peer}; }
        static Link disconnected(const QString &reason) { return {Case::disconnected, reason}; }
        static Link waitingForDevice() { return {Case::waitingForDevice, {}}; }

        Case kind = Case::waitingForDevice;
        QString text; // connected: the peer; disconnected: the reason

        bool operator==(const Link &) const = default;
    };

    MacSession(std::shared_ptr<MacLinkService> pairing, std::shared_ptr<ZovadTransferReceiver> receiver,
               std::shared_ptr<ZovadTransferSender> sender, QObject *parent = nullptr);
    // Cancels both tasks, stops the router (which closes its connection) and ends every subscription.
    ~MacSession() override;

    const Link &link() const { return m_link; }
    const QList<TransferRow> &transfers() const { return m_transfers; }
    void setLink(const Link &link);
    void setTransfers(const QList<TransferRow> &transfers);

    std::shared_ptr<MacLinkService> pairing;
    std::shared_ptr<ZovadTransferReceiver> receiver;
    std::shared_ptr<ZovadTransferSender> sender;
    std::shared_ptr<AsyncConnection> channel;
    std::shared_ptr<DuplexRouter> router;
    // Replacing a handle does not stop the old task; cancel it first.
    std::optional<TaskHandle> receiveTask;
    std::optional<TaskHandle> sendTask;
    // The destructor cuts what is listed here, so a subscription made for this session belongs in
    // it.
    QList<QMetaObject::Connection> bag;
    std::optional<QMetaObject::Connection> acceptWatcher;
    std::optional<QString> lastReceivingName;
    std::optional<QString> lastSendingName;
    // One entry per direction. value() on a missing key gives the zero state, so use contains() to
    // tell absence.
    QHash<TransferRow::Direction, TransferState> lastTerminalCheck;

Q_SIGNALS:
    void linkChanged();
    void transfersChanged();

private:
    Link m_link = Link::waitingForDevice();
    QList<TransferRow> m_transfers;
};

} // namespace directlink
