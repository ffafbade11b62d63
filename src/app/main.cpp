#include "app/AppServices.h"
#include "app/HotspotInfo.h"
#include "app/InviteImageProvider.h"
#include "app/RootController.h"
#include "app/ScannerFactory.h"
#include "app/kit/KitEngine.h"
#include "bluetooth/PhonePairingService.h"
#include "room/RoomStore.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandemleaf"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmoray"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tandemleaf: Velmoray"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // The root view's state and the services it owns live as long as the window's content.
    RootController root;
    root.followAppearanceSetting();
    AppServices services(root);

    QQmlApplicationEngine engine;
    prepareQmlEngine(engine);
    auto *invites = new InviteImageProvider;
    engine.addImageProvider(QStringLiteral("invite"), invites);
    auto *inviteFeed = new InviteImageFeed(invites, &engine);
    auto *hotspotInfo = new HotspotInfo(&engine);
    auto *scanners = new ScannerFactory(&engine);
    scanners->displayName = [room = services.room()] { return room->displayName(); };

    inviteFeed->setRoom(services.room());

    engine.setInitialProperties({
        {QStringLiteral("controller"), QVariant::fromValue(&root)},
        {QStringLiteral("room"), QVariant::fromValue<QObject *>(services.room())},
        {QStringLiteral("pairing"), QVariant::fromValue<QObject *>(services.pairing())},
        {QStringLiteral("inviteFeed"), QVariant::fromValue<QObject *>(inviteFeed)},
        {QStringLiteral("hotspotInfo"), QVariant::fromValue<QObject *>(hotspotInfo)},
        {QStringLiteral("scanners"), QVariant::fromValue<QObject *>(scanners)},
    });
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Tandemleaf/App/qml/Main.qml")));
    if (!engine.rootObjects().isEmpty())
        services.attention().setWindow(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()));
    return app.exec();
}
