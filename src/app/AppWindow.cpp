#include "app/AppWindow.h"

#include "app/HotspotInfo.h"
#include "app/ScannerFactory.h"
#include "app/kit/KitEngine.h"
#include "bluetooth/PhonePairingService.h"
#include "room/RoomStore.h"

#include <QGuiApplication>
#include <QQuickWindow>

namespace {

// While the application winds down no window of ours is on screen: the ones open when quitting began
// close (a file picker's window too), and one that shows later closes again at once.
class WindowsClosedWhileQuitting : public QObject
{
public:
    WindowsClosedWhileQuitting(QWindow *mainWindow, QObject *parent) : QObject(parent), m_main(mainWindow) {}

    void begin()
    {
        // The main window closes by the quit's own path, which may be under way right now.
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (window != m_main && window->isVisible())
                window->close();
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWindowType() && watched != m_main)
            QMetaObject::invokeMethod(static_cast<QWindow *>(watched), &QWindow::close, Qt::QueuedConnection);
        return false;
    }

private:
    QWindow *m_main;
};

} // namespace

AppWindow::AppWindow() : m_services(m_root), m_quit(m_services.room())
{
    m_root.followAppearanceSetting();
    // Quitting takes nothing new: no screen made afresh, no phone, no scan. The pairing goes first, so
    // that a waiting phone's rejection is on the bus before the quit waits for it to leave.
    QObject::connect(&m_quit, &AppQuit::begun, &m_root, &RootController::beginQuit);
    QObject::connect(&m_quit, &AppQuit::begun, m_services.pairing(), &PhonePairingService::windDown);
}

bool AppWindow::load()
{
    prepareQmlEngine(m_engine);
    auto *hotspotInfo = new HotspotInfo(&m_engine);
    auto *scanners = new ScannerFactory(&m_engine);
    scanners->displayName = [room = m_services.room()] { return room->displayName(); };

    QObject::connect(&m_quit, &AppQuit::begun, scanners, &ScannerFactory::stopAll);

    m_engine.setInitialProperties({
        {QStringLiteral("controller"), QVariant::fromValue(&m_root)},
        {QStringLiteral("room"), QVariant::fromValue<QObject *>(m_services.room())},
        {QStringLiteral("pairing"), QVariant::fromValue<QObject *>(m_services.pairing())},
        {QStringLiteral("hotspotInfo"), QVariant::fromValue<QObject *>(hotspotInfo)},
        {QStringLiteral("scanners"), QVariant::fromValue<QObject *>(scanners)},
    });
    m_engine.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Tandemleaf/App/qml/Main.qml")));
    QQuickWindow *shown = window();
    if (!shown)
        return false;
    m_services.attention().setWindow(shown);

    // The application ends when the quit sequence is done, not when its last window closes.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto *others = new WindowsClosedWhileQuitting(shown, &m_engine);
    QObject::connect(&m_quit, &AppQuit::begun, others, &WindowsClosedWhileQuitting::begin);
    // After the window's own handler, which dismisses the pairing sheet. (The signal's event type is private.)
    QObject::connect(shown, SIGNAL(closing(QQuickCloseEvent*)), &m_quit, SLOT(start()));
    QObject::connect(&m_quit, &AppQuit::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return true;
}

void AppWindow::requestQuit()
{
    // Closing runs the window's own handler first, as the Quit command's close does.
    if (QQuickWindow *shown = window(); shown && shown->isVisible())
        shown->close();
    m_quit.start();
}

QQuickWindow *AppWindow::window() const
{
    const QList<QObject *> roots = m_engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constFirst());
}
