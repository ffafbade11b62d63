/*
 * Starts one shared thread on first use, with a context object living on it, and tears both down
 * through a post routine of the application. The mutex guards the pointers to both.
 */
#include "room/NetworkThread.h"

#include <QCoreApplication>
#include <QMutex>

namespace {

struct State
{
    QThread *thread = nullptr;
    QObject *context = nullptr;
};

QMutex mutex;
State state;

void stopNetworkThread()
{
    State stopping;
    {
        // Released before the blocking call below: destructors run there may call isCurrent(),
        // which takes this mutex.
        QMutexLocker lock(&mutex);
        std::swap(stopping, state);
    }
    if (!stopping.thread)
        return;
    // Delete what still lives there (sessions, accepted sockets) on its own thread, then stop it.
    QObject *context = stopping.context;
    // Must come before quit(), as the call needs a running event loop to be carried out.
    QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    stopping.thread->quit();
    stopping.thread->wait();
    delete stopping.thread;
}

} // namespace

namespace NetworkThread {

QThread *thread()
{
    QMutexLocker lock(&mutex);
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("network"));
        state.context = new QObject;
        state.context->moveToThread(state.thread);
        state.thread->start();
        qAddPostRoutine(stopNetworkThread);
    }
    return state.thread;
}

QObject *context()
{
    // Called before locking because it takes the same non-recursive mutex.
    thread();
    QMutexLocker lock(&mutex);
    return state.context;
}

bool isCurrent()
{
    QMutexLocker lock(&mutex);
    return state.thread && QThread::currentThread() == state.thread;
}

} // namespace NetworkThread
