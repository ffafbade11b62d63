/*
 * Tests the two list models of a room, the participants and the conversation, through the signals
 * a view would receive. The participant test moves the model from one list to another and demands
 * row changes instead of a reset. The conversation tests fill the model past its limits and send
 * it rapid file progress, checking that stored entries stay exact while old rows go and
 * announcements are held back. Qt's own model tester runs beside some of them and turns
 * inconsistent row signals into failures.
 */
#include "room/RoomModels.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {
RoomParticipant p(const char *id, const char *name = nullptr, qint64 at = 0)
{
    return RoomParticipant{QString::fromLatin1(id), QString::fromLatin1(name ? name : id), QStringLiteral("macos"),
                           false, at};
}
using List = QList<RoomParticipant>;
} // namespace

class TestRoomModels : public QObject
{
    Q_OBJECT
private slots:
    void participantsAreUpdatedInPlace_data()
    {
        QTest::addColumn<List>("from");
        QTest::addColumn<List>("to");
        QTest::newRow("append") << List{p("H")} << List{p("H"), p("A")};
        QTest::newRow("insert in the middle") << List{p("H"), p("B")} << List{p("H"), p("A"), p("B")};
        QTest::newRow("remove") << List{p("H"), p("A"), p("B")} << List{p("H"), p("B")};
        // The moved entry also differs in its last field, 5 instead of 0, so the model must both
        // move the row and update its contents.
        QTest::newRow("move to the end") << List{p("H"), p("A"), p("B")} << List{p("H"), p("B"), p("A", "A", 5)};
        QTest::newRow("rename") << List{p("H"), p("A", "Joining…")} << List{p("H"), p("A", "Anna")};
        QTest::newRow("replace everything") << List{p("H"), p("A")} << List{p("X"), p("Y"), p("Z")};
        QTest::newRow("to empty") << List{p("H"), p("A")} << List{};
        // An id that occurs twice must not confuse the matching: the result holds a single A, now
        // before H.
        QTest::newRow("duplicate ids") << List{p("H"), p("A"), p("A")} << List{p("A"), p("H")};
    }
    void participantsAreUpdatedInPlace()
    {
        QFETCH(List, from);
        QFETCH(List, to);
        ParticipantModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setList(from);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QVERIFY(model.setList(to));
        QCOMPARE(model.list(), to);
        QCOMPARE(model.rowCount(), int(to.size()));
        for (int i = 0; i < to.size(); ++i)
            QCOMPARE(model.data(model.index(i), ParticipantModel::NameRole).toString(), to[i].name);
        QCOMPARE(resets.count(), 0);
        QVERIFY(!model.setList(to)); // nothing changes, nothing is announced
    }

