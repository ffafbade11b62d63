#include "directlink/MacSession.h"

namespace directlink {

MacSession::MacSession(std::shared_ptr<MacLinkService> pairing, std::shared_ptr<ZovadTransferReceiver> receiver,
                       std::shared_ptr<ZovadTransferSender> sender, QObject *parent)
    : QObject(parent), pairing(std::move(pairing)), receiver(std::move(receiver)), sender(std::move(sender))
{
}

MacSession::~MacSession()
{
    // Nothing may keep running for a session that is gone: its tasks would act on a dead model and its
    // router would hold the connection open with no one reading.
    if (receiveTask)
        receiveTask->cancel();
    if (sendTask)
        sendTask->cancel();
    if (router)
        router->stop();
    for (const QMetaObject::Connection &subscription : std::as_const(bag))
        QObject::disconnect(subscription);
    if (acceptWatcher)
        QObject::disconnect(*acceptWatcher);
}

void MacSession::setLink(const Link &link)
{
    if (m_link == link)
        return;
    m_link = link;
    Q_EMIT linkChanged();
}

void MacSession::setTransfers(const QList<TransferRow> &transfers)
{
    if (m_transfers == transfers)
        return;
    m_transfers = transfers;
    Q_EMIT transfersChanged();
}

} // namespace directlink
