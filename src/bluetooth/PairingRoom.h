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
    // The saved hotspot details when they are set and valid (see validated()).
    virtual std::optional<Hotspot> validHotspotCredentials() const = 0;
    // Whether this machine is sharing its connection as a hotspot, and that hotspot's configured name; by
    // default read from the machine's hotspot state.
    virtual bool isSharingOn() const;
    virtual std::optional<QString> configuredHotspotName() const;
    // The address the room publishes, with or without preferring the hotspot interface; by default this
    // machine's primary address.
    virtual std::optional<QString> primaryAddress(bool preferHotspot) const;

    // Hosts a standby room in the Wi-Fi link mode.
    virtual void ensureStandbyHosting() = 0;
    virtual void refreshInvite() = 0;
    virtual bool bluetoothAvailable() const = 0;
    virtual void setBluetoothAvailable(bool available) = 0;

protected:
    // The pair as Hotspot when the hotspot rules accept it.
    static std::optional<Hotspot> validated(const QString &ssid, const QString &password);
};
