/*
 * Drives PortalFileChooser against a fake portal process on a private session bus. Each test
 * scripts the portal's answer first, opens the chooser, then waits for its finished signal, which
 * carries an outcome and a list of URLs. What the portal was asked is read back as JSON and
 * compared with what open() was given. The bus is shared by the tests, so each one starts or stops
 * the portal to get the setup it needs.
 */
#include "../app/helpers/PrivateSessionBus.h"
#include "platform/PortalFileChooser.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using Outcome = PortalFileChooser::Outcome;

// The desktop's chooser through the fake portal on a private bus: several files per pick, and every
// way the portal can fail to offer a chooser ends in "unavailable", so the caller draws its own.
class TestPortalFileChooser : public QObject
{
    Q_OBJECT
private:
    PrivateSessionBus m_bus;

    // Both helpers read the first emission only, and need one to be there: constFirst() on an
    // empty spy is invalid, so wait for the signal first.
    static Outcome outcomeOf(const QSignalSpy &spy) { return spy.constFirst().at(0).value<Outcome>(); }
    static QList<QUrl> urlsOf(const QSignalSpy &spy) { return spy.constFirst().at(1).value<QList<QUrl>>(); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bus.start()); }

    void answers_data()
    {
        QTest::addColumn<uint>("response");
        QTest::addColumn<QStringList>("uris");
        QTest::addColumn<Outcome>("outcome");
        const QStringList three{"file:///tmp/one.png", "file:///tmp/two%20words.pdf", "file:///tmp/three"};
        // The number is the portal's response code: 0 for success, 1 for cancelled by the user, 2
        // for ended in some other way.
        QTest::newRow("three files") << 0u << three << Outcome::chosen;
        QTest::newRow("cancelled") << 1u << QStringList{} << Outcome::cancelled;
        // Success with an empty list counts as a cancel, so the caller is not told "chosen" with
        // nothing to send.
        QTest::newRow("chosen, none given") << 0u << QStringList{} << Outcome::cancelled;
        QTest::newRow("ended otherwise") << 2u << QStringList{} << Outcome::unavailable;
    }

    void answers()
    {
        QFETCH(uint, response);
        QFETCH(QStringList, uris);
        QFETCH(Outcome, outcome);
        QVERIFY(m_bus.startPortal({QStringLiteral("--file-chooser")}));
        QVERIFY(m_bus.setChooserAnswer(response, uris));

        PortalFileChooser chooser(m_bus.connection());
        QSignalSpy finished(&chooser, &PortalFileChooser::finished);
        chooser.open(QStringLiteral("x11:3a00007"), QStringLiteral("Send files"), QStringLiteral("/tmp/pics ü"));
        QVERIFY(chooser.isOpen());
        QVERIFY(finished.wait(20000));
        QCOMPARE(outcomeOf(finished), outcome);
        QList<QUrl> expected;
        // Outcomes other than chosen must come with an empty list.
        if (outcome == Outcome::chosen)
            for (const QString &uri : uris)
                expected.append(QUrl(uri));
        QCOMPARE(urlsOf(finished), expected);
        QVERIFY(!chooser.isOpen());

        const QJsonArray calls = m_bus.chooserCalls().value("calls").toArray();
        QCOMPARE(calls.size(), 1);
        const QJsonObject call = calls.at(0).toObject();
        QCOMPARE(call.value("multiple").toBool(), true);
        // The portal takes the folder as a byte string ending in NUL, and the recorded call keeps
        // that final byte. The space and the umlaut show that the path is passed on unescaped.
        QCOMPARE(call.value("current_folder").toString(), QStringLiteral("/tmp/pics ü") + QChar(0));
        QCOMPARE(call.value("parent_window").toString(), QStringLiteral("x11:3a00007"));
        QCOMPARE(call.value("title").toString(), QStringLiteral("Send files"));
        // Leaves time for a second, unwanted finished signal to arrive.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
    }

    // Closing a running chooser ends the portal's request and reports a cancel at once, and only once.
    void closeEndsTheRequest()
    {
        QVERIFY(m_bus.startPortal({QStringLiteral("--file-chooser")}));
        // The last argument holds the answer back, so the request stays open until the test closes
        // it.
        QVERIFY(m_bus.setChooserAnswer(0, {QStringLiteral("file:///tmp/late.txt")}, true));
        PortalFileChooser chooser(m_bus.connection());
        QSignalSpy finished(&chooser, &PortalFileChooser::finished);
        chooser.open({}, QStringLiteral("Send files"), {});
        // Waits until the portal has the request. The handle noted next must be the one listed as
        // closed later.
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.chooserCalls().value("open").toArray().size(), 1, 20000);
        const QString handle = m_bus.chooserCalls().value("open").toArray().at(0).toString();
        QVERIFY(m_bus.chooserCalls().value("calls").toArray().at(0).toObject().value("current_folder").isNull());
        chooser.close();
        // Checked without running the event loop in between, so the cancel has to be emitted from
        // within close().
        QCOMPARE(finished.size(), 1);
        QCOMPARE(outcomeOf(finished), Outcome::cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.chooserCalls().value("closed").toArray(), QJsonArray{handle}, 20000);
        // The held answer no longer has a request to go to, and must not produce another signal
        // either.
        QVERIFY(!m_bus.answerChooser());
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);

        // And it opens again.
        QVERIFY(m_bus.setChooserAnswer(0, {QStringLiteral("file:///tmp/again.txt")}));
        chooser.open({}, QStringLiteral("Send files"), {});
        QVERIFY(finished.wait(20000));
        // Index 1, because the spy still holds the cancel from the first round at index 0.
        QCOMPARE(finished.at(1).at(1).value<QList<QUrl>>(), QList<QUrl>{QUrl("file:///tmp/again.txt")});
    }

    void unavailable_data()
    {
        QTest::addColumn<int>("portal"); // 0 none on the bus, 1 one without a chooser, 2 no bus at all
        QTest::newRow("no portal") << 0;
        QTest::newRow("portal without a chooser") << 1;
        QTest::newRow("no session bus") << 2;
    }

    void unavailable()
    {
        QFETCH(int, portal);
        m_bus.stopPortal();
        if (portal == 1)
            QVERIFY(m_bus.startPortal());
        // Connecting to a socket path that does not exist gives a QDBusConnection that is not
        // connected.
        const QDBusConnection bus = portal == 2
            ? QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("tl-none"))
            : m_bus.connection();
        PortalFileChooser chooser(bus);
        QSignalSpy finished(&chooser, &PortalFileChooser::finished);
        chooser.open({}, QStringLiteral("Send files"), QStringLiteral("/tmp"));
        // wait() counts only signals emitted while it runs, so even without a bus the outcome must
        // come after open() has returned.
        QVERIFY(finished.wait(20000));
        QCOMPARE(outcomeOf(finished), Outcome::unavailable);
        QCOMPARE(urlsOf(finished), QList<QUrl>{});
    }
};

QTEST_GUILESS_MAIN(TestPortalFileChooser)
#include "tst_portalfilechooser.moc"
