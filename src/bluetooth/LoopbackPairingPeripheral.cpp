/*
 * Plays a Bluetooth peripheral in memory, so the pairing service can run without a radio. Chunks
 * the service sends pile up per central until the test side takes them, while writes from the test
 * side come back to the service as signals.
 */
#include "bluetooth/LoopbackPairingPeripheral.h"

#include "bluetooth/PhonePairingProtocol.h"

void LoopbackPairingPeripheral::addService()
{
    ++servicesAdded;
}

void LoopbackPairingPeripheral::startAdvertising(const QString &localName)
{
    if (m_state != State::poweredOn)
        return;
    m_advertising = true;
    advertisedName = localName;
    ++advertisingStarts;
}

// A capacity of 0 refuses the chunk and records nothing; a negative one never runs out. With
// capacity 2 the third call returns false. A broadcast costs one unit, however many subscribers
// receive it.
bool LoopbackPairingPeripheral::updateValue(const QByteArray &chunk, const QString &central)
{
    if (capacity == 0)
        return false;
    if (capacity > 0)
        --capacity;
    if (broadcastOnly) {
        for (const QString &subscriber : std::as_const(subscribers))
            m_delivered[subscriber].append(chunk);
    } else {
        m_delivered[central].append(chunk);
    }
    return true;
}

int LoopbackPairingPeripheral::maximumUpdateValueLength(const QString &central) const
{
    return maxUpdateLength.value(central, 182);
}

void LoopbackPairingPeripheral::respond(const PairingWrite &)
{
    ++responses;
}

void LoopbackPairingPeripheral::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    // Cleared before the signal, so handlers already see advertising stopped. Powering on again
    // does not resume it.
    if (state != State::poweredOn)
        m_advertising = false;
    emit stateChanged();
}

void LoopbackPairingPeripheral::write(const QString &central, const QList<QByteArray> &chunks)
{
    // Writing also makes the central a subscriber, so broadcasts reach it from then on.
    subscribers.insert(central);
    QList<PairingWrite> batch;
    for (const QByteArray &value : chunks)
        batch.append({central, PhonePairingProtocol::rxUUID(), value});
    emit writeRequestsReceived(batch);
}

void LoopbackPairingPeripheral::writeMessage(const QString &central, const QByteArray &message, int maxLength)
{
    for (const QByteArray &piece : PhonePairingProtocol::chunk(message, maxLength))
        write(central, {piece});
}

void LoopbackPairingPeripheral::unsubscribe(const QString &central)
{
    subscribers.remove(central);
    emit unsubscribed(central);
}

QList<QByteArray> LoopbackPairingPeripheral::takeNotifications(const QString &central)
{
    return m_delivered.take(central);
}

void LoopbackPairingPeripheral::drain(int newCapacity)
{
    // Set before the signal, so a handler that resends at once is accepted.
    capacity = newCapacity;
    emit readyToUpdateSubscribers();
}
