/*
 * Rewrites a session's snapshot in memory, carrying over the parts each event does not change.
 */
#include "directlink/SessionRecorder.h"

namespace directlink {

void InMemorySessionRecorder::markInterrupted(const QString &sessionId, const QString &error)
{
    // An unknown id yields a default Snapshot, so marking it creates a record with 0 bytes.
    const Snapshot earlier = m_sessions.value(sessionId);
    m_sessions.insert(sessionId, Snapshot{TransferState::interrupted, earlier.bytesTransferred, error, earlier.receivedPaths});
}

void InMemorySessionRecorder::markCancelled(const QString &sessionId)
{
    const Snapshot earlier = m_sessions.value(sessionId);
    m_sessions.insert(sessionId, Snapshot{TransferState::cancelled, earlier.bytesTransferred, earlier.error, earlier.receivedPaths});
}

void InMemorySessionRecorder::recordReceivedPath(const QString &path, const QString &key)
{
    Snapshot snapshot = m_sessions.value(receivedSessionId);
    // A repeated key replaces its earlier path.
    snapshot.receivedPaths.insert(key, path);
    m_sessions.insert(receivedSessionId, snapshot);
}

} // namespace directlink
