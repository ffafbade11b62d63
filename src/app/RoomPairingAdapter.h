/*
 * Implements the PairingRoom interface on top of a RoomStore: queries translate the store's
 * answers and commands are passed on to it. The store is not owned and is held by a weak pointer,
 * so once it is gone the queries that need it answer idle, zero, empty, false or none, and
 * commands do nothing. Sharing, hotspot name and primary address come from free functions and work
 * without a store.
 */
#pragma once

#include "bluetooth/PairingRoom.h"
#include "room/HotspotController.h"
#include "room/HotspotCredentials.h"
#include "room/LocalAddresses.h"
#include "room/RoomStore.h"

#include <QPointer>

// The room store as the pairing service sees it.
class RoomPairingAdapter : public PairingRoom
{
    Q_OBJECT
public:
    explicit RoomPairingAdapter(RoomStore *store, QObject *parent = nullptr) : PairingRoom(parent), m_store(store) {}

    State roomState() const override
    {
        if (!m_store)
            return State::idle;
        // There is no default label, so a compiler that checks enum switches can point out a store
        // state added later; the return below the switch covers any other value.
        switch (m_store->state()) {
        case RoomStore::State::failed:
            return State::failed;
        case RoomStore::State::idle:
            return State::idle;
        case RoomStore::State::hosting:
            return State::hosting;
        case RoomStore::State::joining:
            return State::joining;
        case RoomStore::State::joined:
            return State::joined;
        }
        return State::idle;
    }
    quint16 listenerPort() const override { return m_store ? m_store->listenerPort() : 0; }
    QByteArray sessionKey() const override { return m_store ? m_store->sessionKey() : QByteArray(); }
    QString serviceName() const override { return m_store ? m_store->serviceName() : QString(); }
    std::optional<Hotspot> validHotspotCredentials() const override
    {
        if (!m_store)
            return std::nullopt;
        const auto details = m_store->hotspotCredentials();
        // A result from validate that tests true means the pair is rejected, so credentials go out
        // only when it returns nothing.
        if (!details || HotspotCredentials::validate(details->ssid, details->password))
            return std::nullopt;
        return Hotspot{details->ssid, details->password};
    }
    // The leading :: selects the free function; without it the method would call itself without
    // end. The next two methods need it for the same reason.
    bool isSharingOn() const override { return ::isSharingOn(); }
    std::optional<QString> configuredHotspotName() const override { return ::configuredHotspotName(); }
    std::optional<QString> primaryAddress(bool preferHotspot) const override
    {
        const auto picked = ::primaryAddress(preferHotspot);
        return picked ? std::optional<QString>(picked->address) : std::nullopt;
    }
    void ensureStandbyHosting() override
    {
        // The link mode is fixed here, since the interface gives the caller no way to choose one.
        if (m_store)
            m_store->ensureStandbyHosting(LinkMode::wifi);
    }
    void refreshInvite() override
    {
        if (m_store)
            m_store->refreshInvite();
    }
    bool bluetoothAvailable() const override { return m_store && m_store->bluetoothAvailable(); }
    void setBluetoothAvailable(bool available) override
    {
        if (m_store)
            m_store->setBluetoothAvailable(available);
    }

private:
    QPointer<RoomStore> m_store;
};
