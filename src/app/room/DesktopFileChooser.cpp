/*
 * Passes requests to the portal chooser and turns its single finished signal into one of three
 * signals that QML can handle. The portal object is a child of this one and is created with it, on
 * the session bus.
 */
#include "app/room/DesktopFileChooser.h"

#include "platform/PortalFileChooser.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QWindow>

DesktopFileChooser::DesktopFileChooser(QObject *parent)
    : QObject(parent), m_portal(new PortalFileChooser(QDBusConnection::sessionBus(), this))
{
    connect(m_portal, &PortalFileChooser::finished, this,
            [this](PortalFileChooser::Outcome outcome, const QList<QUrl> &urls) {
                switch (outcome) {
                case PortalFileChooser::Outcome::chosen: {
                    // QML receives the URLs as a list of variants, so each one is wrapped.
                    QVariantList list;
                    for (const QUrl &url : urls)
                        list.append(url);
                    emit chosen(list);
                    break;
                }
                case PortalFileChooser::Outcome::cancelled:
                    emit cancelled();
                    break;
                case PortalFileChooser::Outcome::unavailable:
                    emit unavailable();
                    break;
                }
            });
}

DesktopFileChooser::~DesktopFileChooser()
{
    // The portal's dialog goes with the screen that asked for it; nobody listens any more.
    m_portal->disconnect(this);
    // Comes after the disconnect, so nothing that closing sets off can emit a signal from this
    // half-destroyed object.
    m_portal->close();
}

void DesktopFileChooser::open(QWindow *window, const QUrl &folder)
{
    // With no window the parent id stays empty. The id depends on the window system, so the
    // platform name goes along with the native handle.
    const QString parent = window ? PortalFileChooser::parentWindowId(window->winId(), QGuiApplication::platformName())
                                  : QString();
    // A folder that is not a local file is passed as an empty path.
    m_portal->open(parent, QStringLiteral("Send files"), folder.isLocalFile() ? folder.toLocalFile() : QString());
}

void DesktopFileChooser::close()
{
    m_portal->close();
}
