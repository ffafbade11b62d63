#pragma once

#include <QObject>
#include <QThread>

// The one thread that runs every session's socket, timers and send queue, and the sockets the room
// listener accepts. Started on first use; stopped (and the objects still living on it deleted) when the
// application object goes away.
namespace NetworkThread {

QThread *thread();
// A QObject living on the network thread: a context for queued invocations, and the parent that keeps
// objects moved there from leaking at shutdown.
QObject *context();
// True when called on the network thread.
bool isCurrent();

} // namespace NetworkThread
