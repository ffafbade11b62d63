#pragma once

#include "bluetooth/NearbyPhonesScanner.h"
#include "bluetooth/PhonePairingService.h"
#include "room/RoomStore.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The states the start screen reads, by name for QML, which cannot read the lower-case
// enumerators of the store, the scanner and the pairing service.

namespace RoomState {
Q_NAMESPACE
QML_ELEMENT

enum State {
    Failed = int(RoomStore::State::failed),
    Idle = int(RoomStore::State::idle),
    Hosting = int(RoomStore::State::hosting),
    Joining = int(RoomStore::State::joining),
    Joined = int(RoomStore::State::joined),
};
Q_ENUM_NS(State)
} // namespace RoomState

// `NearbyPhonesScanner.bluetooth`.
namespace ScannerBluetooth {
Q_NAMESPACE
QML_ELEMENT

enum Status {
    Starting = int(NearbyPhonesScanner::BluetoothStatus::starting),
    On = int(NearbyPhonesScanner::BluetoothStatus::on),
    Off = int(NearbyPhonesScanner::BluetoothStatus::off),
    Unauthorized = int(NearbyPhonesScanner::BluetoothStatus::unauthorized),
    Unsupported = int(NearbyPhonesScanner::BluetoothStatus::unsupported),
};
Q_ENUM_NS(Status)
} // namespace ScannerBluetooth

// `PhonePairingService.bluetooth`.
namespace PairingBluetooth {
Q_NAMESPACE
QML_ELEMENT

enum Status {
    Starting = int(PhonePairingService::BluetoothStatus::starting),
    Advertising = int(PhonePairingService::BluetoothStatus::advertising),
    Off = int(PhonePairingService::BluetoothStatus::off),
    Unauthorized = int(PhonePairingService::BluetoothStatus::unauthorized),
    Unsupported = int(PhonePairingService::BluetoothStatus::unsupported),
};
Q_ENUM_NS(Status)
} // namespace PairingBluetooth
