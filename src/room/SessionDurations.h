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
    // How long what this side has sent may wait while the peer takes none of it: its window shut, or no
    // acknowledgement at all because its link or address is gone. Then the session ends as lost. Measured
    // here from the kernel's unacknowledged bytes, never by TCP's user timeout, which some kernels count
    // from the first zero-window probe and so end a peer that keeps reading through a small window. A
    // link back within 40 s is heard again once TCP's backed-off retransmissions resume, about 50 s in.
    // Longer than relayHoldLimit, so a member the host holds back is not cut by its own session.
    std::chrono::milliseconds writeProgressLimit{60000};
    // How long one member's full send queue may hold the room's other members back; after that the room
    // goes on without waiting for it, and it is ended if its queue passes SessionLimits::sendQueueBytes.
    std::chrono::milliseconds relayHoldLimit{30000};
    // How long a frame holding a share of the host's large-frame budget may take to arrive in full; then
    // the session ends, so a peer cannot keep a share by leaving its frame half-sent. 8 MiB in this time
    // is just over 1 Mbit/s.
    std::chrono::milliseconds largeFrameLimit{60000};
    // TCP keepalive on every connection. The kernel probes a connection only once it has spent
    // keepaliveIdle with nothing of ours unacknowledged, and drops it after keepaliveProbes unanswered
    // probes (40 s in all). An open session sends a heartbeat every heartbeatInterval, so a peer that
    // vanished without closing always leaves one unacknowledged and is never probed: writeProgressLimit
    // ends it, 60 s after the first heartbeat it left unanswered. The socket options take whole seconds.
    std::chrono::milliseconds keepaliveIdle{20000};
    std::chrono::milliseconds keepaliveInterval{5000};
    int keepaliveProbes = 4;
};
