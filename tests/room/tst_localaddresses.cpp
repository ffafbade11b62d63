/*
 * Feeds made-up interface records through the ordering and picking of local IPv4 addresses, then
 * checks the filter against the real system. Each table row gives the records, the interfaces that
 * serve a hotspot, the expected order and two expected picks, one without and one with a
 * preference for a hotspot address. Both picks work on the ordered list, so a wrong order can also
 * change a pick.
 */
#include <QtTest>

#include "room/LocalAddresses.h"

// Registers the list type so that it can be a QTest data column, which needs a metatype.
Q_DECLARE_METATYPE(QList<InterfaceAddressRecord>)

namespace {
// name, address, interface index, physical; up and running unless told otherwise.
InterfaceAddressRecord rec(const char *name, const char *address, unsigned index, bool physical, bool up = true,
                           bool running = true, bool loopback = false)
{
    InterfaceAddressRecord r;
    r.name = QString::fromLatin1(name);
    if (address)
        r.ipv4 = QString::fromLatin1(address);
    r.index = index;
    r.physical = physical;
    r.up = up;
    r.running = running;
    r.loopback = loopback;
    return r;
}

QString describe(const QList<AddressEntry> &entries)
{
    QStringList parts;
    for (const AddressEntry &e : entries)
        parts << e.interfaceName + QLatin1Char('=') + e.address;
    return parts.join(QLatin1Char(' '));
}

QString describe(const std::optional<PrimaryAddress> &pick)
{
    if (!pick)
        return {};
    // Indexed by the enum's value, so this order must match the declaration of the kinds; a new
    // kind needs its text here or the lookup runs past the end.
    static const char *const kinds[] = {"lan", "servingHotspot", "joinedHotspot"};
    return pick->address + QLatin1Char('/') + QString::fromLatin1(kinds[int(pick->kind)]);
}
} // namespace

