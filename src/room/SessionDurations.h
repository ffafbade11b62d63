#pragma once

#include <chrono>

// Timings of one session. The defaults are the protocol's; tests shorten them.
struct SessionDurations
{
    std::chrono::milliseconds heartbeatInterval{5000};
    // Liveness applies to cross-platform sessions only.
    std::chrono::milliseconds livenessInterval{2000};
    std::chrono::milliseconds livenessLimit{45000};
    // Keepalive heartbeats between the chunks of a long outgoing file.
    std::chrono::milliseconds fileKeepaliveInterval{5000};
    // How long a closing session waits for the peer to read its last frames before aborting.
    std::chrono::milliseconds closeDrainLimit{10000};
    // How long what is queued ahead of a closing goodbye may keep it waiting. Past it a file under way is
    // cut (reported as failed) and the goodbye goes next, so a peer hears it rather than a reset.
    std::chrono::milliseconds goodbyeQueueLimit{2000};
    // How long a connection that never proved the key may stay open once its goodbye is out, waiting for
    // the peer's end; then it is reset. Lingering ones still count against their address.
    std::chrono::milliseconds unprovenLingerLimit{2000};
    // How long a blocked frame may wait while the peer takes nothing at all; then the session ends as lost.
    // A phone on poor Wi-Fi stalls for seconds, not half a minute.
    std::chrono::milliseconds writeProgressLimit{30000};
    // How long one member's full send queue may hold the room's other members back; after that the room
    // goes on without waiting for it, and it is ended if its queue passes SessionLimits::sendQueueBytes.
    std::chrono::milliseconds relayHoldLimit{30000};
    // How long a frame holding a share of the host's large-frame budget may take to arrive in full; then
    // the session ends, so a peer cannot keep a share by leaving its frame half-sent. 8 MiB in this time
    // is just over 1 Mbit/s.
    std::chrono::milliseconds largeFrameLimit{60000};
    // TCP keepalive and user timeout on every connection: a peer that vanished without closing (its link
    // or address gone) is ended within about a minute, while an idle one that is still there answers the
    // kernel's probes and stays. The socket options take whole seconds for the keepalive times.
    std::chrono::milliseconds keepaliveIdle{20000};
    std::chrono::milliseconds keepaliveInterval{5000};
    int keepaliveProbes = 4;
    // How long sent data (a keepalive probe included) may stay unacknowledged before the connection ends.
    std::chrono::milliseconds userTimeout{60000};
};
