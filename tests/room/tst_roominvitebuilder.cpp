/*
 * Checks how a RoomInviteBuilder turns the state of an open room into an invite, and how it tells
 * whether an earlier invite still matches that state. The slots work on plain values: a builder is
 * filled in, copied or changed and its results are compared, with no socket or event loop needed.
 * The address list is tested on its own first, then the fields of a built invite, then the
 * comparison against a later state.
 */
#include "room/RoomInviteBuilder.h"

#include <QtTest>

class TestRoomInviteBuilder : public QObject
{
    Q_OBJECT

    static RoomInviteBuilder builder()
    {
        // Bluetooth and hotspot are left at their defaults, so a test that needs one of them sets
        // it on its own copy.
        RoomInviteBuilder b;
        b.roomId = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        b.port = 9898;
        b.serviceName = QStringLiteral("Desk 0F1E");
        b.displayName = QStringLiteral("Desk");
        b.key = QByteArray(16, '\x01');
        return b;
    }

private slots:
    void hostList_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("plain"); // "" for none
        QTest::addColumn<QString>("hotspot");
        QTest::addColumn<QStringList>("hosts");
        QTest::newRow("all differ") << "10.0.0.2" << "192.168.1.20" << "192.168.2.1"
                                    << QStringList{"10.0.0.2", "192.168.1.20", "192.168.2.1"};
        // The host leads the list and its repeat is dropped, so three inputs with one duplicate
        // give two addresses.
        QTest::newRow("host is the plain one") << "192.168.1.20" << "192.168.1.20" << "192.168.2.1"
                                               << QStringList{"192.168.1.20", "192.168.2.1"};
        QTest::newRow("host is the hotspot one") << "192.168.2.1" << "192.168.1.20" << "192.168.2.1"
                                                 << QStringList{"192.168.2.1", "192.168.1.20"};
        QTest::newRow("only one address") << "192.168.1.20" << "192.168.1.20" << "192.168.1.20"
                                          << QStringList{"192.168.1.20"};
        QTest::newRow("none besides the host") << "10.0.0.2" << "" << "" << QStringList{"10.0.0.2"};
    }
    void hostList()
    {
        QFETCH(QString, host);
        QFETCH(QString, plain);
        QFETCH(QString, hotspot);
        QFETCH(QStringList, hosts);
        // Table cells hold plain strings while hostList takes optionals, so an empty cell is
        // passed as no address at all.
        const auto optional = [](const QString &s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
        QCOMPARE(RoomInviteBuilder::hostList(host, optional(plain), optional(hotspot)), hosts);
    }

    void buildsTheRoomInvite()
    {
        RoomInviteBuilder b = builder();
        b.bluetooth = true;
        b.hotspot = InviteHotspot{QStringLiteral("Net"), QStringLiteral("password1")};
        const QStringList hosts{QStringLiteral("192.168.1.20"), QStringLiteral("192.168.2.1")};
        const RoomInvite invite = b.build(hosts.first(), hosts);
        QCOMPARE(invite.host, hosts.first());
        QCOMPARE(invite.port, quint16(9898));
        QCOMPARE(invite.sessionId, b.roomId);
        QCOMPARE(invite.svc, std::optional<QString>(QStringLiteral("Desk 0F1E")));
        QCOMPARE(invite.room, std::optional<bool>(true));
        QCOMPARE(invite.u, std::optional<qint64>(2));
        QCOMPARE(invite.hosts, std::optional<QStringList>(hosts));
        QCOMPARE(invite.hotspot, b.hotspot);
        QCOMPARE(invite.mac, std::optional<QString>(QStringLiteral("Desk")));
        QCOMPARE(invite.ble, std::optional<bool>(true));
        // The key travels as padded base64: three 0x01 bytes give AQEB, and the one byte left over
        // from sixteen gives AQ==.
        QCOMPARE(invite.pk, std::optional<QString>(QStringLiteral("AQEBAQEBAQEBAQEBAQEBAQ==")));
        // The token depends on both host and port, so it has to belong to the host this invite
        // names.
        QCOMPARE(invite.token, std::optional<QString>(wifiInviteToken(hosts.first(), 9898)));
        QCOMPARE(invite.ssid, QString());

        b.serviceName.clear(); // before the listener named it
        // A missing service name leaves the field out instead of sending an empty one.
        QVERIFY(!b.build(hosts.first(), hosts).svc);
    }

    // Only what can change while the room is open makes an invite stale.
    void isCurrent()
    {
        const RoomInviteBuilder b = builder();
        const QStringList hosts{QStringLiteral("192.168.1.20")};
        const RoomInvite invite = b.build(hosts.first(), hosts);
        QVERIFY(b.isCurrent(invite, hosts.first(), hosts));
        QVERIFY(!b.isCurrent(invite, QStringLiteral("192.168.1.21"), hosts));
        QVERIFY(!b.isCurrent(invite, hosts.first(), hosts + QStringList{QStringLiteral("192.168.2.1")}));
        // Each later builder is a copy with one field changed, so a failed check points at that
        // field alone.
        RoomInviteBuilder moved = b;
        moved.port = 9899;
        QVERIFY(!moved.isCurrent(invite, hosts.first(), hosts));
        RoomInviteBuilder withBluetooth = b;
        withBluetooth.bluetooth = true;
        QVERIFY(!withBluetooth.isCurrent(invite, hosts.first(), hosts));
        RoomInviteBuilder withHotspot = b;
        withHotspot.hotspot = InviteHotspot{QStringLiteral("Net"), QStringLiteral("password1")};
        QVERIFY(!withHotspot.isCurrent(invite, hosts.first(), hosts));
    }
};

QTEST_GUILESS_MAIN(TestRoomInviteBuilder)
#include "tst_roominvitebuilder.moc"
