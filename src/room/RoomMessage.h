#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

// One entry of the room's conversation.
struct RoomMessage
{
    enum class Kind { text, file, system };
    enum class FileState { transferring, completed, failed };

    QUuid id;
    bool isOutgoing = false;
    QDateTime timestamp;
    Kind kind = Kind::text;
    QString text; // text and system entries
    // file entries
    QString fileName;
    qint64 size = 0;
    qint64 transferred = 0;
    FileState fileState = FileState::transferring;
    std::optional<QString> localPath; // the picked file, or the received copy once complete
    std::optional<QString> senderName;
    std::optional<QString> senderId;

    friend bool operator==(const RoomMessage &, const RoomMessage &) = default;
};
