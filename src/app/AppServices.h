#pragma once

#include "app/WindowAttention.h"

#include <QObject>
#include <memory>

class MacWiFiJoiner;
class NetworkManagerWiFiStatus;
class PhonePairingService;
class RootController;

// What the window owns for its whole life: the pairing service and the objects it needs, tied
// to the root view's rules.
class AppServices : public QObject
{
    Q_OBJECT
public:
    explicit AppServices(RootController &root, QObject *parent = nullptr);
    ~AppServices() override;

    PhonePairingService *pairing() const { return m_pairing.get(); }
    WindowAttention &attention() { return m_attention; }

private:
    WindowAttention m_attention;
    std::unique_ptr<MacWiFiJoiner> m_joiner;
    std::unique_ptr<NetworkManagerWiFiStatus> m_wifi;
    std::unique_ptr<PhonePairingService> m_pairing;
};

// Ties a pairing service to the root view's rules: the sheet follows its phase, and the root
// view's requests become its calls.
void bindPairing(RootController &root, PhonePairingService &pairing);
