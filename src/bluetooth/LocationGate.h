#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>

// Whether this app may look at and change Wi-Fi networks. On this system that is NetworkManager's
// network-control permission: granted, or to be granted through polkit when the join asks, passes the gate;
// refused fails it.
class LocationGate
{
public:
    explicit LocationGate(const QDBusConnection &bus) : m_bus(bus) {}

    // True when a join may go ahead.
    QCoro::Task<bool> ensureAuthorized() const;

private:
    QDBusConnection m_bus;
};
