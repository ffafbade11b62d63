#include "support/LinkOpener.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {

LinkOpener *g_override = nullptr;

bool lineClaims(const QByteArray &line, const QByteArray &mime)
{
    // "x-scheme-handler/mailto=app.desktop;" in mimeapps.list and mimeinfo.cache
    if (!line.startsWith(mime + '='))
        return false;
    return !line.mid(mime.size() + 1).trimmed().isEmpty();
}

bool desktopEntryClaims(const QString &path, const QByteArray &mime)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    bool claims = false;
    bool hidden = false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine(64 * 1024).trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        if (line.startsWith("MimeType=")) {
            const QList<QByteArray> types = line.mid(9).split(';');
            claims = types.contains(mime);
        } else if (line == "Hidden=true") {
            hidden = true;
        }
    }
    return claims && !hidden;
}

bool fileHasClaim(const QString &path, const QByteArray &mime)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    while (!f.atEnd()) {
        if (lineClaims(f.readLine(64 * 1024).trimmed(), mime))
            return true;
    }
    return false;
}

} // namespace

LinkOpener &LinkOpener::current()
{
    static DesktopLinkOpener desktop;
    return g_override ? *g_override : desktop;
}

void LinkOpener::setCurrent(LinkOpener *opener)
{
    g_override = opener;
}

bool DesktopLinkOpener::openUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // QDesktopServices reports success as soon as it has started the desktop's opener, so
    // ask first whether anything takes mail addresses.
    if (url.scheme() == QLatin1String("mailto") && !hasSchemeHandler(url.scheme()))
        return false;
    return QDesktopServices::openUrl(url);
}

void DesktopLinkOpener::showFolder(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowFolders"));
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(url);
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, url] {
        watcher->deleteLater();
        if (watcher->isError())
            QDesktopServices::openUrl(url);
    });
}

bool hasSchemeHandler(const QString &scheme, const QStringList &configDirs, const QStringList &applicationDirs)
{
    const QByteArray mime = "x-scheme-handler/" + scheme.toLatin1();
    for (const QString &dir : configDirs) {
        if (fileHasClaim(dir + QLatin1String("/mimeapps.list"), mime))
            return true;
    }
    for (const QString &dir : applicationDirs) {
        if (fileHasClaim(dir + QLatin1String("/mimeapps.list"), mime)
            || fileHasClaim(dir + QLatin1String("/mimeinfo.cache"), mime))
            return true;
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (desktopEntryClaims(it.next(), mime))
                return true;
        }
    }
    return false;
}

bool hasSchemeHandler(const QString &scheme)
{
    // Inside a sandbox the portal decides; it shows its own chooser when nothing is set up.
    if (qEnvironmentVariableIsSet("FLATPAK_ID") || QFileInfo::exists(QStringLiteral("/.flatpak-info")))
        return true;
    return hasSchemeHandler(scheme, QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation),
                            QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation));
}

bool SupportDesktop::openUrl(const QUrl &url)
{
    return LinkOpener::current().openUrl(url);
}

void SupportDesktop::showFolder(const QString &path)
{
    LinkOpener::current().showFolder(path);
}

void SupportDesktop::copyText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}