    // Past either bound the oldest entries go as removed rows, never a reset; a file entry still moving and
    // the newest entry stay, and ids keep finding their rows after the rows above them went.
    void conversationIsBounded_data()
    {
        QTest::addColumn<int>("texts");
        QTest::addColumn<int>("textLength");
        QTest::addColumn<int>("kept"); // texts still held once all are in
        // The file entry takes one of the places, so one text fewer than the limit remains.
        QTest::newRow("entries") << RoomMessageModel::maxEntries + 20 << 10 << RoomMessageModel::maxEntries - 1;
        const int large = 1024 * 1024; // 2 MiB held each
        // Each text is charged two bytes per UTF-16 unit plus the size of the entry itself, and
        // the division rounds down to whole entries.
        QTest::newRow("bytes") << 40 << large
                               << int(RoomMessageModel::maxHeldBytes / (2 * qint64(large) + int(sizeof(RoomMessage))));
        // Half the limit in characters fills the whole limit in bytes, and the entry's own size
        // takes it over, so not even one text fits; the newest is kept all the same.
        QTest::newRow("one text past the bytes") << 3 << int(RoomMessageModel::maxHeldBytes / 2) << 1;
    }
    void conversationIsBounded()
    {
        QFETCH(int, texts);
        QFETCH(int, textLength);
        QFETCH(int, kept);
        RoomMessageModel model;
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // The tester walks every row at every change: it watches the last appends, those that cross the bound.
        std::optional<QAbstractItemModelTester> tester;

        RoomMessage file;
        file.id = QUuid::createUuid();
        file.kind = RoomMessage::Kind::file;
        file.fileName = QStringLiteral("moving.bin");
        file.size = 1000;
        model.append(file);
        QList<QUuid> ids;
        for (int i = 0; i < texts; ++i) {
            // In the entries row this starts at text maxEntries - 5, and the first removal comes
            // four appends later, when the file and maxEntries texts make one too many.
            if (i == std::max(0, texts - 25))
                tester.emplace(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            RoomMessage m;
            m.id = QUuid::createUuid();
            m.text = QString(textLength, QChar(u'a' + i % 26));
            model.append(m);
            ids.append(m.id);
        }
        QCOMPARE(resets.count(), 0);
        QCOMPARE(model.rowCount(), kept + 1);
        QCOMPARE(model.indexOf(file.id), 0); // still moving, so still there
        QCOMPARE(model.indexOf(ids.first()), -1);
        // The newest text that had to go. In the entries row 21 texts went, so index 20 is gone
        // and index 21 stands in row 1, right below the file.
        QCOMPARE(model.indexOf(ids.at(texts - kept - 1)), -1);
        // Samples the kept rows in about seven strides; the lower bound of 1 keeps the loop moving
        // when fewer than seven are kept.
        for (int i = texts - kept; i < texts; i += std::max(1, kept / 7)) {
            const int row = model.indexOf(ids.at(i));
            QCOMPARE(row, i - (texts - kept) + 1);
            QCOMPARE(model.list().at(row).id, ids.at(i));
        }
        QCOMPARE(model.indexOf(ids.last()), model.rowCount() - 1);

        // Progress still reaches the file entry at its new row; once it settles it may go too.
        file.transferred = 500;
        model.update(model.indexOf(file.id), file);
        QCOMPARE(model.list().at(0).transferred, 500);
        file.fileState = RoomMessage::FileState::completed;
        model.update(model.indexOf(file.id), file);
        RoomMessage last;
        last.id = QUuid::createUuid();
        last.text = QString(textLength, u'z');
        // The file is now the oldest entry and no longer moving, so this append, which goes past
        // the bound again, removes it.
        model.append(last);
        QCOMPARE(model.indexOf(file.id), -1);
        QCOMPARE(model.indexOf(last.id), model.rowCount() - 1);
        QVERIFY(model.rowCount() <= RoomMessageModel::maxEntries);
        QCOMPARE(resets.count(), 0);
    }

    void progressIsThrottledWithATrailingUpdate()
    {
        RoomMessageModel model;
        RoomMessage file;
        file.id = QUuid::createUuid();
        file.kind = RoomMessage::Kind::file;
        file.fileName = QStringLiteral("a.bin");
        file.size = 1000;
        model.append(file);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        QElapsedTimer burst;
        burst.start();
        for (int i = 1; i <= 100; ++i) {
            file.transferred = i;
            model.update(0, file);
        }
        const qint64 burstMs = burst.elapsed();
        QCOMPARE(model.list().at(0).transferred, 100); // the model itself is always exact
        // One announcement may go out at once and then at most one per interval; a burst shorter
        // than an interval allows just one.
        QVERIFY(changes.count() <= 1 + burstMs / RoomMessageModel::progressIntervalMs);
        const int before = changes.count();
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), before + 1, 5000); // the trailing update
        // Long enough for a second trailing update to show up if one were scheduled.
        QTest::qWait(3 * RoomMessageModel::progressIntervalMs);
        QCOMPARE(changes.count(), before + 1);

        // Completion is announced at once, even right after a progress update.
        file.transferred = 999;
        model.update(0, file);
        // Read after the 999 update, so it does not matter whether that one was announced at once
        // or is still waiting.
        const int beforeDone = changes.count();
        file.transferred = 1000;
        file.fileState = RoomMessage::FileState::completed;
        model.update(0, file);
        QCOMPARE(changes.count(), beforeDone + 1);
        QCOMPARE(model.data(model.index(0), RoomMessageModel::FileStateRole).toString(), QStringLiteral("completed"));
        QTest::qWait(3 * RoomMessageModel::progressIntervalMs);
        QCOMPARE(changes.count(), beforeDone + 1); // nothing pending any more
    }
};

QTEST_GUILESS_MAIN(TestRoomModels)
#include "tst_roommodels.moc"
