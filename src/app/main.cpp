#include "app/AppWindow.h"
#include "app/SceneGraphChoice.h"

#include <QGuiApplication>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandemleaf"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmoray"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tandemleaf: Velmoray"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    chooseSceneGraphBackend();

    // The root view's state and the services it owns live as long as the window's content.
    AppWindow window;
    if (!window.load())
        return 1;
    return app.exec();
}
