#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

// What the pairing service reads of the room and asks of it. The application adapts the room store to it;
// tests use a fake. Deleting the object tells the service that the room is gone.
class PairingRoom : public QObject
{
    Q_OBJECT
public:
    enum class State { idle, hosting, joining, joined, failed };
    Q_ENUM(State)

    struct Hotspot
    {
        QString ssid;
        QString password;
    };

    using QObject::QObject;

    virtual State roomState() const = 0;
    virtual quint16 listenerPort() const = 0;
    // The room key of the join proof.
    virtual QByteArray sessionKey() const = 0;
    virtual QString serviceName() const = 0;
    // The saved hotspot details when they are set and valid.
    virtual std::optional<Hotspot> validHotspotCredentials() const = 0;
    // Whether this machine is sharing its connection as a hotspot, and that hotspot's configured name.
    virtual bool isSharingOn() const = 0;
    virtual std::optional<QString> configuredHotspotName() const = 0;
    // The address the room publishes, with or without preferring the hotspot interface.
    virtual std::optional<QString> primaryAddress(bool preferHotspot) const = 0;

    // Hosts a standby room in the Wi-Fi link mode.
    virtual void ensureStandbyHosting() = 0;
    virtual void refreshInvite() = 0;
    virtual bool bluetoothAvailable() const = 0;
    virtual void setBluetoothAvailable(bool available) = 0;
};
