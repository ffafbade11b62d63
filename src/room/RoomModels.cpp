/*
 * Feeds the participant list and the conversation to Qt views as row-level changes. A new
 * participant list is compared with the held one and turned into single row steps. The
 * conversation keeps its entries beside a list of serials, a hash from id to first serial and a
 * byte count; these must change together, or lookups and trimming go wrong. Progress is stored at
 * once, while its signal passes through a clock, two per-id tables and a single-shot timer.
 */
#include "room/RoomModels.h"

#include <algorithm>

QString fileStateName(RoomMessage::FileState state)
{
    switch (state) {
    case RoomMessage::FileState::transferring:
        return QStringLiteral("transferring");
    case RoomMessage::FileState::completed:
        return QStringLiteral("completed");
    case RoomMessage::FileState::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enum. Without a default label the compiler can warn when
    // a state is added but not named here.
    return {};
}

QString messageKindName(RoomMessage::Kind kind)
{
    switch (kind) {
    case RoomMessage::Kind::text:
        return QStringLiteral("text");
    case RoomMessage::Kind::file:
        return QStringLiteral("file");
    case RoomMessage::Kind::system:
        return QStringLiteral("system");
    }
    return {};
}

// ---- participants ----

int ParticipantModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent must give 0; otherwise a tree-aware view
    // would find the whole list again under each row.
    return parent.isValid() ? 0 : int(m_list.size());
}

QVariant ParticipantModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_list.size())
        return {};
    const RoomParticipant &p = m_list.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return p.name;
    case IdRole:
        return p.id;
    case PlatformRole:
        return p.platform;
    case IsHostRole:
        return p.isHost;
    case JoinedAtMillisRole:
        return p.joinedAtMillis;
    }
    return {};
}

QHash<int, QByteArray> ParticipantModel::roleNames() const
{
    return {{IdRole, "participantId"}, {NameRole, "name"}, {PlatformRole, "platform"},
            {IsHostRole, "isHost"}, {JoinedAtMillisRole, "joinedAtMillis"}};
}

// Works from the front, so rows before i are final. Held [H, A, B] with target [H, B, C]: A is
// removed, B then already stands at row 1, and C is inserted at row 2. An equal list returns false
// without a signal.
bool ParticipantModel::setList(const QList<RoomParticipant> &target)
{
    if (target == m_list)
        return false;
    const qsizetype oldCount = m_list.size();

    // Rows whose id is gone (or appears more often than in the target) are removed first.
    QHash<QString, int> wanted;
    for (const RoomParticipant &p : target)
        ++wanted[p.id];
    QHash<QString, int> seen;
    QList<bool> keep(m_list.size());
    // Counts occurrences so far against those wanted: an id held twice but wanted once keeps its
    // first row, and an id not wanted at all gives 0, so its rows go.
    for (qsizetype i = 0; i < m_list.size(); ++i)
        keep[i] = ++seen[m_list[i].id] <= wanted.value(m_list[i].id);
    // Goes from the end, so a removal does not shift the rows whose keep flags are still to be
    // read.
    for (qsizetype i = m_list.size() - 1; i >= 0; --i) {
        if (!keep[i]) {
            beginRemoveRows({}, int(i), int(i));
            m_list.removeAt(i);
            endRemoveRows();
        }
    }

    // Then each target row is brought into place by a move, an insert or a data change.
    for (qsizetype i = 0; i < target.size(); ++i) {
        const RoomParticipant &p = target[i];
        if (i < m_list.size() && m_list[i].id == p.id) {
            if (!(m_list[i] == p)) {
                m_list[i] = p;
                emit dataChanged(index(int(i)), index(int(i)));
            }
            continue;
        }
        qsizetype from = -1;
        for (qsizetype j = i + 1; j < m_list.size(); ++j) {
            if (m_list[j].id == p.id) {
                from = j;
                break;
            }
        }
        if (from >= 0) {
            // The destination is the row the moved one is put in front of. As from is larger than
            // i here, i needs no adjustment; a downward move would need one more.
            beginMoveRows({}, int(from), int(from), {}, int(i));
            m_list.move(from, i);
            endMoveRows();
            // A move carries the old values along, so a participant that changed as well needs its
            // own data change.
            if (!(m_list[i] == p)) {
                m_list[i] = p;
                emit dataChanged(index(int(i)), index(int(i)));
            }
        } else {
            beginInsertRows({}, int(i), int(i));
            m_list.insert(i, p);
            endInsertRows();
        }
    }
    // Anything left beyond the target's length (only possible with duplicate ids) goes.
    if (m_list.size() > target.size()) {
        beginRemoveRows({}, int(target.size()), int(m_list.size() - 1));
        m_list.resize(target.size());
        endRemoveRows();
    }
    if (m_list.size() != oldCount)
        emit countChanged();
    return true;
}

