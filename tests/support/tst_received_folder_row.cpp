#include "app/kit/AppSettings.h"
#include "room/ReceivedFolder.h"
#include "support/ReceivedFolderRow.h"

#include <QDir>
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
        QCoreApplication::setOrganizationName("Tandemleaf");
        QCoreApplication::setApplicationName("Velmoray");
    }
    void cleanup() { setReceivedFolder(std::nullopt); }

    void rule_data();
    void rule();
    void rowFollowsTheStoredFolder();
    void homeAbbreviation();
};

void TstReceivedFolderRow::rule_data()
{
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("effective");
    QTest::addColumn<bool>("unavailable");
    const QString def = QStringLiteral("/home/ann/Downloads/Brevalune");
    QTest::newRow("no custom folder") << "" << def << false;
    QTest::newRow("chosen folder in use") << "/data/in" << "/data/in" << false;
    QTest::newRow("same folder with /./") << "/data/./in/" << "/data/in" << false;
    QTest::newRow("same folder with ..") << "/data/x/../in" << "/data/in" << false;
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
    QVERIFY(changed.count() >= 1);

    // The folder is gone and a file took its place: the default is used and the row warns.
    QVERIFY(QDir(chosen).removeRecursively());
    QFile blocker(chosen);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    row.refresh();
    QCOMPARE(row.effectivePath(), fallback);
    QVERIFY(row.chosenFolderUnavailable());

    // Another view writing the setting updates this row at once.
    ReceivedFolderRow other;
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
    QCOMPARE(ReceivedFolderRow::abbreviateHome("/home/anna/x", "/home/ann"), QStringLiteral("/home/anna/x"));
    QCOMPARE(ReceivedFolderRow::abbreviateHome("/srv/x", "/"), QStringLiteral("/srv/x"));
}

QTEST_MAIN(TstReceivedFolderRow)
#include "tst_received_folder_row.moc"
