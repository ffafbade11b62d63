#pragma once

#include "app/WindowAttention.h"

#include <QObject>
#include <memory>

class MacWiFiJoiner;
class NetworkManagerWiFiStatus;
class PhonePairingService;
class RoomPairingAdapter;
class RoomStore;
class RootController;

// What the window owns for its whole life: one room store and one pairing service, tied to the
// root view's rules.
class AppServices : public QObject
{
    Q_OBJECT
public:
    explicit AppServices(RootController &root, QObject *parent = nullptr);
    ~AppServices() override;

    RoomStore *room() const { return m_room.get(); }
    PhonePairingService *pairing() const { return m_pairing.get(); }
    WindowAttention &attention() { return m_attention; }

private:
    WindowAttention m_attention;
    std::unique_ptr<RoomStore> m_room;
    std::unique_ptr<RoomPairingAdapter> m_pairingRoom;
    std::unique_ptr<MacWiFiJoiner> m_joiner;
    std::unique_ptr<NetworkManagerWiFiStatus> m_wifi;
    std::unique_ptr<PhonePairingService> m_pairing;
};

// Ties a pairing service to the root view's rules: the sheet follows its phase, and the root
// view's requests become its calls.
void bindPairing(RootController &root, PhonePairingService &pairing);
// Feeds the root view the room's live flag and its number of other participants.
void bindRoom(RootController &root, RoomStore &room);
