// The kit's C++ side: the icon font covers every symbol the screens use, QML loads only local
// content, the portal reader copes with old and missing portals, and the settings object notifies.

#include "../helpers/PrivateSessionBus.h"
#include "app/kit/AppSettings.h"
#include "app/kit/KitEngine.h"
#include "app/kit/LocalNetworkAccess.h"
#include "app/kit/PortalColorScheme.h"
#include "app/kit/Symbols.h"

#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// Every symbol name the QML in src/ names: the `name` of each Symbol item, and any string
// shaped like a symbol name on a line that mentions symbols.
QMap<QString, QString> symbolNamesInQml()
{
    // Matches a quoted lower-case name with optional dotted parts, such as "qrcode" or "a.b2", and
    // captures it without the quotes. Strings with capitals, spaces or hyphens do not match.
    static const QRegularExpression literal(QStringLiteral("\"([a-z][a-z0-9]*(?:\\.[a-z0-9]+)*)\""));
    static const QRegularExpression symbolBlock(QStringLiteral("\\bSymbol\\s*\\{"));
    // Takes the rest of the line up to a semicolon, so the literals of a name binding must stand
    // on the same line as "name:".
    static const QRegularExpression nameLine(QStringLiteral("\\bname\\s*:([^\\n;]*)"));
    // Inserting a name again replaces its value, so the map tells one file that uses the name, not
    // all of them.
    QMap<QString, QString> found; // name -> where
    QDirIterator it(QStringLiteral(TL_SOURCE_DIR "/src"), {QStringLiteral("*.qml"), QStringLiteral("*.js")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        const QString where = QDir(QStringLiteral(TL_SOURCE_DIR)).relativeFilePath(path);
        // Collects each literal in the fragment, so a conditional binding with two names adds
        // both.
        auto collect = [&](const QString &fragment) {
            auto m = literal.globalMatch(fragment);
            while (m.hasNext())
                found.insert(m.next().captured(1), where);
        };
        // Symbol { ... name: ... }: the literals of the name binding.
        auto blocks = symbolBlock.globalMatch(text);
        while (blocks.hasNext()) {
            const auto b = blocks.next();
            // The match already consumed the opening brace, so counting starts at one and ends
            // just past the brace that closes it. For a file holding only Symbol { name: "x" },
            // the scan starts at index 8 and stops at 20, and the body is the 12 characters
            // between.
            int depth = 1;
            qsizetype i = b.capturedEnd();
            for (; i < text.size() && depth > 0; ++i) {
                if (text[i] == u'{')
                    ++depth;
                else if (text[i] == u'}')
                    --depth;
            }
            const QString body = text.mid(b.capturedEnd(), i - b.capturedEnd());
            auto names = nameLine.globalMatch(body);
            while (names.hasNext())
                collect(names.next().captured(1));
        }
        // A second pass finds names that reach a Symbol through a property or a model. Any literal
        // of the right shape on such a line counts as a symbol name, so an unrelated lower-case
        // string there makes everySymbolTheQmlUsesIsMapped() fail.
        for (const QString &line : text.split(u'\n')) {
            if (line.contains(QLatin1String("symbol"), Qt::CaseInsensitive) && !line.trimmed().startsWith(u'/')
                && !line.trimmed().startsWith(QLatin1String("import")))
                collect(line);
        }
    }
    return found;
}

} // namespace

// The first two tests form a chain: each mapped name has a glyph in the font, and each name found
// in the QML is mapped. The others check the QML engine setup, the portal reader and the settings
// object, and none relies on another having run.
class KitTest : public QObject
{
    Q_OBJECT

private slots:
    void everyMappedSymbolIsAGlyphOfTheEmbeddedFont()
    {
        QFile font(Symbols::fontResource());
        QVERIFY2(font.open(QIODevice::ReadOnly), "the icon font is not embedded");
        // The size of 24 does not affect which characters the font supports.
        QRawFont raw(font.readAll(), 24);
        QVERIFY(raw.isValid());
        const QStringList names = Symbols::names();
        // Keeps the loop from passing on an empty or badly shortened list.
        QVERIFY(names.size() > 40);
        for (const QString &name : names)
            QVERIFY2(raw.supportsCharacter(Symbols::codePoint(name)), qPrintable(name));
        QVERIFY(Symbols::glyph(QStringLiteral("no.such.symbol")).isEmpty());
        // Text is drawn by family name, so the name the kit reports must be the one inside the
        // font file.
        QCOMPARE(Symbols::instance()->fontFamily(), raw.familyName());
    }

