/*
 * Tests moving between the support pages, finding the main window, accepting web addresses and
 * asking whether the system has a mail handler. The navigator tests put their own callback in
 * place of the window activator, so they can count and order its calls without a real window. The
 * mail test changes the environment of the whole process and restores it before its final
 * comparison.
 */
#include "support/LinkOpener.h"
#include "support/SupportLinks.h"
#include "support/SupportNavigator.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <optional>

using Page = std::optional<SupportPage>;
// Lets the optional page be used as a column type in addColumn and QFETCH.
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
    // Near misses show that matching is exact: case, a leading space and the window id
    // "zovad-with-friends" all fail. The string is passed as the message so a failure names it.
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

    // An empty optional means no page: nothing open before, or nothing to go back to.
    const Page none;
    QTest::newRow("none, settings") << none << SupportPage::Settings << none << none;
    QTest::newRow("none, terms") << none << SupportPage::Terms << none << none;
    QTest::newRow("settings, settings") << Page(SupportPage::Settings) << SupportPage::Settings << none << none;
    // Settings is remembered as the way back when any of these is opened from it, so goBack lands
    // on settings again.
    for (SupportPage p : {SupportPage::Contact, SupportPage::Privacy, SupportPage::Terms, SupportPage::Zovad}) {
        const QByteArray name = SupportPages::rawValue(p).toLatin1();
        QTest::newRow(("settings, " + name).constData())
            << Page(SupportPage::Settings) << p << Page(SupportPage::Settings) << Page(SupportPage::Settings);
    }
    // Only settings is remembered. Terms opened from contact has no way back, and goBack then
    // leaves no page at all.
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
    // The activator runs once for each open(), so the count is 2 when a page was shown first and 1
    // otherwise.
    nav.setWindowActivator([&](bool) { ++raised; });
    if (shown)
        nav.open(*shown);
    nav.open(opened);
    QCOMPARE(nav.page(), Page(opened));
    QCOMPARE(nav.returnTo(), returnTo);
    QCOMPARE(raised, shown ? 2 : 1);

    // Going back is a single step: returnTo is empty afterwards, also when settings is the page
    // now shown.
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
    // Window ids and raw values are separate sets: the contact page is opened by "contact-us"
    // here, not by its raw value.
    QTest::newRow("raw value is not an id") << "contact" << "";
    QTest::newRow("settings has no id") << "settings" << "";
    QTest::newRow("case matters") << "Contact-Us" << "";
}

void TstNavigator::windowIds()
{
    QFETCH(QString, id);
    QFETCH(QString, page);
    SupportNavigator nav(nullptr);
    // With an empty activator, opening by id must still succeed and change the page.
    nav.setWindowActivator({});
    QSignalSpy changed(&nav, &SupportNavigator::pageChanged);
    QCOMPARE(nav.openById(id), !page.isEmpty());
    QCOMPARE(nav.pageName(), page);
    // An unknown id must leave the page alone without a signal; a known one signals exactly once.
    QCOMPARE(changed.count(), page.isEmpty() ? 0 : 1);
}

void TstNavigator::mainWindowLookup()
{
    QWindow unnamed, other, mainA, mainB;
    other.setObjectName("settings-main");
    mainA.setObjectName("main-1");
    mainB.setObjectName("main");
    // "settings-main" holds the word but is no match, while "main-1" is. The first match in list
    // order wins, so the swapped list below gives mainB.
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
    // Records the page name at the moment of each call, which makes the order visible: "show:" has
    // no page yet, so the window was shown before the page was set, and "raise:privacy" follows
    // once it was.
    nav.setWindowActivator([&](bool showHidden) {
        calls << QStringLiteral("%1:%2").arg(showHidden ? "show" : "raise", nav.pageName());
    });
    QVERIFY(nav.openFromMenu(QStringLiteral("privacy")));
    QCOMPARE(calls, QStringList({"show:", "raise:privacy"}));
    // A name that differs only in case is refused, and the page opened before stays.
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
    // QUrl can parse this text, so it has to be turned down for its scheme; the file row works the
    // same way.
    QTest::newRow("other scheme") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("broken") << "https://exa mple.org" << false;
}

