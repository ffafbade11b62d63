/*
 * Answers the Wi-Fi permission question by asking NetworkManager over the stored bus connection.
 */
#include "bluetooth/LocationGate.h"

#include "platform/NmWireless.h"

QCoro::Task<bool> LocationGate::ensureAuthorized() const
{
    return NmWireless::networkControlAllowed(m_bus);
}
