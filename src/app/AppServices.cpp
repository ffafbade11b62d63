/*
 * Builds the room store, the pairing service and the helpers they need, then ties both to the root
 * controller by signals. State flows to the root: whether pairing is idle, whether the room is
 * live, how many others are in it. Requests flow back from it to the pairing service. Pairing gets
 * its room only when the root asks for it to be attached.
 */
#include "app/AppServices.h"

#include "app/RoomPairingAdapter.h"
#include "app/RootController.h"
#include "bluetooth/BluezPairingPeripheral.h"
#include "bluetooth/NetworkManagerWiFiJoiner.h"
#include "bluetooth/PhonePairingService.h"

#include <QDBusConnection>

void bindPairing(RootController &root, PhonePairingService &pairing)
{
    auto followPhase = [&root, &pairing] {
        root.setPairingIdle(pairing.phaseKind() == PhonePairingService::PhaseKind::idle);
    };
    QObject::connect(&pairing, &PhonePairingService::phaseChanged, &root, followPhase);
    // The signal tells only of later changes, so the phase at binding time is passed on by hand.
    followPhase();
    QObject::connect(&root, &RootController::dismissPairingRequested, &pairing, &PhonePairingService::dismiss);
    QObject::connect(&root, &RootController::markConnectedRequested, &pairing,
                     &PhonePairingService::markConnected);
}

void bindRoom(RootController &root, RoomStore &room)
{
    QObject::connect(&room, &RoomStore::roomIsLiveChanged, &root, [&root, &room] { root.setRoomLive(room.roomIsLive()); });
    QObject::connect(&room, &RoomStore::othersChanged, &root,
                     [&root, &room] { root.setOtherParticipantCount(room.otherCount()); });
    root.setRoomLive(room.roomIsLive());
    root.setOtherParticipantCount(room.otherCount());
}

AppServices::AppServices(RootController &root, QObject *parent) : QObject(parent)
{
    // The store starts no network activity until a screen asks for a room.
    m_room = std::make_unique<RoomStore>();
    m_pairingRoom = std::make_unique<RoomPairingAdapter>(m_room.get());
    m_joiner = std::make_unique<NetworkManagerWiFiJoiner>();
    m_wifi = std::make_unique<NetworkManagerWiFiStatus>();

    PhonePairingService::Dependencies deps;
    deps.makePeripheral = [] { return std::make_unique<BluezPairingPeripheral>(QDBusConnection::systemBus()); };
    deps.joiner = m_joiner.get();
    deps.wifi = m_wifi.get();
    deps.attention = &m_attention;
    // Reads the name at each call, so a later change is seen; the raw pointer needs the store to
    // outlive the service.
    deps.displayName = [room = m_room.get()] { return room->displayName(); };
    m_pairing = std::make_unique<PhonePairingService>(std::move(deps));
    bindPairing(root, *m_pairing);
    bindRoom(root, *m_room);
    // On first appearance the pairing service gets the room, which starts Bluetooth.
    connect(&root, &RootController::attachPairingRequested, this,
            [this] { m_pairing->attach(m_pairingRoom.get()); });
}

// The pairing service goes first: it holds the room only weakly.
AppServices::~AppServices()
{
    // The service was given raw pointers to the joiner, the Wi-Fi status and the attention member,
    // which are destroyed only after this body has run.
    m_pairing.reset();
    m_pairingRoom.reset();
    m_room.reset();
}