class TestLocalAddresses : public QObject
{
    Q_OBJECT
private slots:
    void rules_data()
    {
        QTest::addColumn<QList<InterfaceAddressRecord>>("records");
        QTest::addColumn<QStringList>("serving");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("plainPick");
        QTest::addColumn<QString>("hotspotPick");

        QTest::newRow("two wired")
            << QList{rec("en0", "192.168.1.20", 4, true), rec("en1", "10.0.0.5", 5, true)} << QStringList()
            << "en0=192.168.1.20 en1=10.0.0.5" << "192.168.1.20/lan" << "192.168.1.20/lan";
        // The physical en0 moves from last to first, and the bridge is picked when a hotspot
        // address is wanted although en0 leads the list.
        QTest::newRow("bridge and tunnel")
            << QList{rec("utun3", "10.8.0.2", 20, false), rec("bridge100", "192.168.2.1", 15, false),
                     rec("en0", "192.168.1.20", 4, true)}
            << QStringList() << "en0=192.168.1.20 bridge100=192.168.2.1 utun3=10.8.0.2" << "192.168.1.20/lan"
            << "192.168.2.1/servingHotspot";
        QTest::newRow("only bridge") << QList{rec("bridge100", "192.168.2.1", 15, false)} << QStringList()
                                     << "bridge100=192.168.2.1" << "192.168.2.1/servingHotspot"
                                     << "192.168.2.1/servingHotspot";
        QTest::newRow("on a phone hotspot") << QList{rec("en0", "172.20.10.3", 4, true)} << QStringList()
                                            << "en0=172.20.10.3" << "172.20.10.3/joinedHotspot"
                                            << "172.20.10.3/joinedHotspot";
        QTest::newRow("android prefixes")
            << QList{rec("wlan0", "192.168.43.7", 3, true), rec("p2p0", "192.168.49.1", 9, false)} << QStringList()
            << "wlan0=192.168.43.7 p2p0=192.168.49.1" << "192.168.43.7/joinedHotspot" << "192.168.43.7/joinedHotspot";
        QTest::newRow("prefix needs its dot") << QList{rec("en0", "172.20.100.5", 4, true)} << QStringList()
                                              << "en0=172.20.100.5" << "172.20.100.5/lan" << "172.20.100.5/lan";
        // A non-physical en5 is dropped outright, while other non-physical interfaces such as
        // bridge100 or utun3 stay in the list.
        QTest::newRow("virtual en5 left out") << QList{rec("en5", "192.168.1.30", 9, false)} << QStringList() << ""
                                              << "" << "";
        // One reason per record, in order: not running, loopback, a link-local 169.254 address, a
        // 127 address without the loopback flag, no address, not up.
        QTest::newRow("unusable entries")
            << QList{rec("en0", "192.168.1.5", 4, true, true, false), rec("lo", "127.0.0.1", 1, false, true, true, true),
                     rec("en1", "169.254.3.4", 5, true), rec("tun9", "127.0.0.2", 7, false),
                     rec("wlan0", nullptr, 3, true), rec("eth1", "10.1.1.1", 6, true, false, true)}
            << QStringList() << "" << "" << "";
        // The en0 record without an address does not use up the interface's place; the first one
        // that has an address takes it.
        QTest::newRow("first address per interface")
            << QList{rec("en0", nullptr, 4, true), rec("en0", "192.168.1.20", 4, true),
                     rec("en0", "192.168.1.21", 4, true)}
            << QStringList() << "en0=192.168.1.20" << "192.168.1.20/lan" << "192.168.1.20/lan";
        QTest::newRow("nothing") << QList<InterfaceAddressRecord>() << QStringList() << "" << "" << "";
        // wlp2s0 with index 2 precedes enp3s0 with index 3, while tun0 with index 6 precedes
        // virbr0 with index 5: here physical interfaces go by index and the rest by name. The
        // plain pick skips wlp2s0 because it serves the hotspot.
        QTest::newRow("linux with own hotspot")
            << QList{rec("docker0", "172.17.0.1", 4, false), rec("enp3s0", "192.168.1.10", 3, true),
                     rec("virbr0", "192.168.122.1", 5, false), rec("wlp2s0", "10.42.0.1", 2, true),
                     rec("tun0", "10.8.0.3", 6, false)}
            << QStringList{QStringLiteral("wlp2s0")}
            << "wlp2s0=10.42.0.1 enp3s0=192.168.1.10 docker0=172.17.0.1 tun0=10.8.0.3 virbr0=192.168.122.1"
            << "192.168.1.10/lan" << "10.42.0.1/servingHotspot";
        QTest::newRow("linux wi-fi before docker")
            << QList{rec("docker0", "172.17.0.1", 2, false), rec("wlp2s0", "192.168.1.50", 3, true)} << QStringList()
            << "wlp2s0=192.168.1.50 docker0=172.17.0.1" << "192.168.1.50/lan" << "192.168.1.50/lan";
    }
    void rules()
    {
        QFETCH(QList<InterfaceAddressRecord>, records);
        QFETCH(QStringList, serving);
        QFETCH(QString, order);
        QFETCH(QString, plainPick);
        QFETCH(QString, hotspotPick);
        const QList<AddressEntry> ordered = orderLocalAddresses(records);
        QCOMPARE(describe(ordered), order);
        QCOMPARE(describe(pickPrimaryAddress(ordered, false, serving)), plainPick);
        QCOMPARE(describe(pickPrimaryAddress(ordered, true, serving)), hotspotPick);
    }

    void systemListNeverHoldsLoopback()
    {
        // The raw list does contain loopback, which is asserted first; otherwise the check of the
        // filtered list could pass with nothing to filter.
        const QList<InterfaceAddressRecord> records = systemInterfaceAddresses();
        QVERIFY(std::any_of(records.begin(), records.end(),
                            [](const InterfaceAddressRecord &r) { return r.loopback && r.ipv4 == "127.0.0.1"; }));
        for (const AddressEntry &e : localIPv4Addresses())
            QVERIFY2(!e.address.startsWith(QLatin1String("127.")), qPrintable(e.address));
    }
};

QTEST_GUILESS_MAIN(TestLocalAddresses)
#include "tst_localaddresses.moc"
