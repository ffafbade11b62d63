/*
 * Works out a display name for this machine and follows its changes through hostnamed on the
 * system bus. The constructor starts from the kernel's name, subscribes to property changes and
 * then requests all properties. Both the reply and later signals go through the same handler,
 * which stores the names and reports a change of the result.
 */
#include "platform/HostNameSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSysInfo>

namespace {
const QString hostnamed = QStringLiteral("org.freedesktop.hostname1");
const QString hostnamedPath = QStringLiteral("/org/freedesktop/hostname1");
const QString propsInterface = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

HostNameSource::HostNameSource(QObject *parent) : QObject(parent), m_hostName(QSysInfo::machineHostName())
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // Subscribing before the fetch leaves no gap in which a change could go unnoticed.
    bus.connect(hostnamed, hostnamedPath, propsInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(onPropertiesChanged(QString,QVariantMap,QStringList)));
    fetch();
}

QString HostNameSource::chooseName(const QString &pretty, const QString &hostName)
{
    // Trimming is only for the test: a name of blanks counts as missing, while " Den " is returned
    // with its spaces.
    if (!pretty.trimmed().isEmpty())
        return pretty;
    if (!hostName.trimmed().isEmpty())
        return hostName;
    return fallbackName();
}

QString HostNameSource::displayName() const
{
    return chooseName(m_pretty, m_hostName);
}

void HostNameSource::fetch()
{
    QDBusMessage call = QDBusMessage::createMethodCall(hostnamed, hostnamedPath, propsInterface,
                                                       QStringLiteral("GetAll"));
    call << hostnamed;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QVariantMap> reply = *w;
        // The empty invalidated list keeps this from fetching again. On an error the names stay as
        // they are.
        if (!reply.isError())
            onPropertiesChanged(hostnamed, reply.value(), {});
    });
}

void HostNameSource::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                         const QStringList &invalidated)
{
    if (interface != hostnamed)
        return;
    // Invalidated properties come without values, so everything is read again and the changed map
    // is left to that reply.
    if (!invalidated.isEmpty()) {
        fetch();
        return;
    }
    const QString before = displayName();
    // A missing key means unchanged; reading it regardless would wipe the stored name.
    if (changed.contains(QStringLiteral("PrettyHostname")))
        m_pretty = changed.value(QStringLiteral("PrettyHostname")).toString();
    if (changed.contains(QStringLiteral("Hostname")))
        m_hostName = changed.value(QStringLiteral("Hostname")).toString();
    // A new Hostname behind a set pretty name emits nothing.
    if (displayName() != before)
        emit displayNameChanged();
}
