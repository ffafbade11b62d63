#pragma once

#include "room/RoomMessage.h"
#include "room/RoomRecords.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QTimer>

// The room's participants, host first then by join time. Changes are applied as row moves, inserts,
// removals and data changes, never as a reset.
class ParticipantModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, PlatformRole, IsHostRole, JoinedAtMillisRole };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<RoomParticipant> &list() const { return m_list; }
    // Returns whether anything changed.
    bool setList(const QList<RoomParticipant> &list);

signals:
    void countChanged();

private:
    QList<RoomParticipant> m_list;
};

// The conversation, oldest first. Entries are appended and file entries updated in place; progress is
// stored exactly but announced to views at most every 50 ms per entry, always with a trailing update.
// Like a chat client's scrollback it is bounded: past maxEntries entries or maxHeldBytes of text, the
// oldest entries go (removed rows, never a reset), except a file entry still transferring and the newest.
class RoomMessageModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        IsOutgoingRole,
        TimestampRole,
        KindRole, // "text", "file", "system"
        TextRole,
        SenderNameRole,
        SenderIdRole,
        FileNameRole,
        SizeRole,
        TransferredRole,
        FileStateRole, // "transferring", "completed", "failed"
        LocalPathRole,
    };
    Q_ENUM(Role)

    explicit RoomMessageModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<RoomMessage> &list() const { return m_list; }
    int indexOf(const QUuid &id) const; // first entry with the id, or -1
    // Appends the entry, then lets the oldest go while the conversation is past its bounds.
    void append(const RoomMessage &message);
    void clear();
    // Replaces the entry at row; progress-only changes are throttled, others are announced at once.
    void update(int row, const RoomMessage &message);

    static constexpr int progressIntervalMs = 50;
    // A few thousand entries of ordinary chat, or a few dozen of the largest texts a peer can send.
    static constexpr int maxEntries = 5000;
    static constexpr qint64 maxHeldBytes = 32 * qint64(1024) * 1024;
    // What an entry counts against maxHeldBytes: its strings as held in memory, plus the entry itself.
    static qint64 heldBytes(const RoomMessage &message);

signals:
    void countChanged();

private:
    struct FirstOf
    {
        quint64 serial = 0; // of the first entry with the id
        int entries = 0;    // entries with the id
    };

    void flushPending();
    void announce(int row);
    void trim();
    void removeRows(int first, int last);

    QList<RoomMessage> m_list;
    QList<quint64> m_serials; // one per entry, increasing: rows move up as older ones go, serials never change
    quint64 m_nextSerial = 0;
    QHash<QUuid, FirstOf> m_firstOf;
    qint64 m_heldBytes = 0;
    QHash<QUuid, qint64> m_lastAnnounced; // per entry id, ms on m_clock
    QHash<QUuid, qint64> m_pendingSince;  // entries with a progress change not yet announced
    QElapsedTimer m_clock;
    QTimer m_flush;
};

QString fileStateName(RoomMessage::FileState state);
QString messageKindName(RoomMessage::Kind kind);