// ---- messages ----

RoomMessageModel::RoomMessageModel(QObject *parent) : QAbstractListModel(parent)
{
    m_clock.start();
    m_flush.setSingleShot(true);
    connect(&m_flush, &QTimer::timeout, this, &RoomMessageModel::flushPending);
}

int RoomMessageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_list.size());
}

QVariant RoomMessageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_list.size())
        return {};
    const RoomMessage &m = m_list.at(index.row());
    switch (role) {
    case IdRole:
        // Matches the upper-case form in which ids are written into the room's records.
        return m.id.toString(QUuid::WithoutBraces).toUpper();
    case IsOutgoingRole:
        return m.isOutgoing;
    case TimestampRole:
        return m.timestamp;
    case KindRole:
        return messageKindName(m.kind);
    case Qt::DisplayRole:
    case TextRole:
        return m.text;
    case SenderNameRole:
        // An absent sender gives an invalid QVariant, which QML sees as undefined, so a view can
        // tell it from an empty name.
        return m.senderName ? QVariant(*m.senderName) : QVariant();
    case SenderIdRole:
        return m.senderId ? QVariant(*m.senderId) : QVariant();
    case FileNameRole:
        return m.fileName;
    case SizeRole:
        return m.size;
    case TransferredRole:
        return m.transferred;
    case FileStateRole:
        // Text and system entries also carry the default state, transferring, so the state is
        // reported for file entries only.
        return m.kind == RoomMessage::Kind::file ? fileStateName(m.fileState) : QString();
    case LocalPathRole:
        return m.localPath ? QVariant(*m.localPath) : QVariant();
    }
    return {};
}

QHash<int, QByteArray> RoomMessageModel::roleNames() const
{
    return {{IdRole, "messageId"},       {IsOutgoingRole, "isOutgoing"}, {TimestampRole, "timestamp"},
            {KindRole, "kind"},          {TextRole, "text"},             {SenderNameRole, "senderName"},
            {SenderIdRole, "senderId"},  {FileNameRole, "fileName"},     {SizeRole, "size"},
            {TransferredRole, "transferred"}, {FileStateRole, "fileState"}, {LocalPathRole, "localPath"}};
}

int RoomMessageModel::indexOf(const QUuid &id) const
{
    const auto found = m_firstOf.constFind(id);
    if (found == m_firstOf.cend())
        return -1;
    // Serials rise along the list, so a binary search turns one into a row. Once the first 100
    // entries are gone, serial 130 is found at row 30.
    const auto at = std::lower_bound(m_serials.cbegin(), m_serials.cend(), found->serial);
    return at != m_serials.cend() && *at == found->serial ? int(at - m_serials.cbegin()) : -1;
}

qint64 RoomMessageModel::heldBytes(const RoomMessage &m)
{
    const auto length = [](const std::optional<QString> &text) { return text ? text->size() : 0; };
    // Counts UTF-16 units of two bytes, so 1,000 letters weigh 2,000 bytes plus the entry. Adding
    // and removing must use this same measure, or the running total drifts.
    return qint64(sizeof(RoomMessage))
        + qint64(sizeof(QChar))
        * (m.text.size() + m.fileName.size() + length(m.localPath) + length(m.senderName) + length(m.senderId));
}

void RoomMessageModel::append(const RoomMessage &message)
{
    const int row = int(m_list.size());
    beginInsertRows({}, row, row);
    m_list.append(message);
    const quint64 serial = m_nextSerial++;
    m_serials.append(serial);
    // The lookup creates a zeroed record for a new id. A repeated id just raises the count, so the
    // id keeps leading to its earliest entry.
    FirstOf &first = m_firstOf[message.id];
    if (first.entries++ == 0)
        first.serial = serial;
    m_heldBytes += heldBytes(message);
    endInsertRows();
    emit countChanged();
    // Runs after the insertion has ended, because removals need a begin and end pair of their own.
    trim();
}

void RoomMessageModel::trim()
{
    qint64 extraEntries = m_list.size() - maxEntries;
    qint64 extraBytes = m_heldBytes - maxHeldBytes;
    if (extraEntries <= 0 && extraBytes <= 0)
        return;
    // The oldest entries that may go, as runs of adjacent rows.
    QList<std::pair<int, int>> runs;
    // Stops before the newest row, even if that one alone is over the byte limit. With two entries
    // too many and row 1 still transferring, rows 0 and 2 go, as the runs (0,0) and (2,2).
    for (int row = 0; row + 1 < m_list.size() && (extraEntries > 0 || extraBytes > 0); ++row) {
        const RoomMessage &m = m_list.at(row);
        if (m.kind == RoomMessage::Kind::file && m.fileState == RoomMessage::FileState::transferring)
            continue;
        --extraEntries;
        extraBytes -= heldBytes(m);
        if (!runs.isEmpty() && runs.last().second == row - 1)
            runs.last().second = row;
        else
            runs.append({row, row});
    }
    if (runs.isEmpty())
        return;
    // The last run first, so the rows of the earlier ones stay as they were.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run)
        removeRows(run->first, run->second);
    emit countChanged();
}

