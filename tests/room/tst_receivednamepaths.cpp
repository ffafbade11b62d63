#include "room/ReceivedFileNaming.h"

#include <QDir>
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

        for (int round = 0; round < 2; ++round) {
            QString error;
            auto file = ReceivedFileNaming::IncomingFile::create(folder, name, &error);
            QVERIFY2(file, qPrintable(error));
            QCOMPARE(QFileInfo(file->file().fileName()).absolutePath(), folder);
            const auto path = file->finish(&error);
            QVERIFY2(path, qPrintable(error));
            QCOMPARE(QFileInfo(*path).absolutePath(), folder);
            QVERIFY(QFileInfo::exists(*path));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // The file is hidden until its end; the name is chosen then, and nothing that appeared meanwhile is
    // replaced.
    void namedOnlyAtTheEnd()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        QString error;
        auto file = ReceivedFileNaming::IncomingFile::create(folder, QStringLiteral("a.txt"), &error);
        QVERIFY(file);
        QVERIFY(file->write("new", 3));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{});
        QVERIFY(QFileInfo(file->file().fileName()).fileName().startsWith(QLatin1Char('.')));
        QVERIFY(QDir(folder).mkdir(QStringLiteral("a.txt")));
        QVERIFY(QFile::link(folder + QStringLiteral("/elsewhere"), folder + QStringLiteral("/a (1).txt")));
        QCOMPARE(file->finish(&error), std::optional<QString>(folder + QStringLiteral("/a (2).txt")));
        QCOMPARE(file->written(), 3);
        QVERIFY(QFileInfo(folder + QStringLiteral("/a.txt")).isDir());
        QVERIFY(!QFile::exists(folder + QStringLiteral("/elsewhere")));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 3);

        // Dropped before its end: nothing is left.
        auto dropped = ReceivedFileNaming::IncomingFile::create(folder, QStringLiteral("b.txt"), &error);
        QVERIFY(dropped->write("part", 4));
        dropped.reset();
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 3);
    }

    // The next number of a name is remembered while the folder is in use, so a folder full of taken names
    // is not tried one name at a time for every file; a name freed meanwhile is not reused.
    void nextNumberIsRemembered()
    {
        QTemporaryDir dir;
        const QString folder = dir.path();
        for (int n = 0; n < 3000; ++n) {
            QFile taken(folder + QLatin1Char('/') + ReceivedFileNaming::candidateName(QStringLiteral("scan.pdf"), n));
            QVERIFY(taken.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        }
        const auto receive = [&folder](const QString &name) {
            QString error;
            auto file = ReceivedFileNaming::IncomingFile::create(folder, name, &error);
            return file ? file->finish(&error).value_or(error) : error;
        };
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan (3000).pdf"));
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan (3001).pdf"));
        QVERIFY(QFile::remove(folder + QStringLiteral("/scan.pdf")));
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan (3002).pdf"));
        // A name taken behind its back only costs one more try.
        QFile planted(folder + QStringLiteral("/scan (3003).pdf"));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan (3004).pdf"));
        QCOMPARE(receive(QStringLiteral("other.pdf")), folder + QStringLiteral("/other.pdf"));
    }
};

QTEST_GUILESS_MAIN(TestReceivedNamePaths)
#include "tst_receivednamepaths.moc"
