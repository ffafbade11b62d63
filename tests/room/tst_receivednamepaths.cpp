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

    // The plain name is always tried first. The number remembered per name only shortens the search once
    // the plain name is taken, so a crowded folder is not tried name by name for every file, and it is
    // dropped once the folder no longer holds the name it gave last.
    void firstFreeNameFirst()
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
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan.pdf"));
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan (3002).pdf"));
        // A name taken behind its back only costs one more try.
        QFile planted(folder + QStringLiteral("/scan (3003).pdf"));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan (3004).pdf"));
        // The folder emptied: the names start over.
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            QVERIFY(QFile::remove(folder + QLatin1Char('/') + name));
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan.pdf"));
        QCOMPARE(receive(QStringLiteral("scan.pdf")), folder + QStringLiteral("/scan (1).pdf"));
        QCOMPARE(receive(QStringLiteral("other.pdf")), folder + QStringLiteral("/other.pdf"));
    }

    // A file start removes the partial files that nobody holds (left by a process that died), and only
    // those: a live writer's partial stays, also one of this very process, as does anything else.
    void abandonedPartialsGoAtTheNextStart()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString folder = dir.path();
        const auto put = [](const QString &path, const QByteArray &data) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write(data) == data.size();
        };
        const QString hex(32, QLatin1Char('a'));
        const QString stale = QStringLiteral(".incoming-%1.part").arg(hex);
        QVERIFY(put(folder + QLatin1Char('/') + stale, QByteArray(100000, 'x')));
        const QStringList untouched{QStringLiteral(".incoming-notes.part"),
                                    QStringLiteral(".incoming-%1.part").arg(hex.left(31)),
                                    QStringLiteral(".incoming-%1.part").arg(QString(32, QLatin1Char('A'))),
                                    QStringLiteral("incoming-%1.part").arg(hex)};
        for (const QString &name : untouched)
            QVERIFY(put(folder + QLatin1Char('/') + name, "keep"));
        const QString link = QStringLiteral(".incoming-%1.part").arg(QString(32, QLatin1Char('b')));
        QVERIFY(put(outside.filePath(QStringLiteral("target")), "target"));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("target")), folder + QLatin1Char('/') + link));
        const QString subfolder = QStringLiteral(".incoming-%1.part").arg(QString(32, QLatin1Char('c')));
        QVERIFY(QDir(folder).mkdir(subfolder));

        QString error;
        auto live = ReceivedFileNaming::IncomingFile::create(folder, QStringLiteral("live.bin"), &error);
        QVERIFY2(live, qPrintable(error));
        QVERIFY(live->write("live ", 5));
        const QString livePartial = QFileInfo(live->file().fileName()).fileName();
        auto next = ReceivedFileNaming::IncomingFile::create(folder, QStringLiteral("next.bin"), &error);
        QVERIFY2(next, qPrintable(error));
        const QString nextPartial = QFileInfo(next->file().fileName()).fileName();

        QStringList expected = untouched + QStringList{link, subfolder, livePartial, nextPartial};
        expected.sort();
        QStringList present = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        present.sort();
        QCOMPARE(present, expected);
        QCOMPARE(QFileInfo(outside.filePath(QStringLiteral("target"))).size(), 6);

        // Still locked after a third start, and whole at its end.
        auto third = ReceivedFileNaming::IncomingFile::create(folder, QStringLiteral("third.bin"), &error);
        QVERIFY(third);
        QVERIFY(live->write("writer", 6));
        const auto path = live->finish(&error);
        QVERIFY2(path, qPrintable(error));
        QFile done(*path);
        QVERIFY(done.open(QIODevice::ReadOnly));
        QCOMPARE(done.readAll(), QByteArray("live writer"));
    }
};

QTEST_GUILESS_MAIN(TestReceivedNamePaths)
#include "tst_receivednamepaths.moc"
