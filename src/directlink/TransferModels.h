/*
 * Models both sides of a transfer for observers. Transfer code pushes values through the setters,
 * and each value has a getter and a change signal that fires only when the stored value differs.
 * The receiver adds a yes-or-no question: a caller suspends in awaitDecision until decide answers.
 * Request and decision are separate, so setting pendingRequest neither starts nor ends a wait. The
 * recorder and the rate are public fields that the setters leave alone, so whoever changes a state
 * updates those in a step of its own.
 */
#pragma once

#include "directlink/Channel.h"
#include "directlink/LinkRecords.h"
#include "directlink/SessionRecorder.h"
#include "directlink/Suspension.h"
#include "directlink/TransferState.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace directlink {

// Pairs an offer with an id; a new id with the same offer still counts as a new request.
struct IncomingZovadRequest
{
    QString id;
    OfferPayload offer;
};

// Only data: whoever adds a sample also has to refresh bytesPerSecond, where nullopt is distinct
// from a rate of 0.
struct TransferRateMeter
{
    struct Sample
    {
        double time = 0;
        qint64 bytes = 0;
        bool operator==(const Sample &) const = default;
    };

    double windowSeconds = 0;
    QList<Sample> samples;
    std::optional<double> bytesPerSecond;
};

namespace detail {
// Stores value into field and reports whether it changed, so a change signal fires only on a real change.
template <typename T>
bool assign(T &field, const T &value)
{
    // Both arguments must have exactly type T, so a plain QString cannot be passed for an
    // optional<QString> field. A nullopt field given an empty string counts as changed.
    if (field == value)
        return false;
    field = value;
    return true;
}
} // namespace detail

// The receiving side of one transfer, as the screens would observe it.
class ZovadTransferReceiver : public QObject
{
    Q_OBJECT
public:
    explicit ZovadTransferReceiver(std::shared_ptr<ZovadSessionRecording> coordinator, QObject *parent = nullptr);
    // A decision still awaited is answered "declined", so its waiter does not hang.
    ~ZovadTransferReceiver() override;

    // Getters that return a reference show the live field; copy the value to keep it across a
    // suspension, as a setter may run in between.
    const std::optional<IncomingZovadRequest> &pendingRequest() const { return m_pendingRequest; }
    TransferState state() const { return m_state; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 totalBytes() const { return m_totalBytes; }
    const std::optional<QString> &currentFileName() const { return m_currentFileName; }
    qint64 completedFiles() const { return m_completedFiles; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &lastSessionId() const { return m_lastSessionId; }
    const std::optional<QString> &speedLabel() const { return m_speedLabel; }
    const std::optional<QString> &etaLabel() const { return m_etaLabel; }

    // Does not touch a waiting decision; clear the request and call decide separately.
    void setPendingRequest(const std::optional<IncomingZovadRequest> &request);
    void setState(TransferState state);
    void setBytesReceived(qint64 bytes);
    void setTotalBytes(qint64 bytes);
    void setCurrentFileName(const std::optional<QString> &name);
    void setCompletedFiles(qint64 count);
    void setErrorMessage(const std::optional<QString> &message);
    void setLastSessionId(const std::optional<QString> &id);
    void setSpeedLabel(const std::optional<QString> &label);
    void setEtaLabel(const std::optional<QString> &label);

    // Suspends until decide() answers; while one caller waits, another is declined at once.
    QCoro::Task<bool> awaitDecision();
    // Answers the parked caller once; with none parked, the answer is dropped. The caller goes on
    // in a later event loop turn, not inside this call.
    void decide(bool accepted);
    // False right after decide, even though the waiter may not have resumed yet.
    bool isAwaitingDecision() const { return m_decision.has_value(); }

    // Shared, so the recorder lives at least as long as this model.
    std::shared_ptr<ZovadSessionRecording> coordinator;
    TransferRateMeter rate;

Q_SIGNALS:
    void pendingRequestChanged();
    void stateChanged();
    void bytesReceivedChanged();
    void totalBytesChanged();
    void currentFileNameChanged();
    void completedFilesChanged();
    void errorMessageChanged();
    void lastSessionIdChanged();
    void speedLabelChanged();
    void etaLabelChanged();

private:
    std::optional<IncomingZovadRequest> m_pendingRequest;
    TransferState m_state = TransferState::created;
    qint64 m_bytesReceived = 0;
    qint64 m_totalBytes = 0;
    std::optional<QString> m_currentFileName;
    qint64 m_completedFiles = 0;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_lastSessionId;
    std::optional<QString> m_speedLabel;
    std::optional<QString> m_etaLabel;
    // Set while a caller is parked and unanswered; clearing it without an answer raises
    // CancelledError there.
    std::optional<Suspension<bool>::Resumer> m_decision;
};

// The sending side of one transfer.
class ZovadTransferSender : public QObject
{
    Q_OBJECT
public:
    explicit ZovadTransferSender(std::shared_ptr<ZovadSessionRecording> coordinator, QObject *parent = nullptr);

    TransferState state() const { return m_state; }
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 totalBytes() const { return m_totalBytes; }
    const std::optional<QString> &currentFileName() const { return m_currentFileName; }
    qint64 completedFiles() const { return m_completedFiles; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &speedLabel() const { return m_speedLabel; }
    const std::optional<QString> &etaLabel() const { return m_etaLabel; }

    void setState(TransferState state);
    void setBytesSent(qint64 bytes);
    void setTotalBytes(qint64 bytes);
    void setCurrentFileName(const std::optional<QString> &name);
    void setCompletedFiles(qint64 count);
    void setErrorMessage(const std::optional<QString> &message);
    void setSpeedLabel(const std::optional<QString> &label);
    void setEtaLabel(const std::optional<QString> &label);

    std::shared_ptr<ZovadSessionRecording> coordinator;
    // Released with the sender, not closed: the channel's owner decides when it ends.
    std::shared_ptr<Channel> connection;
    // Independent of state(): setState(TransferState::cancelled) leaves this false, and setting it
    // emits no signal.
    bool cancelled = false;
    TransferRateMeter rate;

Q_SIGNALS:
    void stateChanged();
    void bytesSentChanged();
    void totalBytesChanged();
    void currentFileNameChanged();
    void completedFilesChanged();
    void errorMessageChanged();
    void speedLabelChanged();
    void etaLabelChanged();

private:
    // A first setState(TransferState::created) is silent, as this is the start value.
    TransferState m_state = TransferState::created;
    qint64 m_bytesSent = 0;
    qint64 m_totalBytes = 0;
    std::optional<QString> m_currentFileName;
    qint64 m_completedFiles = 0;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_speedLabel;
    std::optional<QString> m_etaLabel;
};

} // namespace directlink
