#pragma once

#include "room/SessionLimits.h"

#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <functional>
#include <memory>

// Flow control for a host that relays what each member sends to every other member. Shared by the
// sessions of its members; thread-safe.
//
// A member's frames are read only while the relay can take them: while no other member's send queue is
// full, and while the bytes handed to the owner and not yet relayed stay under a limit. Otherwise the
// member is not read and TCP holds its peer back, instead of queues growing until a receiver that reads
// as fast as it can is cut off.
//
// Bytes handed over count as in transit until the owner's thread has handled everything it was given
// before them, and what it sent meanwhile has reached the sessions' thread: both hand work on in order,
// so by then every receiver has queued its copy and shows whether it is full.
class RelayFlow
{
    struct State;

public:
    class Member
    {
    public:
        ~Member();
        Member(const Member &) = delete;
        Member &operator=(const Member &) = delete;

        // Whether this member may be read now. When not, onResume runs once it may: on the thread that
        // opened the way and under the flow's lock, so it may only post work.
        bool mayRead();
        // A frame of `bytes` went to the owner to be relayed.
        void handedOver(qint64 bytes);
        // Starts the way back of what was handed over since the last call.
        void flush();
        // This member's send queue is full: the others are held until it is not.
        void setFull(bool full);

    private:
        friend class RelayFlow;
        Member(std::shared_ptr<State> state, std::function<void()> onResume);

        std::shared_ptr<State> m_state;
        std::function<void()> m_onResume;
        qint64 m_unflushed = 0;
        bool m_full = false;
        bool m_waiting = false;
    };

    // relayContext lives on the owner's thread, where handed-over frames are relayed; sendContext on the
    // sessions' thread.
    RelayFlow(QObject *relayContext, QObject *sendContext, qint64 inTransitLimit = SessionLimits::relayInTransitBytes);

    std::unique_ptr<Member> join(std::function<void()> onResume);

    qint64 inTransit() const;
    int fullMembers() const;

private:
    std::shared_ptr<State> m_state;
};
