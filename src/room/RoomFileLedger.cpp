/*
 * Keeps two maps: outgoing files with the targets that still owe a report, and the one incoming
 * file of each session. An outgoing entry is created by addOutgoing(), shrinks as targets finish
 * or leave, and is erased with its last target; from then on its file is treated as uncounted.
 */
#include "room/RoomFileLedger.h"

void RoomFileLedger::addOutgoing(const QUuid &file, const QSet<QUuid> &targets)
{
    m_outgoing.insert(file, Outgoing{targets, 0});
}

bool RoomFileLedger::takeProgress(const QUuid &file, qint64 sent)
{
    const auto it = m_outgoing.find(file);
    if (it == m_outgoing.end())
        return true;
    // If one target reached 500, another's 300 is refused and its 600 accepted. An equal value is
    // refused too, so a first report of 0 changes nothing.
    if (sent <= it->maxSent)
        return false;
    it->maxSent = sent;
    return true;
}

RoomFileLedger::Finish RoomFileLedger::finishTarget(const QUuid &file, const QUuid &target)
{
    const auto it = m_outgoing.find(file);
    if (it == m_outgoing.end())
        return Finish::notCounted;
    // remove() is false for a target already settled and also for one that was never in the set.
    if (!it->pendingTargets.remove(target))
        return Finish::repeated;
    if (!it->pendingTargets.isEmpty())
        return Finish::othersOwe;
    m_outgoing.erase(it);
    return Finish::last;
}

QList<QUuid> RoomFileLedger::settleTarget(const QUuid &target)
{
    QList<QUuid> owed;
    for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
        if (it->pendingTargets.remove(target)) {
            owed.append(it.key());
            if (it->pendingTargets.isEmpty()) {
                // erase() already gives the next entry, so the increment below must be skipped.
                it = m_outgoing.erase(it);
                continue;
            }
        }
        ++it;
    }
    return owed;
}

void RoomFileLedger::startIncoming(const QUuid &session, const QUuid &file)
{
    // A second file for the same session replaces the first.
    m_incoming.insert(session, file);
}

bool RoomFileLedger::isIncoming(const QUuid &session, const QUuid &file) const
{
    const auto it = m_incoming.constFind(session);
    return it != m_incoming.cend() && *it == file;
}

std::optional<QUuid> RoomFileLedger::takeIncoming(const QUuid &session)
{
    const auto it = m_incoming.find(session);
    if (it == m_incoming.end())
        return std::nullopt;
    const QUuid file = *it;
    m_incoming.erase(it);
    return file;
}

void RoomFileLedger::clear()
{
    m_outgoing.clear();
    m_incoming.clear();
}
