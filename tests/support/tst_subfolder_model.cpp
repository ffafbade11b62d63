#include "support/SubfolderModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

bool makeFolders(const QString &parent, int first, int count, int step, int offset, int pauseMicroseconds = 0)
{
    QDir dir(parent);
    for (int i = first; i < first + count; ++i) {
        if (!dir.mkdir(QStringLiteral("%1").arg(i * step + offset, 7, 10, QLatin1Char('0'))))
            return false;
        if (pauseMicroseconds > 0)
            ::usleep(pauseMicroseconds);
    }
    return true;
}

QStringList rows(const SubfolderModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.data(model.index(row), SubfolderModel::FileNameRole).toString());
    return names;
}

QStringList sortedSubfolders(const QString &path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Root reads any folder; for the length of a test the process acts as nobody, so permissions count.
class ActAsNobody
{
public:
    ActAsNobody() : m_switched(::geteuid() == 0 && ::seteuid(65534) == 0) {}
    ~ActAsNobody()
    {
        if (m_switched)
            [[maybe_unused]] const int back = ::seteuid(0);
    }

private:
    bool m_switched;
};

} // namespace

class TstSubfolderModel : public QObject
{
    Q_OBJECT

private slots:
    // A large folder gets many new subfolders at once: the rows catch up soon after, a few listings
    // cover the whole burst, and none of them runs on the global pool that painting uses.
    void burstOfNewFolders()
    {
        // On a memory file system where there is one: a loaded disk takes a minute to remove this many folders.
        const QString shm = QStringLiteral("/dev/shm");
        QTemporaryDir dir(QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm + "/subfolders-XXXXXX"
                                                                               : QDir::tempPath() + "/subfolders-XXXXXX");
        const QString path = dir.path();
        QVERIFY(makeFolders(path, 0, 20000, 10, 0));

        int globalBusy = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&globalBusy] {
            globalBusy = std::max(globalBusy, QThreadPool::globalInstance()->activeThreadCount());
        });
        sampler.start(1);

        SubfolderModel model;
        model.setPath(path);
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading() && model.count() == 20000, 20000);
        const int listingsBefore = model.listingsStarted();

        // Between the rows already there, so the rows change all through the list; spread out as files
        // coming in over a while are, so that the model is told of many changes.
        std::atomic<bool> made = false, done = false;
        QElapsedTimer burst;
        burst.start();
        std::thread maker([&] {
            made = makeFolders(path, 0, 2000, 10, 5, 500);
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        const qint64 burstMs = burst.elapsed();
        maker.join();
        QVERIFY(made);

        QCOMPARE(globalBusy, 0);
        QTRY_COMPARE_WITH_TIMEOUT(model.count(), 22000, 2000);
        QCOMPARE(rows(model), sortedSubfolders(path));
        // One interval's changes are listed once; the burst may also end during a listing.
        const int listings = model.listingsStarted() - listingsBefore;
        QVERIFY2(listings <= 3 + burstMs / SubfolderModel::mergeIntervalMs,
                 qPrintable(QStringLiteral("%1 listings for a burst of %2 ms").arg(listings).arg(burstMs)));
        QCOMPARE(globalBusy, 0);
    }

    // A folder that cannot be listed says so, unlike one that is merely empty.
    void unreadableFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readable");
        QTest::newRow("empty folder") << "empty" << true;
        QTest::newRow("no permission") << "locked" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("a file") << "file" << false;
    }
    void unreadableFolders()
    {
        QFETCH(QString, name);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(QDir(dir.path()).mkdir("empty"));
        QVERIFY(QDir(dir.path()).mkpath("locked/inner"));
        QVERIFY(::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0) == 0);
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        ActAsNobody nobody;
        SubfolderModel model;
        // Readable first, so the change shows.
        model.setPath(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 10000);
        QVERIFY(model.readable());
        model.setPath(dir.filePath(name));
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 10000);
        QCOMPARE(model.readable(), readable);
        QCOMPARE(model.count(), 0);
    }

    // The rows of the folder left go with the path: none of them can be picked while the next one
    // is listed. The folder listed going away empties the list and says it cannot be read.
    void rowsBelongToThePath()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("a/one") && QDir(dir.path()).mkpath("a/two") && QDir(dir.path()).mkpath("b/x"));
        SubfolderModel model;
        model.setPath(dir.filePath("a"));
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading() && model.count() == 2, 10000);

        model.setPath(dir.filePath("b"));
        QVERIFY(model.loading());
        QCOMPARE(model.count(), 0);
        QCOMPARE(model.pathAt(0), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 10000);
        QCOMPARE(rows(model), QStringList{"x"});

        QVERIFY(QDir(dir.filePath("b")).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(!model.readable(), 10000);
        QCOMPARE(model.count(), 0);
        QVERIFY(!model.loading());
    }
};

QTEST_GUILESS_MAIN(TstSubfolderModel)
#include "tst_subfolder_model.moc"
