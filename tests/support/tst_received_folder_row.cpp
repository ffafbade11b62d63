/*
 * Tests the settings row for the folder of received files: when it warns, how it follows the
 * stored choice, how it shortens paths and which folder icon goes with a path. The chosen folder
 * lives in application-wide settings shared by every row object, so cleanup clears it after each
 * test. The icon test builds its own small icon theme instead of relying on an installed one.
 */
#include "app/kit/AppSettings.h"
#include "room/ReceivedFolder.h"
#include "support/FolderIcon.h"
#include "support/ReceivedFolderRow.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QStandardPaths>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TstReceivedFolderRow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt derives the default settings location from these names, so they are set before any
        // test reads or writes a setting.
        QCoreApplication::setOrganizationName("Tandemleaf");
        QCoreApplication::setApplicationName("Velmoray");
    }
    // Also runs after a failed test and after each data row, so the next one starts without a
    // chosen folder.
    void cleanup() { setReceivedFolder(std::nullopt); }

    void rule_data();
    void rule();
    void rowFollowsTheStoredFolder();
    void homeAbbreviation();
    void folderIconFromTheme();
};

void TstReceivedFolderRow::rule_data()
{
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("effective");
    QTest::addColumn<bool>("unavailable");
    const QString def = QStringLiteral("/home/ann/Downloads/Brevalune");
    QTest::newRow("no custom folder") << "" << def << false;
    QTest::newRow("chosen folder in use") << "/data/in" << "/data/in" << false;
    // Paths are compared in cleaned form: "/data/./in/" becomes "/data/in", equals the folder in
    // use and gives no warning.
    QTest::newRow("same folder with /./") << "/data/./in/" << "/data/in" << false;
    QTest::newRow("same folder with ..") << "/data/x/../in" << "/data/in" << false;
    // The warning means that a folder was chosen but another one is in use.
    QTest::newRow("deleted or read-only: default in use") << "/data/in" << def << true;
    QTest::newRow("default folder chosen") << def << def << false;
}

void TstReceivedFolderRow::rule()
{
    QFETCH(QString, custom);
    QFETCH(QString, effective);
    QFETCH(bool, unavailable);
    QCOMPARE(ReceivedFolderRow::isChosenFolderUnavailable(custom, effective), unavailable);
}

void TstReceivedFolderRow::rowFollowsTheStoredFolder()
{
    QTemporaryDir dir;
    // Cleaned so that it can be compared directly with what the row stores; below, the same path
    // with "/./" added must come back in this form.
    const QString chosen = QDir::cleanPath(dir.filePath("in"));
    QVERIFY(QDir().mkpath(chosen));

    ReceivedFolderRow row;
    QSignalSpy changed(&row, &ReceivedFolderRow::changed);
    const QString fallback = defaultReceivedFolder();
    QCOMPARE(row.effectivePath(), fallback);
    QVERIFY(!row.chosenFolderUnavailable());

    // A URL that is not a local folder changes nothing.
    row.choose(QUrl("https://example.org/in"));
    QCOMPARE(row.customPath(), QString());

    row.choose(QUrl::fromLocalFile(chosen + "/./"));
    QCOMPARE(row.customPath(), chosen);
    QCOMPARE(row.effectivePath(), chosen);
    QCOMPARE(row.folderName(), QStringLiteral("in"));
    QCOMPARE(AppSettings::instance()->receivedFilesFolder(), chosen);
    QVERIFY(!row.chosenFolderUnavailable());
    // At least one signal is required; the exact number is left open.
    QVERIFY(changed.count() >= 1);

    // The folder is gone and a file took its place: the default is used and the row warns.
    QVERIFY(QDir(chosen).removeRecursively());
    // A plain file at the same path keeps the folder from simply being created again, so it stays
    // unusable.
    QFile blocker(chosen);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Removing a folder changes no setting, so the row is told to look again.
    row.refresh();
    QCOMPARE(row.effectivePath(), fallback);
    QVERIFY(row.chosenFolderUnavailable());

    // Another view writing the setting updates this row at once.
    ReceivedFolderRow other;
    // Both rows share the stored setting, so the first one must follow without a call to
    // refresh().
    other.useDefaultFolder();
    QCOMPARE(row.customPath(), QString());
    QVERIFY(!row.chosenFolderUnavailable());

    // Choosing the default folder itself is a choice like any other.
    row.choose(QUrl::fromLocalFile(fallback));
    QCOMPARE(row.customPath(), fallback);
    QVERIFY(!row.chosenFolderUnavailable());
}

void TstReceivedFolderRow::homeAbbreviation()
{
    QCOMPARE(ReceivedFolderRow::abbreviateHome("/home/ann/Downloads", "/home/ann"), QStringLiteral("~/Downloads"));
    QCOMPARE(ReceivedFolderRow::abbreviateHome("/home/ann", "/home/ann/"), QStringLiteral("~"));
    // "/home/anna" begins with the characters of "/home/ann", but the match must end at a path
    // separator, so nothing is shortened.
    QCOMPARE(ReceivedFolderRow::abbreviateHome("/home/anna/x", "/home/ann"), QStringLiteral("/home/anna/x"));
    // With "/" as home every absolute path would match, so nothing is abbreviated.
    QCOMPARE(ReceivedFolderRow::abbreviateHome("/srv/x", "/"), QStringLiteral("/srv/x"));
}

void TstReceivedFolderRow::folderIconFromTheme()
{
    // A small icon theme with the plain folder and the Downloads folder icons.
    QTemporaryDir themes;
    const QString theme = themes.filePath("fixture");
    QVERIFY(QDir().mkpath(theme + "/32x32/places"));
    QFile index(theme + "/index.theme");
    QVERIFY(index.open(QIODevice::WriteOnly));
    // Icons are looked up only in folders named under Directories, so the entry has to agree with
    // the path created above.
    index.write("[Icon Theme]\nName=fixture\nDirectories=32x32/places\n\n[32x32/places]\nSize=32\nType=Fixed\n");
    index.close();
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    for (const char *name : {"folder", "folder-download"})
        QVERIFY(image.save(theme + "/32x32/places/" + name + ".png"));
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("fixture");

    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // With an empty location the cases below would test "/" and "/Brevalune" instead.
    QVERIFY(!downloads.isEmpty());
    QTemporaryDir plain;
    const struct {
        QString path;
        QString icon;
    } cases[] = {
        {downloads, "folder-download"},
        {downloads + "/", "folder-download"},
        {downloads + "/Brevalune", "folder"},
        {plain.path(), "folder"},
    };
    FolderIcon icon;
    for (const auto &c : cases) {
        icon.setPath(c.path);
        QCOMPARE(icon.iconName(), c.icon);
        QVERIFY(icon.found());
    }

    // A theme without folder icons: nothing is found and the page draws its own.
    QVERIFY(QFile::remove(theme + "/32x32/places/folder.png"));
    // Switching to another theme and back makes Qt drop its cached lookups; setting the name
    // already in use would change nothing, and the removed icon could still be found.
    QIcon::setThemeName("hicolor");
    QIcon::setThemeName("fixture");
    icon.setPath(downloads + "/Brevalune");
    QVERIFY(!icon.found());
    QCOMPARE(icon.iconName(), QString());
}

QTEST_MAIN(TstReceivedFolderRow)
#include "tst_received_folder_row.moc"
