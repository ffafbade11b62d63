#pragma once

#include "room/SessionLimits.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <memory>

// The listener's count of accepted connections that have not proved the room key, per source address
// and in all, so that neither one source nor many can take every descriptor or fill memory with
// connections that never join.
//
// A connection counts while its Place is held. The session holds it until the peer proves the key or
// until the connection's descriptor is closed, whichever comes first: a rejected connection that lingers
// still counts. Places may be let go on any thread.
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

    private:
        std::shared_ptr<Counts> m_counts;
        QHostAddress m_source;
    };

    explicit UnprovenConnections(int perSource = SessionLimits::unprovenConnectionsPerSource,
                                 int total = SessionLimits::unprovenConnections);

    // Counts the accepted connection and gives its place; when its source already has perSource unproven
    // connections, or all sources together have total, closes the descriptor instead and gives nothing.
    std::shared_ptr<Place> take(qintptr descriptor);

    int count(const QHostAddress &source) const;
    int total() const;

private:
    std::shared_ptr<Counts> m_counts;
};

// Raises the soft limit on open descriptors to the hard limit, so a burst of connections meets the
// unproven caps long before the descriptors run out.
void raiseOpenFileLimit();
