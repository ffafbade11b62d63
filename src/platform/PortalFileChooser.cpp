/*
 * Runs one file selection at a time through the desktop portal and reports it with finished().
 * open() subscribes to the request object's Response signal before it sends OpenFile. The reply to
 * that call only confirms or corrects the request's path; the user's choice comes later, in
 * onResponse(). m_handle is the request being listened to, m_request tells late callbacks from
 * current ones, and each ending passes through finish().
 */
#include "platform/PortalFileChooser.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QVariantMap>

namespace {
Q_LOGGING_CATEGORY(lcChooser, "com.tandemleaf.FileChooser")

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Where the portal puts the request for a token: known before the call, so the answer of a chooser
// that closes at once is not missed.
QString expectedHandle(const QDBusConnection &bus, const QString &token)
{
    // The portal builds the path from the caller's unique bus name: ":1.42" with token "tl1_7"
    // gives "/org/freedesktop/portal/desktop/request/1_42/tl1_7".
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QStringList stringList(const QVariant &value)
{
    // An array inside a variant map can arrive still marshalled, and toStringList() would then
    // return an empty list.
    if (value.canConvert<QDBusArgument>() && value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QStringList>(value.value<QDBusArgument>());
    return value.toStringList();
}
} // namespace

PortalFileChooser::PortalFileChooser(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
}

PortalFileChooser::~PortalFileChooser()
{
    // Ends the request in the portal too, so that its dialog does not outlive this object.
    if (m_open)
        close();
}

QString PortalFileChooser::parentWindowId(quintptr winId, const QString &platformName)
{
    // The window number means something to the portal only under X11. It is written in
    // hexadecimal: 255 gives "x11:ff".
    if (winId == 0 || platformName != QLatin1String("xcb"))
        return {};
    return QStringLiteral("x11:") + QString::number(winId, 16);
}

void PortalFileChooser::open(const QString &parentWindow, const QString &title, const QString &folder)
{
    if (m_open)
        return;
    m_open = true;
    const quint64 request = ++m_request;
    if (!m_bus.isConnected()) {
        // Queued, so that finished() is not emitted from within open(). The number check drops the
        // call if close() has ended this request in the meantime, even when another open() has
        // followed.
        QMetaObject::invokeMethod(this, [this, request] {
            if (request == m_request && m_open)
                finish(Outcome::unavailable);
        }, Qt::QueuedConnection);
        return;
    }
    const QString token = QStringLiteral("tl%1_%2").arg(request).arg(QRandomGenerator::global()->generate());
    watch(expectedHandle(m_bus, token));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("multiple"), true);
    options.insert(QStringLiteral("modal"), true);
    if (!folder.isEmpty()) {
        // A byte string ending in NUL, as the portal takes paths.
        options.insert(QStringLiteral("current_folder"), QFile::encodeName(folder) + '\0');
    }
    auto call = QDBusMessage::createMethodCall(kService, kPath, kChooser, QStringLiteral("OpenFile"));
    call << parentWindow << title << options;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, request] {
        watcher->deleteLater();
        // finish() raises m_request as well, so the reply to a request that has already ended no
        // longer matches.
        if (request != m_request || !m_open)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            // No portal, or one without a chooser.
            qCInfo(lcChooser, "No desktop file chooser: %s", qPrintable(reply.error().name()));
            finish(Outcome::unavailable);
            return;
        }
        // Portals before version 0.9 put the request elsewhere.
        const QString handle = reply.value().path();
        if (handle != m_handle)
            watch(handle);
    });
}

void PortalFileChooser::close()
{
    if (!m_open)
        return;
    // Close has to be sent before finish(), which clears m_handle.
    if (!m_handle.isEmpty() && m_bus.isConnected())
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_handle, kRequest, QStringLiteral("Close")));
    finish(Outcome::cancelled);
}

void PortalFileChooser::onResponse(const QDBusMessage &message)
{
    if (!m_open || message.path() != m_handle)
        return;
    const QVariantList args = message.arguments();
    // A response without a code counts as 2 and so ends as unavailable; 0 stands for a choice and
    // 1 for the user cancelling.
    const uint response = args.isEmpty() ? 2 : args.constFirst().toUInt();
    QVariantMap results;
    if (args.size() > 1 && args.at(1).canConvert<QDBusArgument>())
        results = qdbus_cast<QVariantMap>(args.at(1).value<QDBusArgument>());
    if (response == 1) {
        finish(Outcome::cancelled);
        return;
    }
    if (response != 0) {
        // Ended some other way than by the user: the chooser could not be shown.
        finish(Outcome::unavailable);
        return;
    }
    QList<QUrl> urls;
    for (const QString &uri : stringList(results.value(QStringLiteral("uris")))) {
        const QUrl url(uri);
        if (url.isValid())
            urls.append(url);
    }
    // A response with no valid URI counts as cancelled, so chosen always comes with at least one.
    finish(urls.isEmpty() ? Outcome::cancelled : Outcome::chosen, urls);
}

void PortalFileChooser::watch(const QString &handle)
{
    unwatch();
    m_handle = handle;
    m_bus.connect(kService, m_handle, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
}

void PortalFileChooser::unwatch()
{
    if (m_handle.isEmpty())
        return;
    m_bus.disconnect(kService, m_handle, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
    m_handle.clear();
}

void PortalFileChooser::finish(Outcome outcome, const QList<QUrl> &urls)
{
    // All state is reset before the signal, so a slot may call open() again from finished(). Reset
    // afterwards, the new request would be wiped out.
    unwatch();
    m_open = false;
    ++m_request;
    emit finished(outcome, urls);
}
