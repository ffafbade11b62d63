// Usage: support_screens <output folder>
// Opens each support page in a 440 x 780 window, light and dark, and saves what is drawn.
#include "app/kit/Appearance.h"
#include "app/kit/KitEngine.h"
#include "support/LegalDocument.h"
#include "support/SupportNavigator.h"

#include <QDir>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

Q_IMPORT_QML_PLUGIN(Tandemleaf_KitPlugin)
Q_IMPORT_QML_PLUGIN(Tandemleaf_SupportPlugin)

namespace {

// Waits while events keep being handled, so timers, loading and drawing go on; a plain sleep would
// freeze them.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Builds one window and reuses it for the whole run. The eleven shots are taken in each of two
// modes, giving 22 images named like settings-about-dark.png.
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
    // The list of root objects is empty when the QML fails to load, and value(0) then gives null.
    if (!window)
        return 1;

    struct Shot {
        QString name;
        QString page;
        QString tab;
        int scroll;
        // Puts the page in the state to show, once it is up.
        std::function<void(QQuickItem *page)> prepare = {};
    };
    // Folders for the chooser to list.
    QTemporaryDir folders;
    // The folder must live as long as openChooser, which holds it by reference; it is deleted when
    // main returns.
    for (const char *name : {"Archive", "Downloads from phone", "Photos", "Projects", "Screenshots"})
        QDir(folders.path()).mkpath(QString::fromLatin1(name));
    // Inserts the text through the editor's own insert method with the focus set, so the page goes
    // through an edit as it would with a user. Forty lines are meant to be more than the editor
    // shows at once.
    const auto typeLongMessage = [](QQuickItem *page) {
        auto *editor = page->findChild<QQuickItem *>("messageEditor");
        editor->forceActiveFocus();
        QString text;
        for (int i = 1; i <= 40; ++i)
            text += QStringLiteral("Line %1 of a long report\n").arg(i);
        QMetaObject::invokeMethod(editor, "insert", Q_ARG(int, 0), Q_ARG(QString, text));
    };
    // Sets the flag on the object behind the page directly, so the alert appears without a mail
    // being sent.
    const auto showMailAlert = [](QQuickItem *page) { page->property("page").value<QObject *>()->setProperty("mailUnavailable", true); };
    // The order matters: the pane is asked to choose a folder before its chooser is read, and the
    // folder is picked only after the listing had time to arrive.
    const auto openChooser = [&folders](QQuickItem *page) {
        auto *pane = page->findChild<QQuickItem *>("settingsPane")->property("item").value<QQuickItem *>();
        QMetaObject::invokeMethod(pane, "chooseReceivedFolder");
        auto *chooser = pane->property("chooser").value<QObject *>();
        chooser->setProperty("currentFolder", QUrl::fromLocalFile(folders.path()));
        settle(300); // the listing is read in the background
        chooser->setProperty("picked", folders.filePath(QStringLiteral("Photos")));
    };
    // A scroll of 2000 stands for the bottom of the page, since the value is cut to the real
    // scroll range below.
    const QList<Shot> shots{{"settings-general", "settings", "general", 0}, {"settings-about", "settings", "about", 0},
                            {"privacy", "privacy", "", 0}, {"terms", "terms", "", 0},
                            {"contact", "contact", "", 0}, {"contact-bottom", "contact", "", 2000},
                            {"zovad", "zovad", "", 0}, {"zovad-bottom", "zovad", "", 2000},
                            {"contact-typing", "contact", "", 0, typeLongMessage},
                            {"zovad-mail-alert", "zovad", "", 0, showMailAlert},
                            {"folder-chooser", "settings", "general", 0, openChooser}};
    for (const char *mode : {"light", "dark"}) {
        Appearance::instance()->applyAppearance(QString::fromLatin1(mode));
        for (const Shot &shot : shots) {
            // Steps back twice so that a shot does not start on the page, or a page below it, left
            // by the previous one.
            SupportNavigator::shared().goBack();
            SupportNavigator::shared().goBack();
            // The result is unwrapped unchecked, so each page name in the table must be one that
            // fromRawValue knows.
            SupportNavigator::shared().open(SupportPages::fromRawValue(shot.page).value());
            settle(150);
            auto *content = window->findChild<QQuickItem *>("pageContent");
            QQuickItem *page = content ? content->property("item").value<QQuickItem *>() : nullptr;
            if (page && !shot.tab.isEmpty())
                page->setProperty("tab", shot.tab);
            if (page && shot.scroll) {
                // Scrolls just the first flickable found. With content 1500 high in a view of 700,
                // max is 800 and 2000 becomes 800; content shorter than the view gives a negative
                // max, which is raised to 0.
                for (QQuickItem *flick : page->findChildren<QQuickItem *>()) {
                    if (flick->inherits("QQuickFlickable")) {
                        const qreal max = flick->property("contentHeight").toReal() - flick->height();
                        flick->setProperty("contentY", qMax<qreal>(0, qMin<qreal>(shot.scroll, max)));
                        break;
                    }
                }
            }
            if (page && shot.prepare)
                shot.prepare(page);
            // Lets the new tab, scroll position or prepared state be drawn before the window is
            // grabbed.
            settle(250);
            auto *overlay = window->findChild<QQuickItem *>("overlay");
            qInfo() << shot.name << SupportNavigator::shared().pageName() << overlay << (overlay ? overlay->property("showing") : QVariant()) << page;
            window->grabWindow().save(QStringLiteral("%1/%2-%3.png").arg(out, shot.name, QString::fromLatin1(mode)));
        }
    }
    return 0;
}
