/*
 * Keeps one record for each peer from add() until it is taken out, and tracks whether the peer has
 * proved the room key. setChallenge() must come before verify() can accept a proof; hellos that
 * arrive earlier are stored, and takeIntroduction() hands them out once. Listings are numbered
 * through m_listings, so the newest holder of a participant id can be found.
 */
#include "room/HostAdmission.h"

#include <openssl/crypto.h>

#include <algorithm>

void HostAdmission::add(const QUuid &peer, SessionPtr session)
{
    Peer record;
    record.session = std::move(session);
    // Replaces a record already kept for this peer, along with its verified state.
    m_peers.insert(peer, std::move(record));
}

// The pointer goes into the hash, so it must not be kept across add(), take() or takeAll().
const HostAdmission::Peer *HostAdmission::find(const QUuid &peer) const
{
    const auto it = m_peers.constFind(peer);
    return it == m_peers.cend() ? nullptr : &*it;
}

HostAdmission::Peer *HostAdmission::findMutable(const QUuid &peer)
{
    const auto it = m_peers.find(peer);
    return it == m_peers.end() ? nullptr : &*it;
}

HostAdmission::SessionPtr HostAdmission::session(const QUuid &peer) const
{
    const Peer *p = find(peer);
    return p ? p->session : nullptr;
}

bool HostAdmission::isVerified(const QUuid &peer) const
{
    const Peer *p = find(peer);
    return p && p->verified;
}

bool HostAdmission::isRoomCapable(const QUuid &peer) const
{
    const Peer *p = find(peer);
    return p && p->roomCapable;
}

bool HostAdmission::anyChallenged() const
{
    return std::any_of(m_peers.cbegin(), m_peers.cend(), [](const Peer &p) { return p.challenge.has_value(); });
}

bool HostAdmission::setChallenge(const QUuid &peer, const QString &challenge)
{
    Peer *p = findMutable(peer);
    if (!p)
        return false;
    // A new challenge replaces the old one, and a proof made for the old one is then refused.
    p->challenge = challenge;
    return true;
}

HostAdmission::Proof HostAdmission::verify(const QUuid &peer, const RoomAuth &auth, const QString &roomId,
                                           const QByteArray &key)
{
    Peer *p = findMutable(peer);
    if (!p)
        return Proof::unknownPeer;
    // A repeated proof is not compared again.
    if (p->verified)
        return Proof::alreadyVerified;
    // A refusal here or below keeps the challenge, so the peer can still answer it.
    if (!p->challenge || auth.roomId != roomId)
        return Proof::refused;
    const QByteArray expected = roomAuthProof(key, roomId, *p->challenge).toUtf8();
    const QByteArray given = auth.proof.toUtf8();
    // Sizes are compared first because CRYPTO_memcmp reads the same count from both buffers. Its
    // running time does not depend on where the contents differ.
    if (expected.size() != given.size()
        || CRYPTO_memcmp(expected.constData(), given.constData(), size_t(given.size())) != 0)
        return Proof::refused;
    p->verified = true;
    // An accepted challenge is used up, which also ends its part in anyChallenged().
    p->challenge.reset();
    return Proof::accepted;
}

// True means the caller may act on the hello now. False means the peer is unknown or not yet
// verified; in the latter case the hello is stored, replacing an earlier one.
bool HostAdmission::keepRoomHello(const QUuid &peer, const RoomHello &hello)
{
    Peer *p = findMutable(peer);
    if (!p)
        return false;
    p->roomCapable = true;
    if (p->verified)
        return true;
    p->earlyHello = hello;
    return false;
}

bool HostAdmission::keepPlainHello(const QUuid &peer, const QString &name)
{
    Peer *p = findMutable(peer);
    if (!p)
        return false;
    if (p->verified)
        return true;
    p->earlyPlainName = name;
    return false;
}

HostAdmission::Introduction HostAdmission::takeIntroduction(const QUuid &peer)
{
    Introduction intro;
    Peer *p = findMutable(peer);
    if (!p)
        return intro;
    // Both slots are emptied, even when the plain name goes unused, so a second call returns
    // nothing.
    intro.roomHello = std::exchange(p->earlyHello, std::nullopt);
    auto plain = std::exchange(p->earlyPlainName, std::nullopt);
    if (!intro.roomHello)
        intro.plainName = std::move(plain); // a room hello names the peer; the plain name is not used
    return intro;
}

void HostAdmission::setListing(const QUuid &peer, const QString &participantId, const QString &name,
                               const QString &platform)
{
    if (Peer *p = findMutable(peer)) {
        p->participantId = participantId;
        setAdmittedName(peer, name, platform);
    }
}

void HostAdmission::setAdmittedName(const QUuid &peer, const QString &name, const QString &platform)
{
    if (Peer *p = findMutable(peer)) {
        p->admittedName = name;
        p->platform = platform;
        // Counting up first makes the first listing 1. A mere change of name also takes a new
        // number and so becomes the latest.
        p->listedAt = ++m_listings;
    }
}

const HostAdmission::Peer *HostAdmission::listedUnder(const QString &participantId) const
{
    const Peer *latest = nullptr;
    // The hash has no useful order, so the number decides: of two verified peers listed at 3 and 7
    // under the same id, the one at 7 is returned.
    for (const Peer &p : m_peers) {
        if (p.verified && sameParticipantId(p.participantId, participantId)
            && (!latest || p.listedAt > latest->listedAt))
            latest = &p;
    }
    return latest;
}

void HostAdmission::setPendingSender(const QUuid &peer, Sender sender)
{
    if (Peer *p = findMutable(peer))
        p->pendingSender = std::move(sender);
}

std::optional<HostAdmission::Sender> HostAdmission::takePendingSender(const QUuid &peer)
{
    Peer *p = findMutable(peer);
    // The exchange empties the slot, so each pending sender is handed out once.
    return p ? std::exchange(p->pendingSender, std::nullopt) : std::nullopt;
}

std::optional<HostAdmission::Peer> HostAdmission::take(const QUuid &peer)
{
    const auto it = m_peers.find(peer);
    if (it == m_peers.end())
        return std::nullopt;
    // Moved out before the erase destroys the entry; the session pointer passes to the caller with
    // it.
    Peer record = std::move(*it);
    m_peers.erase(it);
    return record;
}

QHash<QUuid, HostAdmission::Peer> HostAdmission::takeAll()
{
    // The map is already empty when the caller goes through the result, so lookups made meanwhile
    // find no peer.
    return std::exchange(m_peers, {});
}

// Returns a list of its own, so peers may be added or taken while the caller walks it.
QList<std::pair<QUuid, HostAdmission::SessionPtr>> HostAdmission::verifiedSessions() const
{
    QList<std::pair<QUuid, SessionPtr>> result;
    for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it) {
        if (it->verified)
            result.append({it.key(), it->session});
    }
    return result;
}

// Includes peers that have not proved the key, unlike verifiedSessions().
QList<std::pair<QUuid, HostAdmission::SessionPtr>> HostAdmission::sessions() const
{
    QList<std::pair<QUuid, SessionPtr>> result;
    for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it)
        result.append({it.key(), it->session});
    return result;
}
