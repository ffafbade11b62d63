// Received files on a full and on a read-only file system: tiny tmpfs mounts in a private mount
// namespace (the suite runs as root, where permissions alone stop nothing).
#include "common/SessionProbe.h"
#include "common/TestPeer.h"
#include "room/FrameDispatcher.h"
#include "room/Frames.h"
#include "room/ReceivedFolder.h"

#include <QSettings>
#include <QStandardPaths>
#include <QtEndian>
#include <QtTest>
#include <sched.h>
#include <sys/mount.h>

namespace {

// makeMounts() sets both paths before it tries the mounts, so a value here means that the folders
// were chosen, not that anything is mounted on them.
QString g_full;     // tmpfs of 64 KiB
QString g_readOnly; // read-only tmpfs
// Stays empty when both mounts succeed; init() takes any other value as the reason to skip each
// test.
QString g_skip;     // why the mounts could not be made

// Builds a file start payload: the name's length in 4 big-endian bytes, the name, then the file
// size in 8 big-endian bytes. For "small.txt" and 5 that is 00 00 00 09, the nine name bytes and
// seven zero bytes followed by 05, 21 bytes in all.
QByteArray fileStart(const QByteArray &name, qint64 size)
{
    QByteArray out(4, 0);
    qToBigEndian<quint32>(quint32(name.size()), out.data());
    QByteArray sizeBytes(8, 0);
    qToBigEndian<qint64>(size, sizeBytes.data());
    return out + name + sizeBytes;
}

// Reports failure only through g_skip, so the run goes on and its tests are skipped instead of
// failing where mounting is not allowed.
void makeMounts()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        g_skip = QStringLiteral("no private mount namespace: %1").arg(qt_error_string(errno));
        return;
    }
    // A new namespace starts with copies of the old mounts, which may still be in shared
    // propagation groups. Without this recursive switch to private, the tmpfs mounts below could
    // spread back to the rest of the system.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_skip = QStringLiteral("cannot make mounts private");
        return;
    }
    // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char base[] = "/tmp/tl-fullfs-XXXXXX";
    if (!::mkdtemp(base)) {
        g_skip = QStringLiteral("no temporary folder");
        return;
    }
    g_full = QString::fromLatin1(base) + "/full";
    g_readOnly = QString::fromLatin1(base) + "/readonly";
    QDir().mkpath(g_full);
    QDir().mkpath(g_readOnly);
    // The second mount is tried only if the first succeeded. If the second fails, the first stays
    // mounted until main() detaches it.
    if (::mount("tmpfs", QFile::encodeName(g_full).constData(), "tmpfs", 0, "size=64k") != 0
        || ::mount("tmpfs", QFile::encodeName(g_readOnly).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        g_skip = QStringLiteral("cannot mount tmpfs: %1").arg(qt_error_string(errno));
}

} // namespace

class TestFilesFullFs : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (!g_skip.isEmpty())
            QSKIP(qPrintable(g_skip));
    }

    // The three chunks come to 196,608 bytes on a file system of 65,536, so they cannot all be
    // stored. The same dispatcher must then still be able to receive a file that fits.
    void failingWriteFailsTheFile()
    {
        SessionProbe probe;
        FrameDispatcher d(probe.callbacks(), false, [] { return g_full; });
        d.setAcceptsFiles(true);
        const QByteArray chunk(65536, 'x');
        d.feed(testFrame(Frames::fileStart, fileStart("big.bin", 3 * chunk.size())));
        for (int i = 0; i < 3; ++i)
            d.feed(testFrame(Frames::fileChunk, chunk));
        d.feed(testFrame(Frames::fileEnd, ""));
        // Frames of the failed file may still follow the failure; they must bring neither a second
        // report nor a completion.
        QCOMPARE(probe.count("fileFailed"), 1);
        QCOMPARE(probe.last("fileFailed")->text, QString("No space left on device"));
        QCOMPARE(probe.count("incomingFileComplete"), 0);
        // The partial file goes, and with it the space it took: the next file fits.
        QCOMPARE(QDir(g_full).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        // Three frames arrive in a single feed() call, so the dispatcher has to split them itself.
        d.feed(testFrame(Frames::fileStart, fileStart("small.txt", 5)) + testFrame(Frames::fileChunk, "small")
               + testFrame(Frames::fileEnd, ""));
        QCOMPARE(probe.count("incomingFileComplete"), 1);
        QVERIFY(QFile::exists(g_full + "/small.txt"));
        // The mount is shared by all tests of the run, so the file must not stay behind and hold
        // space.
        QFile::remove(g_full + "/small.txt");
    }

    void unopenableDestination()
    {
        SessionProbe probe;
        QString folder = g_full;
        // The folder is captured by reference, so the test can change the destination between two
        // files of one session.
        FrameDispatcher d(probe.callbacks(), false, [&folder] { return folder; });
        d.setAcceptsFiles(true);
        // Only 2 of the 4 announced bytes arrive, so this file is still open when the next start
        // frame comes.
        d.feed(testFrame(Frames::fileStart, fileStart("first.txt", 4)) + testFrame(Frames::fileChunk, "ab"));
        folder = g_readOnly;
        // Besides keeping the message out of the log, this makes the test fail if the message
        // never appears.
        QTest::ignoreMessage(QtCriticalMsg, "Cannot open output file second.txt");
        d.feed(testFrame(Frames::fileStart, fileStart("second.txt", 2)) + testFrame(Frames::fileChunk, "cd")
               + testFrame(Frames::fileEnd, ""));
        // The first file is given up and reported; the second never started, so nothing follows it.
        QCOMPARE(probe.count("incomingFileStart"), 1);
        QCOMPARE(probe.count("fileFailed"), 1);
        QCOMPARE(probe.count("incomingFileComplete"), 0);
        // The one progress report belongs to "ab"; the chunk "cd" has no open file to go to.
        QCOMPARE(probe.count("incomingFileProgress"), 1);
    }

    // A chosen folder that cannot be written to stays stored as the choice; only the folder handed
    // out changes to the default.
    void readOnlyChoiceFallsBackToDefault()
    {
        const QString fallback =
            QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/Brevalune");
        setReceivedFolder(g_readOnly);
        QCOMPARE(receivedFilesDirectory(), fallback);
        QCOMPARE(QSettings().value("receivedFilesFolder").toString(), g_readOnly);
        setReceivedFolder(g_full);
        QCOMPARE(receivedFilesDirectory(), g_full);
        setReceivedFolder(std::nullopt);
    }
};

int main(int argc, char *argv[])
{
    // unshare() moves just the calling thread, and threads created later inherit its namespace. A
    // thread that already ran would not see the mounts.
    makeMounts(); // before any thread exists
    QCoreApplication app(argc, argv);
    TestFilesFullFs test;
    const int result = QTest::qExec(&test, argc, argv);
    // The mounts have to go before the folders, since a mount point cannot be removed. If a mount
    // was never made, its umount2() call merely fails and the result is ignored.
    if (!g_full.isEmpty()) {
        ::umount2(QFile::encodeName(g_full).constData(), MNT_DETACH);
        ::umount2(QFile::encodeName(g_readOnly).constData(), MNT_DETACH);
        QDir(QFileInfo(g_full).path()).removeRecursively();
    }
    return result;
}

#include "tst_files_fullfs.moc"
