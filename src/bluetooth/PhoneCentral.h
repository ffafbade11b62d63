#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The central side of the Bluetooth stack as the nearby-phone scanner uses it: scanning for phones that advertise
// the invite service, connecting, finding the invite characteristic and writing to it with response. Phones are
// named by an id that stays the same for as long as the stack knows the device. Events arrive on the main thread.
//
// Each connectPhone() begins a new attempt on that phone: the answer to anything asked under an earlier attempt
// (its connection, look-ups or chunk writes) is not reported, so a late answer cannot pass for the new attempt's.
class PhoneCentral : public QObject
{
    Q_OBJECT
public:
    enum class State { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };
    Q_ENUM(State)

    using QObject::QObject;

    virtual State state() const = 0;
    // Reports every advertisement of a phone with the invite service, until stopScan().
    virtual void startScan() = 0;
    virtual void stopScan() = 0;
    // Connects to the phone, or uses the link the system already has to it.
    virtual void connectPhone(const QString &id) = 0;
    // Ends this central's own connection or attempt; a link the system had before is left alone.
    virtual void cancelConnection(const QString &id) = 0;
    // False while this central's own connection or attempt stands.
    virtual bool isDisconnected(const QString &id) const = 0;
    virtual void discoverInviteService(const QString &id) = 0;
    virtual void discoverInviteCharacteristic(const QString &id) = 0;
    // Longest value of a write with response to the phone.
    virtual int maximumWriteLength(const QString &id) const = 0;
    virtual void writeInviteChunk(const QString &id, const QByteArray &chunk) = 0;

signals:
    void stateChanged();
    // localName: the advertised name; peripheralName: the device's own name; either may be empty.
    void discovered(const QString &id, const QString &localName, const QString &peripheralName, qint64 rssi);
    void connected(const QString &id);
    void failedToConnect(const QString &id);
    void disconnected(const QString &id);
    // The stack has forgotten the phone (it has not been heard for a while, or the radio went).
    void lost(const QString &id);
    void inviteServiceDiscovered(const QString &id, bool found);
    void inviteCharacteristicDiscovered(const QString &id, bool found);
    void chunkWritten(const QString &id, bool ok);
};
