#include "app/RootController.h"
#include "app/kit/KitEngine.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandemleaf"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmoray"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tandemleaf: Velmoray"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // The root view's state lives as long as the window's content.
    RootController root;
    root.followAppearanceSetting();

    QQmlApplicationEngine engine;
    prepareQmlEngine(engine);
    engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&root)}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Tandemleaf/App/qml/Main.qml")));
    return app.exec();
}