    void everySymbolTheQmlUsesIsMapped()
    {
        const auto used = symbolNamesInQml();
        // Gathers all the missing names with their files, so one failing run reports the whole
        // list.
        QStringList missing;
        for (auto it = used.cbegin(); it != used.cend(); ++it) {
            if (!Symbols::has(it.key()))
                missing << it.key() + QStringLiteral(" (") + it.value() + u')';
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }

    void symbolItemShowsTheGlyph()
    {
        QQmlEngine engine;
        prepareQmlEngine(engine);
        QQmlComponent c(&engine);
        c.setData("import Tandemleaf.Kit\nSymbol { name: \"qrcode\"; size: 20 }", QUrl());
        std::unique_ptr<QObject> o(c.create());
        QVERIFY2(o, qPrintable(c.errorString()));
        // The item is checked through its text and font properties: a symbol is a character of the
        // icon font, not an image.
        QCOMPARE(o->property("text").toString(), Symbols::glyph(QStringLiteral("qrcode")));
        QCOMPARE(o->property("font").value<QFont>().family(), Symbols::instance()->fontFamily());

        // The logo resolves inside the module, without any import path set up.
        QQmlEngine plain;
        // This engine deliberately skips prepareQmlEngine(), so the logo has to load without that
        // setup.
        QQmlComponent logo(&plain);
        logo.setData("import Tandemleaf.Kit\nAppLogo {}", QUrl());
        std::unique_ptr<QObject> l(logo.create());
        QVERIFY2(l, qPrintable(logo.errorString()));
        // The status may still be loading when create() returns, so it is polled.
        QTRY_COMPARE(l->property("status").toInt(), 1 /* Image.Ready */);
    }

    void onlyLocalUrlsAreLoaded_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("local");
        QTest::newRow("resource") << "qrc:/qt-project.org/imports/Tandemleaf/Kit/images/AppLogo.png" << true;
        QTest::newRow("file") << "file:///tmp/picture.png" << true;
        // A file URL is local when its host is empty or localhost; the row with another host names
        // a network share and is refused.
        QTest::newRow("file on localhost") << "file://localhost/tmp/picture.png" << true;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << true;
        QTest::newRow("file on another host") << "file://server/share/picture.png" << false;
        QTest::newRow("http") << "http://example.com/tracker.png" << false;
        QTest::newRow("https") << "https://example.com/x.png" << false;
        // Loopback gets no exception: the scheme decides, not how near the server is.
        QTest::newRow("loopback http") << "http://127.0.0.1:8080/x.png" << false;
        QTest::newRow("ftp") << "ftp://example.com/x" << false;
        // Such a URL takes its scheme from the base it is resolved against, so by itself it does
        // not count as local.
        QTest::newRow("no scheme") << "//example.com/x" << false;
    }
    void onlyLocalUrlsAreLoaded()
    {
        QFETCH(QString, url);
        QFETCH(bool, local);
        QCOMPARE(isLocalUrl(QUrl(url)), local);
    }

