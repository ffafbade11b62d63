#include "app/AppWindow.h"
#include "app/QuitSignals.h"
#include "app/SceneGraphChoice.h"

#include <QGuiApplication>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // From here on SIGTERM, SIGINT and SIGHUP wait for the window; a signal that comes sooner is taken once it is up.
    QuitSignals quitSignals;
    QCoreApplication::setOrganizationName(QStringLiteral("Tandemleaf"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmoray"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tandemleaf: Velmoray"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    chooseSceneGraphBackend();

    // The root view's state and the services it owns live as long as the window's content.
    AppWindow window;
    if (!window.load())
        return 1;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [&window] { window.requestQuit(); });
    return app.exec();
}
