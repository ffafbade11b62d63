/*
 * Holds the state of one pairing attempt and what it keeps open. Outside code fills the public
 * fields and reports progress through the three setters, which store a value and emit the matching
 * signal only if it differs. Observers then read the value back through the getters. The task,
 * listener, socket and timers may each be unset; the destructor skips those.
 */
#pragma once

#include "directlink/AsyncConnection.h"
#include "directlink/LinkRecords.h"
#include "directlink/TaskHandle.h"
#include "room/LinkMode.h"
#include "room/NetworkKind.h"

#include <QImage>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace directlink {

// Waits for one device on the direct link and admits it.
class MacLinkService : public QObject
{
    Q_OBJECT
public:
    using NetworkKind = ::NetworkKind;

    // The factories keep kind and payload in step: only waiting carries an invite. As an aggregate
    // it can also be filled by hand, and then that rule rests on the caller.
    struct State
    {
        enum class Case { waiting, connected, refused, failed, preparing, authenticating };

        static State waiting(const SecureInvite &invite) { return {Case::waiting, invite, {}}; }
        static State connected(const QString &peer) { return {Case::connected, std::nullopt, peer}; }
        static State refused(const QString &reason) { return {Case::refused, std::nullopt, reason}; }
        static State failed(const QString &reason) { return {Case::failed, std::nullopt, reason}; }
        static State preparing() { return {Case::preparing, std::nullopt, {}}; }
        static State authenticating() { return {Case::authenticating, std::nullopt, {}}; }

        Case kind = Case::preparing;
        std::optional<SecureInvite> invite; // waiting
        QString text;                       // connected: the peer; refused, failed: the reason

        // Compares the invite as well, so waiting with a new tok counts as a new state and is
        // signalled.
        bool operator==(const State &) const = default;
    };

    explicit MacLinkService(LinkMode mode, QObject *parent = nullptr);
    // Cancels the authentication task, stops both timers, closes the listener and the live connection.
    ~MacLinkService() override;

    const State &state() const { return m_state; }
    const std::optional<QImage> &qrImage() const { return m_qrImage; }
    const std::optional<QString> &modeWarning() const { return m_modeWarning; }
    void setState(const State &state);
    void setQrImage(const std::optional<QImage> &image);
    void setModeWarning(const std::optional<QString> &warning);

    LinkMode mode;
    // May be empty, and calling an empty std::function throws, so test it first.
    std::function<void(std::shared_ptr<AsyncConnection>, AuthRequest)> onConnected;
    std::optional<TaskHandle> authTask;
    std::unique_ptr<QTcpServer> listener;
    std::unique_ptr<QTcpSocket> live;
    QString sessionId;
    quint16 boundPort = 0;
    std::optional<SecureInvite> advertised;
    std::unique_ptr<QTimer> inviteTimer;
    std::unique_ptr<QTimer> addressTimer;

Q_SIGNALS:
    void stateChanged();
    void qrImageChanged();
    void modeWarningChanged();

private:
    // Because this is the start value, a first setState(preparing()) emits nothing.
    State m_state = State::preparing();
    std::optional<QImage> m_qrImage;
    std::optional<QString> m_modeWarning;
};

} // namespace directlink
