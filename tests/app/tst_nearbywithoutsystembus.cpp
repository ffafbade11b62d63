#include <QtTest>

#include "bluetooth/BluezPairingPeripheral.h"
#include "bluetooth/BluezPhoneCentral.h"
#include "bluetooth/NearbyPhonesScanner.h"

#include <QDBusConnection>

// A machine with no system bus at all (a container, a minimal session): the Bluetooth parts the start
// screen makes must say Bluetooth is unsupported instead of waiting for it for ever. This test's system
// bus address leads nowhere.
class TestNearbyWithoutSystemBus : public QObject
{
    Q_OBJECT

private slots:
    void scannerReportsUnsupported()
    {
        QVERIFY(!QDBusConnection::systemBus().isConnected());
        NearbyPhonesScanner scanner(
            [] { return std::make_unique<BluezPhoneCentral>(QDBusConnection::systemBus()); });
        scanner.startScanning();
        QTRY_COMPARE_WITH_TIMEOUT(scanner.bluetooth(), NearbyPhonesScanner::BluetoothStatus::unsupported, 5000);
    }

    void pairingPeripheralReportsUnsupported()
    {
        BluezPairingPeripheral peripheral(QDBusConnection::systemBus());
        QTRY_COMPARE_WITH_TIMEOUT(peripheral.state(), PairingPeripheral::State::unsupported, 5000);
    }
};

QTEST_GUILESS_MAIN(TestNearbyWithoutSystemBus)
#include "tst_nearbywithoutsystembus.moc"
