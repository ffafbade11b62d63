#pragma once

#include <QtGlobal>

// Bounds on what one peer can make a session or the listener do. Sizes are in bytes.
namespace SessionLimits {

// Work one session may do in one turn of the network thread's loop before the other sessions and the
// timers get theirs. 64 frames and 1 MiB keep a turn well under a millisecond of dispatching, while a
// 64 KiB-chunk stream still moves 16 chunks per turn.
constexpr int readFramesPerTurn = 64;
constexpr qint64 readBytesPerTurn = 1024 * 1024;
constexpr int writeFramesPerTurn = 32;
constexpr qint64 writeBytesPerTurn = 1024 * 1024;

// Frames a joiner may send before it has proved the room key. An honest one sends two or three (its
// hello, its proof, a heartbeat every 5 s); the rest covers frames already on the way while the proof is
// checked. A peer that uses them up is cut off.
constexpr int unprovenFrames = 32;

// Bytes queued for one session beyond the frame in flight. Relayed frames stay far below it while the
// session holds the room's members back (relayQueueFull plus what is in transit); a session past it has
// read too slowly for longer than relayHoldLimit and is ended as lost.
constexpr qint64 sendQueueBytes = 8 * qint64(8) * 1024 * 1024;

// A member's session with more than this queued is full: the other members are not read until it is back
// under relayQueueResume. Two frames of the largest size, so a fast reader always has the next one ready.
constexpr qint64 relayQueueFull = 2 * qint64(8) * 1024 * 1024;
constexpr qint64 relayQueueResume = qint64(8) * 1024 * 1024;
// Bytes of members' frames handed to the room to relay and not yet queued for the receivers. Past it no
// member is read until the room has caught up, so a busy main thread cannot pile frames up either.
constexpr qint64 relayInTransitBytes = 2 * qint64(8) * 1024 * 1024;

// Connections from one source address that have not yet proved the key. A joiner needs one; a phone that
// reconnects on a poor link may leave a few stale ones until their 12 s proof deadline. A burst beyond
// this is closed at once, so it cannot use up the descriptors that real members need.
constexpr int unprovenConnectionsPerSource = 16;
// Unproven connections from all sources together: a LAN peer can claim many addresses. With the
// payload cap below, their buffers stay within a few tens of MiB.
constexpr int unprovenConnections = 256;

// The largest frame payload a peer may announce before it has proved the key. An honest hello or proof
// is well under 1 KiB; a larger header resets the connection before any buffer is sized to it.
constexpr quint32 unprovenPayload = 64 * 1024;

// Turned-away connections whose place a newcomer took but whose descriptor is not closed yet. They still
// count in all; beyond this many only a newcomer from an address holding no place may take one.
constexpr int unprovenEvictionsPending = 16;

// The host's budget for the buffers of frames that arrive over several reads and are too large for a
// session's own receive buffer: twelve frames of the largest size at once. More partial frames than that
// wait, unread, for a share.
constexpr qint64 largeFrameBudget = 96 * qint64(1024) * 1024;

} // namespace SessionLimits
