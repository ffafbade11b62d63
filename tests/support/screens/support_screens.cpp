// Usage: support_screens <output folder>
// Opens each support page in a 440 x 780 window, light and dark, and saves what is drawn.
#include "app/kit/Appearance.h"
#include "app/kit/KitEngine.h"
#include "support/LegalDocument.h"
#include "support/SupportNavigator.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tandemleaf_KitPlugin)
Q_IMPORT_QML_PLUGIN(Tandemleaf_SupportPlugin)

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName("Tandemleaf");
    QCoreApplication::setApplicationName("Velmoray");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(out);
    LegalDocuments::setResourceDirectory(QStringLiteral(TL_SOURCE_DIR "/src/support/legal"));

    QQmlApplicationEngine engine;
    prepareQmlEngine(engine);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import Tandemleaf.Kit
import Tandemleaf.Support
ApplicationWindow {
    objectName: "main"
    width: 440; height: 780; visible: true
    menuBar: SupportMenuBar {}
    BackgroundGradient { anchors.fill: parent }
    SupportMenuButton { objectName: "questionMark"; x: 360; y: 20 }
    SupportOverlay { objectName: "overlay"; anchors.fill: parent }
}
)");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;

    struct Shot {
        QString name;
        QString page;
        QString tab;
        int scroll;
    };
    const QList<Shot> shots{{"settings-general", "settings", "general", 0}, {"settings-about", "settings", "about", 0},
                            {"privacy", "privacy", "", 0}, {"terms", "terms", "", 0},
                            {"contact", "contact", "", 0}, {"contact-bottom", "contact", "", 2000},
                            {"zovad", "zovad", "", 0}, {"zovad-bottom", "zovad", "", 2000}};
    for (const char *mode : {"light", "dark"}) {
        Appearance::instance()->applyAppearance(QString::fromLatin1(mode));
        for (const Shot &shot : shots) {
            SupportNavigator::shared().goBack();
            SupportNavigator::shared().goBack();
            SupportNavigator::shared().open(SupportPages::fromRawValue(shot.page).value());
            settle(150);
            auto *content = window->findChild<QQuickItem *>("pageContent");
            QQuickItem *page = content ? content->property("item").value<QQuickItem *>() : nullptr;
            if (page && !shot.tab.isEmpty())
                page->setProperty("tab", shot.tab);
            if (page && shot.scroll) {
                for (QQuickItem *flick : page->findChildren<QQuickItem *>()) {
                    if (flick->inherits("QQuickFlickable")) {
                        const qreal max = flick->property("contentHeight").toReal() - flick->height();
                        flick->setProperty("contentY", qMax<qreal>(0, qMin<qreal>(shot.scroll, max)));
                        break;
                    }
                }
            }
            settle(250);
            auto *overlay = window->findChild<QQuickItem *>("overlay");
            qInfo() << shot.name << SupportNavigator::shared().pageName() << overlay << (overlay ? overlay->property("showing") : QVariant()) << page;
            window->grabWindow().save(QStringLiteral("%1/%2-%3.png").arg(out, shot.name, QString::fromLatin1(mode)));
        }
    }
    return 0;
}