    void qmlImageFromTheNetworkFailsWithoutConnecting()
    {
        QTcpServer server;
        // A real listening server is used so that an attempted connection would succeed and be
        // seen. Listening without a port number picks a free one.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QQmlEngine engine;
        prepareQmlEngine(engine);
        QQmlComponent c(&engine);
        c.setData(QStringLiteral("import QtQuick\nImage { source: \"http://127.0.0.1:%1/x.png\" }")
                      .arg(server.serverPort())
                      .toUtf8(),
                  QUrl());
        std::unique_ptr<QObject> o(c.create());
        QVERIFY2(o, qPrintable(c.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(o->property("status").toInt(), 3 /* Image.Error */, 10000);
        // Runs the event loop a little longer, so a connection made around the time of the error
        // would still show up as pending.
        QTest::qWait(100);
        QVERIFY(!server.hasPendingConnections());
    }

    void portalReaderHandlesOldAndMissingPortals()
    {
        // No bus at all: light.
        PortalColorScheme none(QDBusConnection(QStringLiteral("not-connected")));
        // The reader must accept a connection that was never opened and fall back to light.
        QVERIFY(!none.prefersDark());

        // Declared before the connection and the readers on this bus, so it is destroyed after
        // them and they never outlive the daemon.
        PrivateSessionBus bus;
        QVERIFY(bus.start());
        QDBusConnection conn = QDBusConnection::connectToBus(bus.address(), QStringLiteral("kit-test"));
        QVERIFY(conn.isConnected());

        // A bus without a portal: light, and dark once a portal preferring dark appears.
        PortalColorScheme reader(conn);
        // Attached before the portal starts, so the count checked below covers each change from
        // then on.
        QSignalSpy spy(&reader, &PortalColorScheme::prefersDarkChanged);
        // Gives the reader time to look for a portal and find none before its default is checked.
        QTest::qWait(200);
        QVERIFY(!reader.prefersDark());
        // An old portal has only Read, with the value in a nested variant.
        QVERIFY(bus.startPortal({QStringLiteral("--scheme"), QStringLiteral("1"), QStringLiteral("--no-read-one")}));
        QTRY_VERIFY_WITH_TIMEOUT(reader.prefersDark(), 10000);
        // Each step waits for the previous value to arrive. Sending two schemes in a row could
        // hide a missed change behind the final value.
        QVERIFY(bus.setColorScheme(2));
        QTRY_VERIFY_WITH_TIMEOUT(!reader.prefersDark(), 10000);
        QVERIFY(bus.setColorScheme(1));
        QTRY_VERIFY_WITH_TIMEOUT(reader.prefersDark(), 10000);
        // The portal going away leaves no stale dark.
        bus.stopPortal();
        // The portal is killed without announcing a new scheme, so the reader has to notice that
        // its name has left the bus.
        QTRY_VERIFY_WITH_TIMEOUT(!reader.prefersDark(), 10000);
        // The four changes are dark when the portal appears, light, dark, and light when it goes.
        // A higher count would mean a signal without a change.
        QCOMPARE(spy.count(), 4);

        // A reader made while a portal prefers light starts light without flicker.
        QVERIFY(bus.startPortal({QStringLiteral("--scheme"), QStringLiteral("2")}));
        PortalColorScheme second(conn);
        QSignalSpy spy2(&second, &PortalColorScheme::prefersDarkChanged);
        QTest::qWait(300);
        QVERIFY(!second.prefersDark());
        // Light is also the value before the portal answers, so a correct start emits nothing. A
        // brief dark phase would be counted even though the final value is light.
        QCOMPARE(spy2.count(), 0);
        // This only frees the name; the bus link stays open until the last QDBusConnection copy is
        // gone, so the readers still in scope are not cut off.
        QDBusConnection::disconnectFromBus(QStringLiteral("kit-test"));
    }

    void settingsNotifyEveryWriter()
    {
        // Stored settings outlast a run, so the keys are removed to bring back the defaults
        // whatever an earlier run left.
        QSettings().remove(AppSettings::kAppAppearanceKey);
        QSettings().remove(AppSettings::kReceivedFilesFolderKey);
        AppSettings *s = AppSettings::instance();
        // The settings object is shared across the process and may already hold older values, so
        // it has to read the store again.
        s->reload();
        QCOMPARE(s->appAppearance(), QStringLiteral("system"));
        QCOMPARE(s->receivedFilesFolder(), QString());

        QSignalSpy appearance(s, &AppSettings::appAppearanceChanged);
        QSignalSpy folder(s, &AppSettings::receivedFilesFolderChanged);
        s->setAppAppearance(QStringLiteral("dark"));
        QCOMPARE(QSettings().value(AppSettings::kAppAppearanceKey).toString(), QStringLiteral("dark"));
        // Setting the same value again must not emit, so the count stays at one.
        s->setAppAppearance(QStringLiteral("dark"));
        QCOMPARE(appearance.count(), 1);

        // Code that writes the store directly (the received-files folder) makes bindings follow
        // with reload().
        QSettings().setValue(AppSettings::kReceivedFilesFolderKey, QStringLiteral("/tmp/inbox"));
        s->reload();
        QCOMPARE(folder.count(), 1);
        QCOMPARE(s->receivedFilesFolder(), QStringLiteral("/tmp/inbox"));
        // Nothing changed in the store since the last reload, so neither signal may fire. Code can
        // therefore call reload() freely without waking bindings.
        s->reload();
        QCOMPARE(folder.count(), 1);
        QCOMPARE(appearance.count(), 1);
    }
};

// The font and image tests need a GUI application object, which QTEST_MAIN creates because the
// test uses Qt Gui.
QTEST_MAIN(KitTest)
#include "kit_test.moc"
