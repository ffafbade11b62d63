#pragma once

#include "room/SessionLimits.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <functional>
#include <memory>

// The listener's count of accepted connections that have not proved the room key, per source address
// and in all, so that neither one source nor many can take every descriptor or fill memory with
// connections that never join.
//
// A connection counts while its Place is held. The session holds it until the peer proves the key or
// until the connection's descriptor is closed, whichever comes first: a rejected connection that lingers
// still counts. Places may be let go on any thread.
//
// When every place is taken, a newcomer from an address that holds fewer places than another takes the
// place of the oldest connection of the address holding the most, which is then reset: peers that
// reconnect whenever they are turned away cannot keep everyone else out.
class UnprovenConnections
{
    struct Counts;

public:
    class Place
    {
    public:
        Place(std::shared_ptr<Counts> counts, QHostAddress source);
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

        // Runs `evict` once a newcomer has taken this place (at once if that has happened), on the
        // newcomer's thread and under the count's lock: it may only post work. The connection should then
        // be reset; it counts in all until its place is let go, but no longer against its address.
        void onEvicted(std::function<void()> evict);
        bool evicted() const;

    private:
        friend class UnprovenConnections;
        std::shared_ptr<Counts> m_counts;
        QHostAddress m_source;
        std::function<void()> m_evict;
        quint64 m_order = 0; // when it was taken
        bool m_evicted = false;
    };

    explicit UnprovenConnections(int perSource = SessionLimits::unprovenConnectionsPerSource,
                                 int total = SessionLimits::unprovenConnections,
                                 int evictionsPending = SessionLimits::unprovenEvictionsPending);

    // Counts the accepted connection and gives its place. When its source already has perSource unproven
    // connections, or all sources together have total and no place can be taken from an address holding
    // more, closes the descriptor instead and gives nothing.
    std::shared_ptr<Place> take(qintptr descriptor);

    int count(const QHostAddress &source) const;
    int total() const;

private:
    std::shared_ptr<Counts> m_counts;
};

// Raises the soft limit on open descriptors to the hard limit, so a burst of connections meets the
// unproven caps long before the descriptors run out.
void raiseOpenFileLimit();
