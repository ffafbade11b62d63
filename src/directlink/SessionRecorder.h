/*
 * Defines how transfer outcomes are recorded and keeps them in a hash, one snapshot per session
 * id. The models hold the abstract interface through a shared_ptr, so the store can be exchanged
 * without changing them.
 */
#pragma once

#include "directlink/TransferState.h"

#include <QHash>
#include <QString>

#include <optional>

namespace directlink {

// Where the transfer models record what happened to their sessions.
class ZovadSessionRecording
{
public:
    virtual ~ZovadSessionRecording() = default;
    virtual void markInterrupted(const QString &sessionId, const QString &error) = 0;
    virtual void markCancelled(const QString &sessionId) = 0;
    // Stores path under key in the shared "_received" record.
    virtual void recordReceivedPath(const QString &path, const QString &key) = 0;
};

class InMemorySessionRecorder final : public ZovadSessionRecording
{
public:
    struct Snapshot
    {
        TransferState state = TransferState::created;
        qint64 bytesTransferred = 0;
        std::optional<QString> error;
        QHash<QString, QString> receivedPaths;
        bool operator==(const Snapshot &) const = default;
    };

    // Shares m_sessions with real sessions, so a loop over sessions() also meets this entry once a
    // path is recorded, and no session may use this id.
    static inline const QString receivedSessionId = QStringLiteral("_received");

    void markInterrupted(const QString &sessionId, const QString &error) override;
    void markCancelled(const QString &sessionId) override;
    void recordReceivedPath(const QString &path, const QString &key) override;

    // Refers to the live hash; copy it to keep a fixed picture.
    const QHash<QString, Snapshot> &sessions() const { return m_sessions; }

private:
    QHash<QString, Snapshot> m_sessions;
};

} // namespace directlink
