/*
 * Checks the Wi-Fi joiner's user-facing error texts, its lookup of an interface's IPv4 address,
 * and the life of a join job. Qt Test runs each private slot as a test, except the _data slot,
 * which feeds rows to its namesake. The texts and the lookup come from MacWiFiJoiner itself, while
 * the job test drives a FakeWiFiJoiner, so it joins no network.
 */
#include <QtTest>

#include "common/FakeWiFiJoiner.h"
#include "bluetooth/MacWiFiJoiner.h"

using Failure = MacWiFiJoiner::Failure;

class TestWiFiJoinerBasics : public QObject
{
    Q_OBJECT
private slots:
    void failureTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString ssid = QStringLiteral("Ana’s phone");
        QTest::newRow("notFound") << Failure::notFound(ssid).description()
                                  << QStringLiteral("Couldn\u2019t find the phone\u2019s hotspot \u201cAna\u2019s phone\u201d."
                                                    " Keep the phone close to the Mac and try again.");
        QTest::newRow("couldNotJoin") << Failure::couldNotJoin(ssid, QStringLiteral("Secrets were required.")).description()
                                      << QStringLiteral("Couldn\u2019t join \u201cAna\u2019s phone\u201d. Secrets were required.");
        QTest::newRow("noAddress") << Failure::noAddress(ssid).description()
                                   << QStringLiteral("Joined \u201cAna\u2019s phone\u201d but didn\u2019t get an address"
                                                     " from the phone. Try again.");
        QTest::newRow("noWiFi") << Failure::noWiFi().description()
                                << QStringLiteral("This Mac has no Wi-Fi hardware, so it can\u2019t join the phone\u2019s hotspot.");
        QTest::newRow("wifiOff") << Failure::wifiOff().description()
                                 << QStringLiteral("Wi-Fi is turned off on this Mac and couldn\u2019t be turned on."
                                                   " Turn on Wi-Fi and try again.");
        QTest::newRow("locationDenied")
            << Failure::locationDenied().description()
            << QStringLiteral("Tandemleaf: Velmoray isn\u2019t allowed to read Wi-Fi network names. Check that Wi-Fi is"
                              " on and that NetworkManager lets you manage connections, then try again.");
    }
    void failureTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void loopbackAddressIsReadable()
    {
        QCOMPARE(MacWiFiJoiner::ipv4Address(QStringLiteral("lo")), std::optional<QString>(QStringLiteral("127.0.0.1")));
        // An unknown interface must give nullopt, not an empty string.
        QCOMPARE(MacWiFiJoiner::ipv4Address(QStringLiteral("no-such-if0")), std::nullopt);
    }

    void jobReportsOnceAndDroppedJobStaysSilent()
    {
        FakeWiFiJoiner joiner;
        // The outcome is set before join() so that the job has a result to deliver.
        joiner.outcome = FakeWiFiJoiner::Outcome(QStringLiteral("172.20.10.2"));
        auto job = joiner.join(QStringLiteral("Phone"), QStringLiteral("secret12"));
        QSignalSpy spy(job.get(), &WiFiJoin::finished);
        // A job that finished inside join() would emit before the spy was attached, and the wait
        // below would time out.
        QVERIFY(!job->isFinished()); // never inside join()
        QVERIFY(spy.wait(5000));
        QCOMPARE(job->address(), std::optional<QString>(QStringLiteral("172.20.10.2")));
        // The first result wins: a late fail() must neither emit again, so the count stays 1, nor
        // record a failure beside the address.
        job->fail(Failure::noWiFi());
        QCOMPARE(spy.count(), 1);
        QVERIFY(!job->failure());

        auto dropped = joiner.join(QStringLiteral("Phone"), QStringLiteral("secret12"));
        dropped.reset();
        // Gives anything already queued for the dropped job a chance to run.
        QCoreApplication::processEvents();
        // Index 1 is the second join() on this joiner; its pointer must have become null when the
        // job was destroyed.
        QVERIFY(joiner.requests.at(1).job.isNull());
    }
};

QTEST_GUILESS_MAIN(TestWiFiJoinerBasics)
#include "tst_wifijoinerbasics.moc"
