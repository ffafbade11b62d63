#pragma once

#include "room/CrossPlatformPayloads.h"
#include "room/RoomRecords.h"

#include <QString>
#include <QUuid>
#include <functional>

// The owner's event handlers of one session. Every one runs on the network thread; an owner that keeps
// state on the main thread hands the event over itself. All default to doing nothing, except
// onIncomingFileStart, which by default names the file with a new random id.
struct SessionCallbacks
{
    std::function<void()> onConnected = [] {};
    std::function<void(const QString &text)> onText = [](const QString &) {};
    // Answered at once: the id identifies the file in every later file callback.
    std::function<QUuid(const QString &name, qint64 size)> onIncomingFileStart =
        [](const QString &, qint64) { return QUuid::createUuid(); };
    std::function<void(const QUuid &fileId, qint64 received)> onIncomingFileProgress =
        [](const QUuid &, qint64) {};
    std::function<void(const QUuid &fileId, const QString &path)> onIncomingFileComplete =
        [](const QUuid &, const QString &) {};
    std::function<void(const QUuid &fileId, qint64 sent)> onOutgoingFileProgress = [](const QUuid &, qint64) {};
    std::function<void(const QUuid &fileId)> onOutgoingFileComplete = [](const QUuid &) {};
    std::function<void(const QUuid &fileId, const QString &message)> onFileFailed =
        [](const QUuid &, const QString &) {};
    std::function<void(const XPlatHello &)> onXPHello = [](const XPlatHello &) {};
    std::function<void(const XPlatAck &)> onXPAck = [](const XPlatAck &) {};
    std::function<void(const XPlatComplete &)> onXPComplete = [](const XPlatComplete &) {};
    std::function<void(const XPlatCancel &)> onXPCancel = [](const XPlatCancel &) {};
    std::function<void(const RoomHello &)> onRoomHello = [](const RoomHello &) {};
    std::function<void(const RoomRoster &)> onRoomRoster = [](const RoomRoster &) {};
    std::function<void(const RoomText &)> onRoomText = [](const RoomText &) {};
    std::function<void(const RoomFileMeta &)> onRoomFileMeta = [](const RoomFileMeta &) {};
    std::function<void(const RoomBye &)> onRoomBye = [](const RoomBye &) {};
    std::function<void(const RoomAuth &)> onRoomAuth = [](const RoomAuth &) {};
    std::function<void(const QString &displayName)> onPeerHello = [](const QString &) {};
    std::function<void(const QString &reason)> onPeerBye = [](const QString &) {};
    // The session ended; called exactly once.
    std::function<void(const QString &reason)> onDisconnected = [](const QString &) {};
};
