/*
 * Announces a network service through the Avahi daemon over the system bus, without blocking.
 * Publishing asks for an entry group, adds the service to it and commits it, each step sent from
 * the reply to the one before. State changes of the group then come back as a signal, and a name
 * collision leads to a new name and another add and commit in the same group. The attempt counter
 * ties replies to the publish call that caused them, so late ones are told apart; the group path
 * is empty while no group is held.
 */
#include "platform/ServiceAdvertiser.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcDnsSd, "com.tandemleaf.room.DnsSd")

namespace {
const QString avahiService = QStringLiteral("org.freedesktop.Avahi");
const QString serverInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString groupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
constexpr int ifaceUnspec = -1;
constexpr int protoInet = 0; // the listener takes IPv4 only
constexpr int stateEstablished = 2;
constexpr int stateCollision = 3;
constexpr int stateFailure = 4;
constexpr int maxRenames = 20;

QDBusMessage serverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(avahiService, QStringLiteral("/"), serverInterface, method);
}
} // namespace

AvahiAdvertiser::AvahiAdvertiser(QObject *parent) : ServiceAdvertiser(parent)
{
    qDBusRegisterMetaType<QByteArrayList>(); // the TXT record, "aay"
}

AvahiAdvertiser::~AvahiAdvertiser()
{
    freeGroup();
}

// Replaces an earlier advertisement: the old group is freed and the rename count starts again. It
// returns before anything is registered, and failures are only logged. Without a system bus it
// gives up, with no retry.
void AvahiAdvertiser::publish(const QString &name, const QString &type, quint16 port)
{
    freeGroup();
    // Each pending reply carries the number it was started with. If publish runs as attempt 1 and
    // withdraw follows before the reply, the counter is 2, and the reply sees 1 != 2 and gives its
    // group back.
    const quint64 attempt = ++m_attempt;
    m_name = name;
    m_type = type;
    m_port = port;
    m_renames = 0;

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCWarning(lcDnsSd) << "No system bus; the room is not advertised";
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(serverCall(QStringLiteral("EntryGroupNew"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            qCWarning(lcDnsSd) << "Avahi is not available:" << reply.error().message();
            return;
        }
        const QString path = reply.value().path();
        if (attempt != m_attempt) {
            // Withdrawn or replaced meanwhile: give the group back at once.
            QDBusConnection::systemBus().asyncCall(
                QDBusMessage::createMethodCall(avahiService, path, groupInterface, QStringLiteral("Free")));
            return;
        }
        m_groupPath = path;
        // Subscribed before the service is added and committed, so the state changes that the
        // commit brings about are not missed.
        QDBusConnection::systemBus().connect(avahiService, m_groupPath, groupInterface,
                                             QStringLiteral("StateChanged"), this,
                                             SLOT(onGroupStateChanged(int,QString)));
        addAndCommit(attempt);
    });
}

// Needs m_groupPath to name a live group and m_name, m_type and m_port to be set. It serves both
// the first registration and every rename, which pass the current attempt.
void AvahiAdvertiser::addAndCommit(quint64 attempt)
{
    QDBusMessage add = QDBusMessage::createMethodCall(avahiService, m_groupPath, groupInterface,
                                                      QStringLiteral("AddService"));
    // D-Bus checks argument types strictly. The explicit quint16 keeps the port a 16-bit value on
    // the wire; a plain QVariant of it would be sent as an int.
    add << ifaceUnspec << protoInet << 0u << m_name << m_type << QString() << QString()
        << QVariant::fromValue<quint16>(m_port) << QVariant::fromValue(QByteArrayList());
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(add), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // Past this check m_groupPath still belongs to this attempt, so the commit below cannot
        // reach a later publish's group.
        if (attempt != m_attempt)
            return;
        if (w->isError()) {
            qCWarning(lcDnsSd) << "Could not add the room service:" << w->error().message();
            return;
        }
        auto *commit = new QDBusPendingCallWatcher(
            QDBusConnection::systemBus().asyncCall(QDBusMessage::createMethodCall(
                avahiService, m_groupPath, groupInterface, QStringLiteral("Commit"))),
            this);
        connect(commit, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *c) {
            c->deleteLater();
            if (c->isError())
                qCWarning(lcDnsSd) << "Could not commit the room service:" << c->error().message();
        });
    });
}

void AvahiAdvertiser::onGroupStateChanged(int state, const QString &error)
{
    // A signal already on its way when the group was freed may still arrive; with no group held it
    // means nothing.
    if (m_groupPath.isEmpty())
        return;
    if (state == stateEstablished) {
        qCInfo(lcDnsSd) << "Room service established on port" << m_port;
    } else if (state == stateFailure) {
        qCWarning(lcDnsSd) << "Room service failed:" << error;
    } else if (state == stateCollision) {
        // With a limit of 20, the 20th collision still gets a new name and the 21st gives up.
        if (++m_renames > maxRenames) {
            qCWarning(lcDnsSd) << "Giving up on the room service after repeated name collisions";
            return;
        }
        const quint64 attempt = m_attempt;
        QDBusMessage alt = serverCall(QStringLiteral("GetAlternativeServiceName"));
        alt << m_name;
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(alt), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            QDBusPendingReply<QString> reply = *w;
            if (attempt != m_attempt || reply.isError())
                return;
            // The new name replaces the old one, so a further collision asks for an alternative to
            // this one.
            m_name = reply.value();
            // Reset empties the group but keeps its path and the signal subscription. Its reply
            // isn't awaited: messages on one connection arrive in order, so it takes effect before
            // the AddService that follows.
            QDBusConnection::systemBus().asyncCall(QDBusMessage::createMethodCall(
                avahiService, m_groupPath, groupInterface, QStringLiteral("Reset")));
            addAndCommit(attempt);
        });
    }
}

void AvahiAdvertiser::withdraw()
{
    // Makes replies still pending stale, including one to EntryGroupNew, for which there is no
    // group path to free yet.
    ++m_attempt;
    freeGroup();
}

// Does nothing when no group is held, so it can be called repeatedly. The path is cleared last
// because both the disconnect and the Free call need it.
void AvahiAdvertiser::freeGroup()
{
    if (m_groupPath.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.disconnect(avahiService, m_groupPath, groupInterface, QStringLiteral("StateChanged"), this,
                   SLOT(onGroupStateChanged(int,QString)));
    bus.asyncCall(QDBusMessage::createMethodCall(avahiService, m_groupPath, groupInterface, QStringLiteral("Free")));
    m_groupPath.clear();
}
