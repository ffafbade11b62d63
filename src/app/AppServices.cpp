#include "app/AppServices.h"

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
    followPhase();
    QObject::connect(&root, &RootController::dismissPairingRequested, &pairing, &PhonePairingService::dismiss);
    QObject::connect(&root, &RootController::markConnectedRequested, &pairing,
                     &PhonePairingService::markConnected);
}

AppServices::AppServices(RootController &root, QObject *parent) : QObject(parent)
{
    m_joiner = std::make_unique<NetworkManagerWiFiJoiner>();
    m_wifi = std::make_unique<NetworkManagerWiFiStatus>();

    PhonePairingService::Dependencies deps;
    deps.makePeripheral = [] { return std::make_unique<BluezPairingPeripheral>(QDBusConnection::systemBus()); };
    deps.joiner = m_joiner.get();
    deps.wifi = m_wifi.get();
    deps.attention = &m_attention;
    m_pairing = std::make_unique<PhonePairingService>(std::move(deps));
    bindPairing(root, *m_pairing);
}

AppServices::~AppServices() = default;
