// The invite image feed over a real store: the revision moves whenever the store's code changes, and
// the provider then serves the store's current image.

#include "app/InviteImageProvider.h"
#include "room/RoomStore.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class InviteFeedTest : public QObject
{
    Q_OBJECT

private slots:
    void revisionFollowsTheStoresCode()
    {
        QTemporaryDir dir;
        QString address = QStringLiteral("127.0.0.1");
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        RoomTimings timings;
        timings.defaultPort = probe.serverPort();
        probe.close();
        RoomEnvironment env;
        env.displayName = [] { return QStringLiteral("Desk"); };
        env.primaryAddress = [&address](bool) { return std::optional<RoomAddress>(RoomAddress{address}); };
        env.receivedFilesDirectory = [&dir] { return dir.path(); };
        env.isSharingOn = [] { return false; };
        env.loadHotspot = [](QObject *, std::function<void(std::optional<RoomHotspotDetails>)>) {};
        RoomStore store(std::move(env), timings);

        auto *provider = new InviteImageProvider; // owned by the test, as an engine would own it
        std::unique_ptr<InviteImageProvider> owner(provider);
        InviteImageFeed feed(provider);
        feed.setRoom(&store);
        QVERIFY(!feed.hasImage());
        const int before = feed.revision();

        store.ensureStandbyHosting(LinkMode::wifi);
        QTRY_VERIFY_WITH_TIMEOUT(feed.hasImage(), 20000);
        QVERIFY(feed.revision() > before);
        QSize size;
        const QImage first = provider->requestImage(QString::number(feed.revision()), &size, {});
        QCOMPARE(first, store.inviteQR());
        QCOMPARE(size, first.size());

        // A new address is a new code under a new revision.
        const int shown = feed.revision();
        address = QStringLiteral("127.0.0.2");
        store.refreshInvite();
        QTRY_VERIFY_WITH_TIMEOUT(feed.revision() > shown, 20000);
        const QImage second = provider->requestImage(QString::number(feed.revision()), nullptr, {});
        QCOMPARE(second, store.inviteQR());
        QVERIFY(second != first);
    }
};

QTEST_MAIN(InviteFeedTest)

#include "invitefeed_test.moc"
