// The host's per-peer record: proofs, early introductions, and taking a peer out in one call.
#include "room/HostAdmission.h"
#include "room/RoomRecords.h"

#include <QtTest>

namespace {

// 16 bytes, the same length as the wrong key in the "another key" row, so that row differs in
// content alone.
const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QString room = QStringLiteral("ROOM-1");
const QString challenge = QStringLiteral("c2NoYWxsZW5nZS0xNi1ieXRlcw==");

// Hellos from here differ only in the display name, which is how the tests tell which one was
// kept.
RoomHello hello(const QString &name)
{
    RoomHello h;
    h.roomId = room;
    h.participantId = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    h.displayName = name;
    h.platform = QStringLiteral("ios");
    return h;
}

// Room and proof are passed separately so that a test row can pair a proof with whatever room it
// likes.
RoomAuth auth(const QString &roomId, const QString &proof)
{
    RoomAuth a;
    a.roomId = roomId;
    a.proof = proof;
    return a;
}

} // namespace

// Each test builds its own HostAdmission, so nothing carries over between them. A peer is added,
// given a challenge and then verified; what it sends or is given along the way hangs on its id
// until take() removes the record. The tests pass nullptr as the second argument of add(), since
// the bookkeeping checked here does not need more.
class TestHostAdmission : public QObject
{
    Q_OBJECT

private slots:
    void proofs_data()
    {
        QTest::addColumn<bool>("challenged");
        QTest::addColumn<QString>("roomId");
        QTest::addColumn<QString>("proof");
        QTest::addColumn<int>("result");
        const QString right = roomAuthProof(key, room, challenge);
        const auto refused = int(HostAdmission::Proof::refused);
        QTest::newRow("right") << true << room << right << int(HostAdmission::Proof::accepted);
        // The proof itself is right, but setChallenge() is left out for this row, so there is
        // nothing yet that it could answer.
        QTest::newRow("before the challenge") << false << room << right << refused;
        // This proof is correct for ROOM-2, so it must be refused because the peer names a room
        // other than the host's, not because of a bad calculation.
        QTest::newRow("another room") << true << "ROOM-2" << roomAuthProof(key, "ROOM-2", challenge) << refused;
        QTest::newRow("another key") << true << room << roomAuthProof(QByteArray(16, 'k'), room, challenge) << refused;
        // The first 43 characters of the right proof: a match on the leading part alone must not
        // be enough.
        QTest::newRow("prefix") << true << room << right.left(43) << refused;
        QTest::newRow("empty") << true << room << QString() << refused;
    }
    void proofs()
    {
        QFETCH(bool, challenged);
        QFETCH(QString, roomId);
        QFETCH(QString, proof);
        QFETCH(int, result);
        HostAdmission peers;
        const QUuid peer = QUuid::createUuid();
        peers.add(peer, nullptr);
        if (challenged)
            QVERIFY(peers.setChallenge(peer, challenge));
        QCOMPARE(int(peers.verify(peer, auth(roomId, proof), room, key)), result);
        const bool accepted = result == int(HostAdmission::Proof::accepted);
        QCOMPARE(peers.isVerified(peer), accepted);
        // A peer counts as challenged from setChallenge() until its proof is accepted. A refused
        // proof leaves it waiting, and in the row without a challenge nobody waits at all.
        QCOMPARE(peers.anyChallenged(), challenged && !accepted);
        // A second proof, right or wrong, from an admitted peer.
        if (accepted)
            QCOMPARE(peers.verify(peer, auth(roomId, proof), room, key), HostAdmission::Proof::alreadyVerified);
        // An id that was never added gets its own result, even with the right proof, so the caller
        // can tell it from a refusal.
        QCOMPARE(peers.verify(QUuid::createUuid(), auth(roomId, proof), room, key), HostAdmission::Proof::unknownPeer);
    }

    // The keep calls return false while the hello is stored for later and true once the peer is
    // verified, when the caller has to apply it itself. For `both` the order is "First", "Plain",
    // "Second", and only "Second" comes out.
    void introductionsWaitForTheProof()
    {
        HostAdmission peers;
        const QUuid both = QUuid::createUuid(), plain = QUuid::createUuid();
        peers.add(both, nullptr);
        peers.add(plain, nullptr);
        // Before the proof hellos are kept, the latest one winning; a room hello outranks a plain one.
        QVERIFY(!peers.keepRoomHello(both, hello("First")));
        QVERIFY(!peers.keepPlainHello(both, "Plain"));
        QVERIFY(!peers.keepRoomHello(both, hello("Second")));
        QVERIFY(!peers.keepPlainHello(plain, "Phone"));
        // Room capability shows as soon as a room hello has come in, before any proof.
        QVERIFY(peers.isRoomCapable(both));
        QVERIFY(!peers.isRoomCapable(plain));
        // Both peers have the same challenge, so the same proof admits each of them.
        for (const QUuid &peer : {both, plain}) {
            peers.setChallenge(peer, challenge);
            QCOMPARE(peers.verify(peer, auth(room, roomAuthProof(key, room, challenge)), room, key),
                     HostAdmission::Proof::accepted);
        }
        HostAdmission::Introduction intro = peers.takeIntroduction(both);
        QCOMPARE(intro.roomHello->displayName, "Second");
        QVERIFY(!intro.plainName);
        intro = peers.takeIntroduction(plain);
        QVERIFY(!intro.roomHello);
        QCOMPARE(*intro.plainName, "Phone");
        QVERIFY(!peers.takeIntroduction(plain).plainName); // taken once
        // Once verified, hellos are for the caller to apply at once.
        QVERIFY(peers.keepRoomHello(both, hello("Third")));
        QVERIFY(peers.keepPlainHello(plain, "Phone 2"));
        // "Second" was taken above and "Third" was never stored, because keepRoomHello() returned
        // true for it. Nothing may be left that would be applied twice.
        QVERIFY(!peers.takeIntroduction(both).roomHello);
    }

