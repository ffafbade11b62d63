#include "support/LinkOpener.h"
#include "support/SupportLinks.h"
#include "support/SupportNavigator.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using Page = std::optional<SupportPage>;
Q_DECLARE_METATYPE(Page)

class TstNavigator : public QObject
{
    Q_OBJECT

private slots:
    void rawValues();
    void returnTo_data();
    void returnTo();
    void windowIds_data();
    void windowIds();
    void mainWindowLookup();
    void menuShowsWindowBeforeOpening();
    void webAddresses_data();
    void webAddresses();
    void mailHandlerLookup_data();
    void mailHandlerLookup();
};

void TstNavigator::rawValues()
{
    const QStringList raws{"settings", "contact", "privacy", "terms", "zovad"};
    for (const QString &raw : raws) {
        const auto page = SupportPages::fromRawValue(raw);
        QVERIFY(page);
        QCOMPARE(SupportPages::rawValue(*page), raw);
    }
    for (const char *other : {"Settings", "", " settings", "zovad-with-friends", "help"})
        QVERIFY2(!SupportPages::fromRawValue(QString::fromLatin1(other)), other);
    QCOMPARE(SupportPages::title(SupportPage::Terms), QStringLiteral("Terms & Conditions"));
}

void TstNavigator::returnTo_data()
{
    QTest::addColumn<Page>("shown");
    QTest::addColumn<SupportPage>("opened");
    QTest::addColumn<Page>("returnTo");
    QTest::addColumn<Page>("afterBack");

    const Page none;
    QTest::newRow("none, settings") << none << SupportPage::Settings << none << none;
    QTest::newRow("none, terms") << none << SupportPage::Terms << none << none;
    QTest::newRow("settings, settings") << Page(SupportPage::Settings) << SupportPage::Settings << none << none;
    for (SupportPage p : {SupportPage::Contact, SupportPage::Privacy, SupportPage::Terms, SupportPage::Zovad}) {
        const QByteArray name = SupportPages::rawValue(p).toLatin1();
        QTest::newRow(("settings, " + name).constData())
            << Page(SupportPage::Settings) << p << Page(SupportPage::Settings) << Page(SupportPage::Settings);
    }
    QTest::newRow("contact, terms") << Page(SupportPage::Contact) << SupportPage::Terms << none << none;
    QTest::newRow("contact, contact") << Page(SupportPage::Contact) << SupportPage::Contact << none << none;
    QTest::newRow("zovad, settings") << Page(SupportPage::Zovad) << SupportPage::Settings << none << none;
}

void TstNavigator::returnTo()
{
    QFETCH(Page, shown);
    QFETCH(SupportPage, opened);
    QFETCH(Page, returnTo);
    QFETCH(Page, afterBack);

    SupportNavigator nav(nullptr);
    int raised = 0;
    nav.setWindowActivator([&](bool) { ++raised; });
    if (shown)
        nav.open(*shown);
    nav.open(opened);
    QCOMPARE(nav.page(), Page(opened));
    QCOMPARE(nav.returnTo(), returnTo);
    QCOMPARE(raised, shown ? 2 : 1);

    nav.goBack();
    QCOMPARE(nav.page(), afterBack);
    QCOMPARE(nav.returnTo(), Page());
}

void TstNavigator::windowIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("page");
    QTest::newRow("contact") << "contact-us" << "contact";
    QTest::newRow("zovad") << "zovad-with-friends" << "zovad";
    QTest::newRow("privacy") << "privacy-policy" << "privacy";
    QTest::newRow("terms") << "terms-and-conditions" << "terms";
    QTest::newRow("raw value is not an id") << "contact" << "";
    QTest::newRow("settings has no id") << "settings" << "";
    QTest::newRow("case matters") << "Contact-Us" << "";
}

