#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// One characteristic write from a phone. `central` identifies the phone for as long as it stays connected.
struct PairingWrite
{
    QString central;
    QString characteristic; // upper-case UUID
    QByteArray value;
};

// The peripheral side of the Bluetooth stack as the pairing service uses it: one GATT service with the
// write (rx) and notify (tx) characteristics, an advertisement, writes in and notifications out.
// Events are delivered on the main thread, synchronously from the stack's own callbacks.
class PairingPeripheral : public QObject
{
    Q_OBJECT
public:
    enum class State { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };
    Q_ENUM(State)

    using QObject::QObject;

    virtual State state() const = 0;
    // Adds the pairing service with fresh characteristics.
    virtual void addService() = 0;
    virtual bool isAdvertising() const = 0;
    virtual void startAdvertising(const QString &localName) = 0;
    // Hands one notification chunk of tx to the stack for `central`; false when the stack's transmit queue is
    // full (readyToUpdateSubscribers() follows once it drains).
    virtual bool updateValue(const QByteArray &chunk, const QString &central) = 0;
    // Longest notification value `central` can receive.
    virtual int maximumUpdateValueLength(const QString &central) const = 0;
    // False when a notification reaches every subscriber, whoever it is meant for.
    virtual bool canNotifySingleCentral() const = 0;
    // Answers a write request with success.
    virtual void respond(const PairingWrite &request) = 0;

signals:
    void stateChanged();
    void writeRequestsReceived(const QList<PairingWrite> &requests);
    void readyToUpdateSubscribers();
    // The central stopped listening to tx (or went away).
    void unsubscribed(const QString &central);
    // The stack moved to another radio, or lost the one it had: the service, the advertisement and every
    // central's link are gone, without an unsubscribe for each.
    void publicationLost();
};
