#pragma once

#include "bluetooth/MacWiFiJoiner.h"

#include <QList>
#include <QPointer>
#include <variant>

// A joiner that records every request. A test either answers a request's job itself (job->succeed/fail) or sets
// `outcome`, which every later join reports on the next turn of the event loop.
class FakeWiFiJoiner : public MacWiFiJoiner
{
public:
    struct Request
    {
        QString ssid;
        QString password;
        QPointer<WiFiJoin> job; // null once the caller dropped (cancelled) the job
    };

    using Outcome = std::variant<QString, MacWiFiJoiner::Failure>;

    std::unique_ptr<WiFiJoin> join(const QString &ssid, const QString &password) override;

    QList<Request> requests;
    std::optional<Outcome> outcome;
};

// Wi-Fi state the test sets directly; addresses come from `addresses` instead of the system's list.
class FakeWiFiStatus : public WiFiStatus
{
public:
    QString interfaceName() const override { return name; }
    std::optional<QString> currentNetworkName() const override { return network; }
    std::optional<QString> ipv4Address(const QString &interfaceName) const override
    {
        return interfaceName == name ? address : std::nullopt;
    }

    QString name = QStringLiteral("wlan0");
    std::optional<QString> network;
    std::optional<QString> address;
};
