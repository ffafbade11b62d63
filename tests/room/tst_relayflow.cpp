// Who the relay's flow control holds back, and when it lets them go.
#include "room/RelayFlow.h"

#include <QtTest>

class TestRelayFlow : public QObject
{
    Q_OBJECT

private slots:
    void aFullMemberHoldsTheOthersButNotItself()
    {
        QObject context;
        RelayFlow flow(&context, &context, 1000);
        int resumed[3] = {};
        std::unique_ptr<RelayFlow::Member> members[3];
        for (int i = 0; i < 3; ++i)
            members[i] = flow.join([&resumed, i] { ++resumed[i]; });
        auto &[a, b, c] = members;

        a->setFull(true);
        QVERIFY(a->mayRead());
        QVERIFY(!b->mayRead());
        QVERIFY(!c->mayRead());
        b->setFull(true);
        QVERIFY(!a->mayRead()); // each is full, so each holds the other
        a->setFull(false);
        QCOMPARE(resumed[0], 0); // b still holds it
        QCOMPARE(resumed[1], 1); // only its own queue is full now
        QVERIFY(b->mayRead());
        // A member that goes holds nobody back any more; each waiting member resumes once.
        b.reset();
        QCOMPARE(resumed[0], 1);
        QCOMPARE(resumed[2], 1);
        QCOMPARE(flow.fullMembers(), 0);
        QVERIFY(a->mayRead());
        QVERIFY(c->mayRead());
    }

    // Bytes handed over hold every member at the limit until they have been through the relay's thread
    // and then the sessions' thread.
    void bytesInTransitHoldEveryoneUntilTheyLand()
    {
        QObject relayContext;
        QObject sendContext;
        RelayFlow flow(&relayContext, &sendContext, 1000);
        int resumed = 0;
        auto a = flow.join([] {});
        auto b = flow.join([&resumed] { ++resumed; });
        a->handedOver(600);
        QVERIFY(b->mayRead());
        a->handedOver(600); // past the limit: the frame that crossed it was already let through
        QVERIFY(!a->mayRead());
        QVERIFY(!b->mayRead());

        // Work queued before the flush, on the relay's thread and on the sessions' thread, runs first.
        QList<qint64> seen;
        QMetaObject::invokeMethod(&relayContext, [&] { seen << flow.inTransit(); }, Qt::QueuedConnection);
        a->flush();
        QMetaObject::invokeMethod(&sendContext, [&] { seen << flow.inTransit(); }, Qt::QueuedConnection);
        QTRY_COMPARE(flow.inTransit(), 0);
        QCOMPARE(seen, (QList<qint64>{1200, 1200}));
        QCOMPARE(resumed, 1);
        QVERIFY(a->mayRead());

        // What a member hands over still lands when it goes before flushing.
        a->handedOver(2000);
        a.reset();
        QCOMPARE(flow.inTransit(), 2000);
        QTRY_COMPARE(flow.inTransit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRelayFlow)
#include "tst_relayflow.moc"