void TstNavigator::windowIds()
{
    QFETCH(QString, id);
    QFETCH(QString, page);
    SupportNavigator nav(nullptr);
    nav.setWindowActivator({});
    QSignalSpy changed(&nav, &SupportNavigator::pageChanged);
    QCOMPARE(nav.openById(id), !page.isEmpty());
    QCOMPARE(nav.pageName(), page);
    QCOMPARE(changed.count(), page.isEmpty() ? 0 : 1);
}

void TstNavigator::mainWindowLookup()
{
    QWindow unnamed, other, mainA, mainB;
    other.setObjectName("settings-main");
    mainA.setObjectName("main-1");
    mainB.setObjectName("main");
    QCOMPARE(bringMainWindowForward({&unnamed, &other, &mainA, &mainB}, false), &mainA);
    QCOMPARE(bringMainWindowForward({&mainB, &mainA}, false), &mainB);
    QCOMPARE(bringMainWindowForward({&unnamed, &other}, false), nullptr);
    QCOMPARE(bringMainWindowForward({}, false), nullptr);

    // Only the menu commands show a hidden window; opening a page alone leaves it as it is.
    QVERIFY(!mainB.isVisible());
    bringMainWindowForward({&mainB}, false);
    QVERIFY(!mainB.isVisible());
    bringMainWindowForward({&mainB}, true);
    QVERIFY(mainB.isVisible());
}

void TstNavigator::menuShowsWindowBeforeOpening()
{
    SupportNavigator nav(nullptr);
    QStringList calls;
    nav.setWindowActivator([&](bool showHidden) {
        calls << QStringLiteral("%1:%2").arg(showHidden ? "show" : "raise", nav.pageName());
    });
    QVERIFY(nav.openFromMenu(QStringLiteral("privacy")));
    QCOMPARE(calls, QStringList({"show:", "raise:privacy"}));
    QVERIFY(!nav.openFromMenu(QStringLiteral("Privacy")));
    QCOMPARE(nav.pageName(), QStringLiteral("privacy"));
}

void TstNavigator::webAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("https") << "https://tandemleaf.example.com/privacy" << true;
    QTest::newRow("http with port") << "http://example.org:8080/a" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("spaces") << "   " << false;
    QTest::newRow("no scheme") << "example.org/privacy" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("other scheme") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("broken") << "https://exa mple.org" << false;
}

void TstNavigator::webAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(SupportLinks::parseWebAddress(text).isValid(), valid);
}

void TstNavigator::mailHandlerLookup_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("found");
    QTest::newRow("nothing") << "" << QByteArray() << false;
    QTest::newRow("desktop entry") << "apps/mail.desktop"
                                   << QByteArray("[Desktop Entry]\nName=Mail\nMimeType=text/plain;x-scheme-handler/mailto;\n")
                                   << true;
    QTest::newRow("hidden entry") << "apps/mail.desktop"
                                  << QByteArray("[Desktop Entry]\nHidden=true\nMimeType=x-scheme-handler/mailto;\n") << false;
    QTest::newRow("other scheme") << "apps/web.desktop"
                                  << QByteArray("[Desktop Entry]\nMimeType=x-scheme-handler/mailtox;x-scheme-handler/http;\n")
                                  << false;
    QTest::newRow("mimeinfo cache") << "apps/mimeinfo.cache"
                                    << QByteArray("[MIME Cache]\nx-scheme-handler/mailto=mail.desktop;\n") << true;
    QTest::newRow("user default") << "config/mimeapps.list"
                                  << QByteArray("[Default Applications]\nx-scheme-handler/mailto=mail.desktop\n") << true;
    QTest::newRow("empty association") << "config/mimeapps.list"
                                       << QByteArray("[Default Applications]\nx-scheme-handler/mailto=\n") << false;
}

void TstNavigator::mailHandlerLookup()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, found);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("apps/sub") && QDir(dir.path()).mkpath("config"));
    if (!file.isEmpty()) {
        QFile f(dir.filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QCOMPARE(hasSchemeHandler("mailto", {dir.filePath("config")}, {dir.filePath("apps")}), found);
}

QTEST_MAIN(TstNavigator)
#include "tst_navigator.moc"
