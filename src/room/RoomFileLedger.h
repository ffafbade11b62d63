#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>
#include <optional>

// The room's count of its files in flight. For each file this device sends: the targets (session keys)
// that still owe a completion or failure, and the furthest any target has got. For each session: the
// file it is receiving. It knows no sessions and no conversation; the store turns its answers into
// changes of the file entries.
class RoomFileLedger
{
public:
    // What a target's completion or failure means for its file.
    enum class Finish {
        notCounted, // the file has no count here (a relayed copy, or the room was reset)
        repeated,   // this target was settled before; nothing changes
        othersOwe,  // counted; other targets still owe a report
        last,       // counted; it was the last target, and the count is gone
    };

    void addOutgoing(const QUuid &file, const QSet<QUuid> &targets);
    // A target's progress: whether the entry should show it. A counted file shows only the furthest
    // progress of all its targets, so it never moves back when a slower target reports.
    bool takeProgress(const QUuid &file, qint64 sent);
    Finish finishTarget(const QUuid &file, const QUuid &target);
    // A session went: every file it still owed counts it as finished. Gives those files.
    QList<QUuid> settleTarget(const QUuid &target);

    void startIncoming(const QUuid &session, const QUuid &file);
    bool isIncoming(const QUuid &session, const QUuid &file) const;
    // The file the session is receiving, no longer remembered.
    std::optional<QUuid> takeIncoming(const QUuid &session);

    void clear();

private:
    struct Outgoing
    {
        QSet<QUuid> pendingTargets;
        qint64 maxSent = 0;
    };

    QHash<QUuid, Outgoing> m_outgoing;
    QHash<QUuid, QUuid> m_incoming; // session key -> the file it is receiving
};