void RoomMessageModel::removeRows(int first, int last)
{
    beginRemoveRows({}, first, last);
    // Copied before the removal, as the ids, sizes and serials are still needed to correct the
    // total and the hash.
    const QList<RoomMessage> gone = m_list.mid(first, last - first + 1);
    const QList<quint64> goneSerials = m_serials.mid(first, last - first + 1);
    m_list.remove(first, last - first + 1);
    m_serials.remove(first, last - first + 1);
    for (qsizetype i = 0; i < gone.size(); ++i) {
        const RoomMessage &m = gone.at(i);
        m_heldBytes -= heldBytes(m);
        const auto found = m_firstOf.find(m.id);
        if (found == m_firstOf.end())
            continue;
        if (--found->entries == 0) {
            m_firstOf.erase(found);
            m_lastAnnounced.remove(m.id);
            m_pendingSince.remove(m.id);
        } else if (found->serial == goneSerials.at(i)) {
            // A later entry shares the id (rare: a peer reused one); it becomes the one the id finds.
            const auto later = std::find_if(m_list.cbegin() + first, m_list.cend(),
                                            [&m](const RoomMessage &other) { return other.id == m.id; });
            // If none is found, the remaining entries with this id lie in the same run and are
            // counted off in the next rounds.
            if (later != m_list.cend())
                found->serial = m_serials.at(later - m_list.cbegin());
        }
    }
    // Ends the removal after the bookkeeping, so slots on rowsRemoved already get right answers
    // from indexOf.
    endRemoveRows();
}

void RoomMessageModel::clear()
{
    if (m_list.isEmpty())
        return;
    beginRemoveRows({}, 0, int(m_list.size() - 1));
    m_list.clear();
    m_serials.clear();
    m_firstOf.clear();
    m_heldBytes = 0;
    endRemoveRows();
    m_lastAnnounced.clear();
    m_pendingSince.clear();
    m_flush.stop();
    emit countChanged();
}

void RoomMessageModel::update(int row, const RoomMessage &message)
{
    if (row < 0 || row >= m_list.size())
        return;
    RoomMessage &current = m_list[row];
    if (current == message)
        return;
    // The new entry with the old progress: if it equals the held one, nothing but transferred has
    // changed.
    RoomMessage withoutProgress = message;
    withoutProgress.transferred = current.transferred;
    const bool progressOnly = withoutProgress == current;
    m_heldBytes += heldBytes(message) - heldBytes(current);
    current = message;
    const qint64 now = m_clock.elapsed();
    // An id not announced before defaults to -50, so its first progress passes even at clock 0: 0
    // - (-50) is 50, which is not below 50.
    if (progressOnly && now - m_lastAnnounced.value(message.id, -progressIntervalMs) < progressIntervalMs) {
        if (!m_pendingSince.contains(message.id))
            m_pendingSince.insert(message.id, now);
        // A running timer is left alone; restarting it on each change would let steady progress
        // push the trailing update back again and again.
        if (!m_flush.isActive())
            m_flush.start(progressIntervalMs);
        return;
    }
    m_pendingSince.remove(message.id);
    m_lastAnnounced.insert(message.id, now);
    announce(row);
}

void RoomMessageModel::announce(int row)
{
    emit dataChanged(index(row), index(row));
}

void RoomMessageModel::flushPending()
{
    const qint64 now = m_clock.elapsed();
    qint64 nextDue = -1;
    for (auto it = m_pendingSince.begin(); it != m_pendingSince.end();) {
        // An entry announced at 100 ms and changed at 120 is due at 150; the timer started at 120
        // fires at about 170 and announces it.
        const qint64 due = m_lastAnnounced.value(it.key(), -progressIntervalMs) + progressIntervalMs;
        if (due <= now) {
            // The row is looked up now, since trimming may have moved or removed the entry while
            // it waited.
            const int row = indexOf(it.key());
            m_lastAnnounced.insert(it.key(), now);
            it = m_pendingSince.erase(it);
            if (row >= 0)
                announce(row);
        } else {
            nextDue = nextDue < 0 ? due : std::min(nextDue, due);
            ++it;
        }
    }
    // Rearms for the earliest entry whose interval has not yet passed.
    if (nextDue >= 0)
        m_flush.start(int(std::max<qint64>(1, nextDue - now)));
}