void TstNavigator::webAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // Refused text comes back as an invalid QUrl. Accepted text needs an http or https scheme and
    // a host.
    QCOMPARE(SupportLinks::parseWebAddress(text).isValid(), valid);
}

void TstNavigator::mailHandlerLookup_data()
{
    // What xdg-open will use, asked of xdg-mime in a private XDG tree.
    QTest::addColumn<QByteArray>("mimeapps");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("found");
    // The mail type stands second in the list, so a lookup that reads just the first type would
    // miss it.
    const QByteArray mailEntry("[Desktop Entry]\nType=Application\nName=Mail\nExec=true %u\n"
                               "MimeType=text/plain;x-scheme-handler/mailto;\n");
    const QByteArray plainEntry("[Desktop Entry]\nType=Application\nName=Mail\nExec=true %u\n");
    QTest::newRow("nothing") << QByteArray() << QByteArray() << false;
    QTest::newRow("entry claims it") << QByteArray() << mailEntry << true;
    // "mailtox" begins with "mailto", so a match on the beginning of the type would wrongly answer
    // true.
    QTest::newRow("entry claims another scheme")
        << QByteArray() << QByteArray("[Desktop Entry]\nExec=true\nMimeType=x-scheme-handler/mailtox;\n") << false;
    // The entry itself claims no type; the default in mimeapps.list is enough to make it the
    // handler.
    QTest::newRow("default names an entry") << QByteArray("[Default Applications]\nx-scheme-handler/mailto=mail.desktop\n")
                                            << plainEntry << true;
    QTest::newRow("default names a missing entry")
        << QByteArray("[Default Applications]\nx-scheme-handler/mailto=gone.desktop\n") << QByteArray() << false;
}

void TstNavigator::mailHandlerLookup()
{
    QFETCH(QByteArray, mimeapps);
    QFETCH(QByteArray, entry);
    QFETCH(bool, found);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("config") && QDir(dir.path()).mkpath("data/applications")
            && QDir(dir.path()).mkpath("share/applications"));
    // The file closes when the lambda returns, so its content is on disk before the lookup starts.
    // A short write counts as a failure.
    const auto write = [&](const QString &file, const QByteArray &content) {
        QFile f(dir.filePath(file));
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    };
    if (!mimeapps.isEmpty())
        QVERIFY(write("config/mimeapps.list", mimeapps));
    if (!entry.isEmpty())
        QVERIFY(write("data/applications/mail.desktop", entry));

    // The xdg tools choose a desktop's own helper from variables like these. With them unset, the
    // answer depends on the files written above and not on the session running the test.
    const QList<QByteArray> desktopVars{"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                        "GNOME_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS", "XDG_MENU_PREFIX"};
    // Saved before anything changes. qgetenv gives an empty value for an unset variable, which the
    // restoring loop below turns back into unset.
    QHash<QByteArray, QByteArray> saved;
    for (const QByteArray &var : desktopVars + QList<QByteArray>{"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
        saved.insert(var, qgetenv(var));
    for (const QByteArray &var : desktopVars)
        qunsetenv(var);
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    // This folder is never created, so no system-wide defaults from the machine can mix in.
    qputenv("XDG_CONFIG_DIRS", dir.filePath("etc").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    qputenv("XDG_DATA_DIRS", dir.filePath("share").toUtf8());

    QObject context;
    // Stays empty until the callback runs, which tells "no answer yet" from the answer false.
    std::optional<bool> answer;
    queryMailHandler(&context, [&answer](bool result) { answer = result; });
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        if (it.value().isEmpty())
            qunsetenv(it.key());
        else
            qputenv(it.key(), it.value());
    }
    // Compared only after the environment is restored: a failing QCOMPARE returns at once and
    // would otherwise leave the private tree set for the next row.
    QCOMPARE(*answer, found);
}

QTEST_MAIN(TstNavigator)
#include "tst_navigator.moc"
