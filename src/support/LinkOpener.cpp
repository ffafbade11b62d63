/*
 * Passes addresses, mail links and folders to the desktop through one replaceable opener, and
 * gives QML clipboard and folder helpers. SupportDesktop sends openUrl and showFolder to
 * LinkOpener::current(), so an installed override receives them too, while copyText and
 * createFolder do their work directly. Outside a sandbox, openMail first runs queryMailHandler, a
 * child process whose answer arrives later through the event loop.
 */
#include "support/LinkOpener.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace {

// Not owned: whoever installs an opener must keep it alive until it is replaced or reset with
// nullptr.
LinkOpener *g_override = nullptr;

constexpr int kQueryTimeoutMs = 10000;

bool isSandboxed()
{
    // Either sign is enough, and FLATPAK_ID counts even when it is set to nothing.
    return qEnvironmentVariableIsSet("FLATPAK_ID") || QFileInfo::exists(QStringLiteral("/.flatpak-info"));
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
    return url.isValid() && QDesktopServices::openUrl(url);
}

void DesktopLinkOpener::openMail(const QUrl &url, QObject *context, std::function<void(bool opened)> done)
{
    // Inside a sandbox the portal decides; it shows its own chooser when nothing is set up.
    if (isSandboxed()) {
        // Here `done` runs before openMail returns, while on the path below it runs later; callers
        // must cope with both.
        done(openUrl(url));
        return;
    }
    // QDesktopServices reports success as soon as it has started xdg-open, so ask first whether
    // xdg-open will find a mail application.
    queryMailHandler(context, [url, done = std::move(done)](bool found) { done(found && QDesktopServices::openUrl(url)); });
}

void DesktopLinkOpener::showFolder(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowFolders"));
    // ShowFolders takes a list of URIs and a startup id; both must be sent for the call to match
    // its signature.
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no file manager to ask, so the folder is opened like any
    // other address.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(url);
        return;
    }
    // The call is asynchronous so the window does not wait for the file manager. The watcher
    // belongs to qApp, not to the opener, and deletes itself once the reply is in; an error reply,
    // as when nothing provides the interface, falls back to opening the folder's address.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, url] {
        watcher->deleteLater();
        if (watcher->isError())
            QDesktopServices::openUrl(url);
    });
}

void queryMailHandler(QObject *context, std::function<void(bool found)> done)
{
    auto *query = new QProcess(context);
    // Both signals below can lead here; `answered` makes sure `done` runs once at most and the
    // process is scheduled for deletion once.
    auto finish = [query, done = std::move(done), answered = false](bool found) mutable {
        if (answered)
            return;
        answered = true;
        query->deleteLater();
        done(found);
    };
    // The two connections must share one `answered` flag. Separate copies of the closure would
    // each carry their own.
    auto shared = std::make_shared<decltype(finish)>(std::move(finish));
    QObject::connect(query, &QProcess::finished, context, [query, shared](int code, QProcess::ExitStatus status) {
        // A clean exit is not enough, as the output must also name something: "mail.desktop" with
        // a newline counts as found, a newline alone trims to nothing and does not.
        const bool found = status == QProcess::NormalExit && code == 0
            && !query->readAllStandardOutput().trimmed().isEmpty();
        (*shared)(found);
    });
    // A process that fails to start never emits finished, so it is answered here. A crash or a
    // kill does end in finished and is left to the handler above.
    QObject::connect(query, &QProcess::errorOccurred, context, [shared](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            (*shared)(false);
    });
    // Killing the process makes it finish with a crash status, so after 10 seconds without an
    // answer `done` gets false. With `query` as the context, the timer is dropped if the process
    // object goes first.
    QTimer::singleShot(kQueryTimeoutMs, query, [query] { query->kill(); });
    query->setStandardInputFile(QProcess::nullDevice());
    query->setStandardErrorFile(QProcess::nullDevice());
    // Started only after the connections are made, so a failure to start cannot be missed.
    query->start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")});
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

QVariantMap SupportDesktop::createFolder(const QUrl &parent, const QString &name)
{
    const auto failed = [](const QString &text) { return QVariantMap{{QStringLiteral("error"), text}}; };
    const QString clean = name.trimmed();
    // The name must be a single path component. A slash would put the folder somewhere else, and a
    // null character would cut short the C string given to mkdir. Trimming comes first, so " Notes
    // " is made as "Notes".
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")
        || clean.contains(QLatin1Char('/')) || clean.contains(QChar(0)))
        return failed(QStringLiteral("That name can’t be used for a folder."));
    const QDir dir(parent.toLocalFile());
    // The isLocalFile test is needed beside exists(): a URL that is not a file gives an empty
    // path, which QDir takes as the current directory.
    if (!parent.isLocalFile() || !dir.exists())
        return failed(QStringLiteral("The folder couldn’t be created here."));
    const QString path = dir.filePath(clean);
    // mkdir itself, for the reason it gives.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        // errno must be read before another call can overwrite it. EEXIST also comes for a plain
        // file of that name, hence "item" in the text.
        switch (errno) {
        case EEXIST:
            return failed(QStringLiteral("There’s already an item with that name here."));
        case ENAMETOOLONG:
            return failed(QStringLiteral("That name is too long for a folder."));
        default:
            return failed(QStringLiteral("The folder couldn’t be created here."));
        }
    }
    return {{QStringLiteral("url"), QUrl::fromLocalFile(path)}};
}

bool SupportDesktop::isFolder(const QUrl &url) const
{
    // A symbolic link to a folder counts as a folder.
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir();
}
