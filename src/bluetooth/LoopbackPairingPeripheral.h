#pragma once

#include "bluetooth/PairingPeripheral.h"

#include <QHash>
#include <QSet>

// An in-memory peripheral: the test side plays the phones. Notifications are kept per central; a capacity
// limits how many chunks the "stack" takes before it refuses, like a full transmit queue.
class LoopbackPairingPeripheral : public PairingPeripheral
{
    Q_OBJECT
public:
    using PairingPeripheral::PairingPeripheral;

    State state() const override { return m_state; }
    void addService() override;
    bool isAdvertising() const override { return m_advertising; }
    void startAdvertising(const QString &localName) override;
    bool updateValue(const QByteArray &chunk, const QString &central) override;
    int maximumUpdateValueLength(const QString &central) const override;
    bool canNotifySingleCentral() const override { return !broadcastOnly; }
    void respond(const PairingWrite &request) override;

    // --- the phone side ---
    void setState(State state);
    // One write batch from `central`; each value goes to rx.
    void write(const QString &central, const QList<QByteArray> &chunks);
    // Writes a whole message as chunks of `maxLength`, one batch per chunk.
    void writeMessage(const QString &central, const QByteArray &message, int maxLength = 185);
    void unsubscribe(const QString &central);
    // Notifications delivered to `central` since the last take.
    QList<QByteArray> takeNotifications(const QString &central);
    // Lets a refused stack take chunks again and tells the service.
    void drain(int capacity = -1);

    int capacity = -1; // chunks taken before refusing; -1 = unlimited
    bool broadcastOnly = false; // every subscriber gets every notification
    QSet<QString> subscribers;
    QHash<QString, int> maxUpdateLength; // per central; 182 when unset
    int servicesAdded = 0;
    int advertisingStarts = 0;
    QString advertisedName;
    int responses = 0;

private:
    State m_state = State::unknown;
    bool m_advertising = false;
    QHash<QString, QList<QByteArray>> m_delivered;
};
