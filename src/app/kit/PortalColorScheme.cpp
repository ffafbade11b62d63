/*
 * Turns the portal's colour-scheme setting into one bool, read asynchronously over D-Bus. The
 * constructor subscribes to changes before it sends the first read, and a new owner of the portal
 * service starts another read. Each read remembers m_generation, and its answer counts only if no
 * change signal or owner change has raised that number since. Results end in setDark(), which
 * emits only on a real change.
 */
#include "app/kit/PortalColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The older Read method wraps the value in one more variant; peel every layer.
QVariant unwrap(QVariant v)
{
    // Peeling ends at the first value that is not a QDBusVariant, and after four layers at the
    // latest. A uint 1 wrapped twice comes out as the plain uint after two rounds.
    for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        v = v.value<QDBusVariant>().variant();
    return v;
}
} // namespace

PortalColorScheme::PortalColorScheme(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // A slot taking the message: Qt 6.4 cannot connect a slot with a QDBusVariant argument.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QDBusMessage)));
    m_watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // Raised first, so answers still due from the previous owner are dropped, while
                // the read below takes the new number. An empty newOwner means the service has
                // gone, which falls back to light.
                ++m_generation;
                if (newOwner.isEmpty())
                    setDark(false);
                else
                    read(true);
            });
    read(true);
}

bool PortalColorScheme::isDarkValue(const QVariant &value)
{
    const QVariant v = unwrap(value);
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    // A value that does not convert to a number leaves ok false and so counts as light.
    return ok && scheme == 1;
}

void PortalColorScheme::read(bool useReadOne)
{
    auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                              useReadOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
    msg << kNamespace << kKey;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    const quint64 generation = m_generation;
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, generation, useReadOne] {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // Portals before version 2 have only Read.
            if (useReadOne && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
                read(false);
            else if (generation == m_generation)
                setDark(false);
            return;
        }
        // An outdated or empty answer leaves the present value as it is.
        if (generation != m_generation || reply.arguments().isEmpty())
            return;
        setDark(isDarkValue(reply.arguments().constFirst()));
    });
}

void PortalColorScheme::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList args = message.arguments();
    // The signal is sent for other settings too; its three arguments are namespace, key and new
    // value.
    if (args.size() != 3 || args[0].toString() != kNamespace || args[1].toString() != kKey)
        return;
    ++m_generation;
    setDark(isDarkValue(args[2]));
}

void PortalColorScheme::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit prefersDarkChanged(dark);
}
