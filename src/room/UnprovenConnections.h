#pragma once

#include "room/SessionLimits.h"

#include <QHash>
#include <QHostAddress>
#include <QUuid>

// The listener's count, per source address, of accepted connections that have not proved the room key
// yet, so that one source cannot take every descriptor the process has.
class UnprovenConnections
{
public:
    explicit UnprovenConnections(int perSource = SessionLimits::unprovenConnectionsPerSource);

    // Counts the accepted connection as peer's; when its source already has perSource unproven ones, closes
    // the descriptor instead and returns false.
    bool take(const QUuid &peer, qintptr descriptor);
    // The peer proved the key, or its connection is gone.
    void settle(const QUuid &peer);
    void clear();

    int count(const QHostAddress &source) const { return m_perSource.value(source); }

private:
    int m_limit;
    QHash<QUuid, QHostAddress> m_source;
    QHash<QHostAddress, int> m_perSource;
};

// Raises the soft limit on open descriptors to the hard limit, so a burst of connections meets the
// per-source cap long before the descriptors run out.
void raiseOpenFileLimit();