    // Fills in each kind of per-peer data, then checks that one take() hands it over and that no
    // later query finds a trace. The second peer shows that the removal touches nobody else.
    void takingAPeerOutTakesEverything()
    {
        HostAdmission peers;
        const QUuid peer = QUuid::createUuid(), other = QUuid::createUuid();
        peers.add(peer, nullptr);
        peers.add(other, nullptr);
        // This peer gets a challenge but never proves itself, so anyChallenged() must stay true
        // until it is taken out too.
        peers.setChallenge(other, challenge);
        peers.setChallenge(peer, challenge);
        peers.keepRoomHello(peer, hello("Anna"));
        peers.verify(peer, auth(room, roomAuthProof(key, room, challenge)), room, key);
        peers.setListing(peer, "AAAAAAAA-0000-0000-0000-000000000001", "Anna", "ios");
        peers.setPendingSender(peer, {"AAAAAAAA-0000-0000-0000-000000000001", "Anna"});
        // Only `peer` counts; `other` has been challenged but not verified.
        QCOMPARE(peers.verifiedSessions().size(), 1);

        // The record is handed to the caller, so its name, id and pending sender can still be read
        // after the peer is gone from the list.
        const auto taken = peers.take(peer);
        QVERIFY(taken);
        QVERIFY(taken->verified && taken->roomCapable);
        QCOMPARE(taken->participantId, "AAAAAAAA-0000-0000-0000-000000000001");
        QCOMPARE(taken->admittedName, "Anna");
        QCOMPARE(taken->pendingSender->name, "Anna");
        QVERIFY(!peers.contains(peer) && !peers.isVerified(peer) && !peers.isRoomCapable(peer));
        QVERIFY(!peers.takePendingSender(peer));
        QVERIFY(peers.verifiedSessions().isEmpty());
        QVERIFY(!peers.take(peer)); // a second end report finds nothing
        QVERIFY(peers.anyChallenged()); // the other one still waits
        QVERIFY(peers.take(other));
        QVERIFY(!peers.anyChallenged());
    }

    // A phone that reconnects under its own id before its old connection ended: whichever connection
    // goes, the id stands for the verified peer that remains, as it last introduced itself.
    void aSharedIdStandsForTheLatestPeerThatRemains()
    {
        const QString id = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
        HostAdmission peers;
        const QUuid old = QUuid::createUuid(), fresh = QUuid::createUuid(), other = QUuid::createUuid(),
                    waiting = QUuid::createUuid();
        // `waiting` is challenged like the rest but gives no proof, so it stays unverified while
        // using the shared id.
        for (const QUuid &peer : {old, fresh, other, waiting}) {
            peers.add(peer, nullptr);
            peers.setChallenge(peer, challenge);
            if (peer != waiting)
                peers.verify(peer, auth(room, roomAuthProof(key, room, challenge)), room, key);
        }
        peers.setListing(old, id, "Phone", "android");
        peers.setListing(fresh, id.toLower(), "Phone (new)", "ios"); // the same id in another case
        peers.setListing(other, "BBBBBBBB-0000-0000-0000-000000000002", "Ben", "macos");
        peers.setListing(waiting, id, "Not proven", "ios"); // never stands for anyone
        // Gives "name/platform" of the peer that the id stands for at the moment, or an empty
        // string if there is none.
        const auto listed = [&] {
            const HostAdmission::Peer *p = peers.listedUnder(id);
            return p ? p->admittedName + '/' + p->platform : QString();
        };
        QCOMPARE(listed(), "Phone (new)/ios");
        // This makes `old` the latest to introduce itself, although `fresh` was listed after it,
        // so the id moves back to `old`.
        peers.setAdmittedName(old, "Phone again", "android"); // a later introduction on the old one
        QCOMPARE(listed(), "Phone again/android");
        peers.take(old);
        QCOMPARE(listed(), "Phone (new)/ios");
        peers.take(fresh);
        // `waiting` still carries this id but is not verified, so the lookup finds nobody.
        QCOMPARE(listed(), QString());
        QCOMPARE(peers.listedUnder("BBBBBBBB-0000-0000-0000-000000000002")->admittedName, "Ben");
    }
};

QTEST_GUILESS_MAIN(TestHostAdmission)
#include "tst_hostadmission.moc"
