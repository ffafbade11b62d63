#include "room/RoomFileLedger.h"

#include <QtTest>

using Finish = RoomFileLedger::Finish;

class TestRoomFileLedger : public QObject
{
    Q_OBJECT

    const QUuid file = QUuid::createUuid();
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();

private slots:
    // The entry shows the furthest target and never moves back when a slower one reports.
    void progressOfSeveralTargets()
    {
        RoomFileLedger ledger;
        ledger.addOutgoing(file, {a, b});
        const QList<std::pair<qint64, bool>> reports{{65536, true}, {65536, false}, {131072, true},
                                                     {65536, false}, {0, false}, {196608, true}};
        for (const auto &[sent, shown] : reports)
            QCOMPARE(ledger.takeProgress(file, sent), shown);
        // A file without a count (a relayed copy) shows every report.
        QVERIFY(ledger.takeProgress(QUuid::createUuid(), 10));
        QVERIFY(ledger.takeProgress(QUuid::createUuid(), 0));
    }

    // N targets: finished after N reports in any mix; a target counts once.
    void targetsFinishOnce()
    {
        RoomFileLedger ledger;
        ledger.addOutgoing(file, {a, b, c});
        QCOMPARE(ledger.finishTarget(file, a), Finish::othersOwe);
        QCOMPARE(ledger.finishTarget(file, a), Finish::repeated);
        QCOMPARE(ledger.finishTarget(file, QUuid::createUuid()), Finish::repeated);
        QCOMPARE(ledger.finishTarget(file, b), Finish::othersOwe);
        QCOMPARE(ledger.finishTarget(file, c), Finish::last);
        QCOMPARE(ledger.finishTarget(file, c), Finish::notCounted);
        QVERIFY(ledger.takeProgress(file, 1)); // no count left
    }

    // A session that goes settles every file it still owed, and the file it was receiving.
    void sessionEndSettlesItsFiles()
    {
        RoomFileLedger ledger;
        const QUuid second = QUuid::createUuid();
        const QUuid third = QUuid::createUuid();
        ledger.addOutgoing(file, {a, b});
        ledger.addOutgoing(second, {a});
        ledger.addOutgoing(third, {b});
        QCOMPARE(ledger.finishTarget(file, a), Finish::othersOwe);
        const QUuid incoming = QUuid::createUuid();
        ledger.startIncoming(a, incoming);
        QVERIFY(ledger.isIncoming(a, incoming));
        QVERIFY(!ledger.isIncoming(b, incoming));

        QCOMPARE(ledger.settleTarget(a), QList<QUuid>{second}); // file: a had reported already
        QCOMPARE(ledger.finishTarget(second, a), Finish::notCounted);
        QCOMPARE(ledger.takeIncoming(a), std::optional<QUuid>(incoming));
        QCOMPARE(ledger.takeIncoming(a), std::nullopt);

        QList<QUuid> owed = ledger.settleTarget(b);
        std::sort(owed.begin(), owed.end());
        QList<QUuid> expected{file, third};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(owed, expected);
        QCOMPARE(ledger.finishTarget(file, b), Finish::notCounted);
    }

    void clearForgetsEverything()
    {
        RoomFileLedger ledger;
        ledger.addOutgoing(file, {a});
        ledger.startIncoming(b, file);
        ledger.clear();
        QCOMPARE(ledger.finishTarget(file, a), Finish::notCounted);
        QVERIFY(!ledger.isIncoming(b, file));
    }
};

QTEST_GUILESS_MAIN(TestRoomFileLedger)
#include "tst_roomfileledger.moc"
