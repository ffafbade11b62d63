/*
 * Backs the observable models of both transfer directions. Each setter compares, stores and then
 * emits, so a slot already reads the new value and repeated progress reports cause no extra
 * signals. The receiver also parks one coroutine: awaitDecision stores its Resumer in m_decision,
 * and decide takes it out and answers it through the event loop.
 */
#include "directlink/TransferModels.h"

namespace directlink {

namespace {
// OfferPayload has no operator==, so offers are compared by their JSON, which covers all seven
// fields. Two unset requests count as the same.
bool sameRequest(const std::optional<IncomingZovadRequest> &a, const std::optional<IncomingZovadRequest> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->id == b->id && a->offer.toJson() == b->offer.toJson());
}
} // namespace

ZovadTransferReceiver::ZovadTransferReceiver(std::shared_ptr<ZovadSessionRecording> coordinator, QObject *parent)
    : QObject(parent), coordinator(std::move(coordinator))
{
}

ZovadTransferReceiver::~ZovadTransferReceiver()
{
    // Without this call the dropped Resumer would raise CancelledError in the waiter instead of
    // giving it false. The waiter is resumed from the event loop, when this object may be gone, so
    // code after the await must not rely on the receiver.
    decide(false);
}

void ZovadTransferReceiver::setPendingRequest(const std::optional<IncomingZovadRequest> &request)
{
    if (sameRequest(m_pendingRequest, request))
        return;
    m_pendingRequest = request;
    Q_EMIT pendingRequestChanged();
}

void ZovadTransferReceiver::setState(TransferState state)
{
    if (detail::assign(m_state, state))
        Q_EMIT stateChanged();
}

void ZovadTransferReceiver::setBytesReceived(qint64 bytes)
{
    // For example, 4096 after 4096 stores nothing and stays silent; 8192 after it is stored and
    // signalled.
    if (detail::assign(m_bytesReceived, bytes))
        Q_EMIT bytesReceivedChanged();
}

void ZovadTransferReceiver::setTotalBytes(qint64 bytes)
{
    if (detail::assign(m_totalBytes, bytes))
        Q_EMIT totalBytesChanged();
}

void ZovadTransferReceiver::setCurrentFileName(const std::optional<QString> &name)
{
    if (detail::assign(m_currentFileName, name))
        Q_EMIT currentFileNameChanged();
}

void ZovadTransferReceiver::setCompletedFiles(qint64 count)
{
    if (detail::assign(m_completedFiles, count))
        Q_EMIT completedFilesChanged();
}

void ZovadTransferReceiver::setErrorMessage(const std::optional<QString> &message)
{
    if (detail::assign(m_errorMessage, message))
        Q_EMIT errorMessageChanged();
}

void ZovadTransferReceiver::setLastSessionId(const std::optional<QString> &id)
{
    if (detail::assign(m_lastSessionId, id))
        Q_EMIT lastSessionIdChanged();
}

void ZovadTransferReceiver::setSpeedLabel(const std::optional<QString> &label)
{
    if (detail::assign(m_speedLabel, label))
        Q_EMIT speedLabelChanged();
}

void ZovadTransferReceiver::setEtaLabel(const std::optional<QString> &label)
{
    if (detail::assign(m_etaLabel, label))
        Q_EMIT etaLabelChanged();
}

QCoro::Task<bool> ZovadTransferReceiver::awaitDecision()
{
    // One slot, one waiter: a second Resumer would overwrite the first, whose caller would then
    // get CancelledError.
    if (m_decision)
        co_return false;
    // An answer given before this point is not remembered; decide must come after the caller is
    // parked.
    co_return co_await Suspension<bool>::suspend(
        [this](Suspension<bool>::Resumer resumer) { m_decision.emplace(std::move(resumer)); });
}

void ZovadTransferReceiver::decide(bool accepted)
{
    if (!m_decision)
        return;
    // Moved out and then reset, because a moved-from Resumer still leaves the optional engaged and
    // awaitDecision would go on declining. The slot is free before the answer is posted, so a new
    // wait can begin at once.
    auto decision = std::move(*m_decision);
    m_decision.reset();
    decision.resume(accepted);
}

ZovadTransferSender::ZovadTransferSender(std::shared_ptr<ZovadSessionRecording> coordinator, QObject *parent)
    : QObject(parent), coordinator(std::move(coordinator))
{
}

void ZovadTransferSender::setState(TransferState state)
{
    if (detail::assign(m_state, state))
        Q_EMIT stateChanged();
}

void ZovadTransferSender::setBytesSent(qint64 bytes)
{
    if (detail::assign(m_bytesSent, bytes))
        Q_EMIT bytesSentChanged();
}

void ZovadTransferSender::setTotalBytes(qint64 bytes)
{
    if (detail::assign(m_totalBytes, bytes))
        Q_EMIT totalBytesChanged();
}

void ZovadTransferSender::setCurrentFileName(const std::optional<QString> &name)
{
    if (detail::assign(m_currentFileName, name))
        Q_EMIT currentFileNameChanged();
}

void ZovadTransferSender::setCompletedFiles(qint64 count)
{
    if (detail::assign(m_completedFiles, count))
        Q_EMIT completedFilesChanged();
}

void ZovadTransferSender::setErrorMessage(const std::optional<QString> &message)
{
    if (detail::assign(m_errorMessage, message))
        Q_EMIT errorMessageChanged();
}

void ZovadTransferSender::setSpeedLabel(const std::optional<QString> &label)
{
    // Passing nullopt clears the label, and clearing it again is silent.
    if (detail::assign(m_speedLabel, label))
        Q_EMIT speedLabelChanged();
}

void ZovadTransferSender::setEtaLabel(const std::optional<QString> &label)
{
    if (detail::assign(m_etaLabel, label))
        Q_EMIT etaLabelChanged();
}

} // namespace directlink
