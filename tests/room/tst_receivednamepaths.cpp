#include "room/ReceivedFileNaming.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Names a peer chooses must always land in the folder, also those that Qt's own path helpers would read
// as something else (a leading ':' names a resource).
class TestReceivedNamePaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void staysInTheFolder_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("resource-like") << QByteArray(":.$");
        QTest::newRow("resource root") << QByteArray(":/etc/passwd");
        QTest::newRow("colon name") << QByteArray(":notes.txt");
        QTest::newRow("plain") << QByteArray("notes.txt");
    }

    void staysInTheFolder()
    {
        QFETCH(QByteArray, raw);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        const QString name = ReceivedFileNaming::cleanName(raw);

        QCOMPARE(QFileInfo(ReceivedFileNaming::uniqueDestination(folder, name)).absolutePath(), folder);
        for (int round = 0; round < 2; ++round) {
            ReceivedFileNaming::Destination destination = ReceivedFileNaming::createUnique(folder, name);
            QVERIFY2(destination.file, qPrintable(destination.path));
            QCOMPARE(QFileInfo(destination.path).absolutePath(), folder);
            QVERIFY(QFileInfo::exists(destination.path));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestReceivedNamePaths)
#include "tst_receivednamepaths.moc"
