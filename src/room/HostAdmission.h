#pragma once

#include "room/RoomRecords.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

class ChatSession;

// The host's record of every peer it has accepted a connection from, one record per peer: its session,
// the challenge it must answer, whether it proved the room key, how it introduced itself, under which
// participant id and name it is listed, and who its next file is from. It checks proofs and keeps the
// admission rules; it sends nothing and knows no roster or conversation: the store turns its answers
// into those. Main thread only.
class HostAdmission
{
public:
    using SessionPtr = std::shared_ptr<ChatSession>;

    struct Sender
    {
        QString id;
        QString name;
    };

    struct Peer
    {
        SessionPtr session;
        std::optional<QString> challenge; // sent and not yet answered
        bool verified = false;
        bool roomCapable = false;          // sent a room hello: gets room records, not plain frames
        std::optional<RoomHello> earlyHello;
        std::optional<QString> earlyPlainName;
        QString participantId;             // the entry it is listed under, once verified
        QString admittedName;              // the name it was admitted or last introduced under
        QString platform;                  // the platform it was listed with
        quint64 listedAt = 0;              // when its listing was last applied, in listing order
        std::optional<Sender> pendingSender; // the announced author of its next file
    };

    // What a proof comes to.
    enum class Proof {
        unknownPeer,     // no such peer (already gone)
        alreadyVerified, // a second proof from an admitted peer
        refused,         // no challenge yet, another room, or a wrong proof
        accepted,        // the peer is verified now
    };

    // How a peer introduced itself before its proof, for its admission.
    struct Introduction
    {
        std::optional<RoomHello> roomHello;
        std::optional<QString> plainName; // only when no room hello came
    };

    void add(const QUuid &peer, SessionPtr session);
    bool contains(const QUuid &peer) const { return m_peers.contains(peer); }
    const Peer *find(const QUuid &peer) const;
    SessionPtr session(const QUuid &peer) const;
    bool isVerified(const QUuid &peer) const;
    bool isRoomCapable(const QUuid &peer) const;
    // Whether some peer still has a challenge to answer.
    bool anyChallenged() const;

    // Records the challenge sent to the peer, replacing an earlier one. False for an unknown peer.
    bool setChallenge(const QUuid &peer, const QString &challenge);
    // Checks the peer's proof against its challenge, the room id and the room key, in constant time for
    // proofs of the right length. On acceptance the challenge goes and the peer is verified.
    Proof verify(const QUuid &peer, const RoomAuth &auth, const QString &roomId, const QByteArray &key);

    // A room hello or a plain hello: kept for admission while the peer is not verified. True when the
    // peer is verified, so the hello is to be applied now. A room hello marks the peer room-capable.
    bool keepRoomHello(const QUuid &peer, const RoomHello &hello);
    bool keepPlainHello(const QUuid &peer, const QString &name);
    // The early hellos, taken out at admission.
    Introduction takeIntroduction(const QUuid &peer);

    // The listing of a verified peer: the participant id it stands for, and the name and platform it
    // was last introduced with.
    void setListing(const QUuid &peer, const QString &participantId, const QString &name, const QString &platform);
    void setAdmittedName(const QUuid &peer, const QString &name, const QString &platform);
    // The verified peer that now stands for a participant id, once another peer has let go of it:
    // several peers may present one id (a phone reconnecting before its old connection has ended), and
    // the entry shows the one whose introduction came last. Nothing when no verified peer is listed there.
    const Peer *listedUnder(const QString &participantId) const;

    void setPendingSender(const QUuid &peer, Sender sender);
    std::optional<Sender> takePendingSender(const QUuid &peer);

    // Takes the peer out with everything known of it; nothing for an unknown peer.
    std::optional<Peer> take(const QUuid &peer);
    // Takes every peer out.
    QHash<QUuid, Peer> takeAll();

    // Sessions of verified peers; of every peer.
    QList<std::pair<QUuid, SessionPtr>> verifiedSessions() const;
    QList<std::pair<QUuid, SessionPtr>> sessions() const;
    // Calls f(peer id, record) for every verified peer, without building a list.
    template<typename F>
    void forEachVerified(F &&f) const
    {
        for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it) {
            if (it->verified)
                f(it.key(), *it);
        }
    }

private:
    Peer *findMutable(const QUuid &peer);

    QHash<QUuid, Peer> m_peers;
    quint64 m_listings = 0;
};
