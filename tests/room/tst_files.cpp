// Files over a session: frames, naming of received files, and the failure paths.
#include "common/SessionProbe.h"
#include "common/TestPeer.h"
#include "room/ChatSession.h"
#include "room/FrameDispatcher.h"
#include "room/Frames.h"
#include "room/ReceivedFileNaming.h"
#include "room/ReceivedFolder.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QScopeGuard>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the payload of a start frame: a 4-byte big-endian name length, the raw name bytes, then
// an 8-byte big-endian file size. For "abc" and size 1 that is 00 00 00 03, the three letters, and
// 00 00 00 00 00 00 00 01, 15 bytes in all. The name is taken as bytes, so tests can send names
// that are not valid UTF-8.
QByteArray fileStart(const QByteArray &rawName, qint64 size)
{
    QByteArray out(4, 0);
    qToBigEndian<quint32>(quint32(rawName.size()), out.data());
    QByteArray sizeBytes(8, 0);
    qToBigEndian<qint64>(size, sizeBytes.data());
    return out + rawName + sizeBytes;
}

// Test data in which misplaced chunks show. i * 7 alone repeats every 256 bytes and would make all
// 64 KiB chunks identical; the i / 251 term shifts them. Byte 0 is 0, while byte 65536 is 261 &
// 0xff = 5 and byte 131072 is 522 & 0xff = 10, so swapped or repeated chunks fail the comparison.
QByteArray pattern(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// Returns a marker for a file that cannot be opened, so that a missing file is not mistaken for an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lists hidden entries because partial files start with a dot, and system entries because dangling
// links count as such. Without these flags the checks for leftovers would overlook both. Sorting
// by name lets two listings be compared directly.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// Tests the file transfer at three levels. Receiving rules are tested by feeding hand-made frames
// to a FrameDispatcher, with no socket involved. Sending is tested with a ChatSession whose other
// end is a TestPeer that reads, stalls or drops the connection. One test joins two real sessions.
// A SessionProbe records the callbacks in each case, and the tests compare its events with the
// frames or with the files on disk.
class TestFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_inbox; // the received-files folder
    // Counts the folders made so far. It also numbers the "outside" link targets in receivedNames,
    // so rows do not share one.
    int m_cases = 0;

    // A fresh empty folder for one case.
    QString freshFolder()
    {
        const QString dir = m_root.filePath(QStringLiteral("case%1").arg(++m_cases));
        QDir().mkpath(dir);
        return dir;
    }

    // A dispatcher that stores files in the given folder. It is fed directly, and its callbacks
    // have run by the time feed() returns, so the tests check the probe without waiting. The probe
    // has to outlive the dispatcher. Files must be switched on explicitly:
    // malformedAndUnwantedStarts shows that a dispatcher without this call drops them.
    std::unique_ptr<FrameDispatcher> receiver(SessionProbe &probe, const QString &folder, bool crossPlatform = false)
    {
        auto d = std::make_unique<FrameDispatcher>(probe.callbacks(), crossPlatform, [folder] { return folder; });
        d->setAcceptsFiles(true);
        return d;
    }

    // The leading :: is needed, because this member hides the free function of the same name.
    // Sessions made here share m_inbox as their folder.
    std::shared_ptr<ChatSession> sessionWithPeer(SessionProbe &probe, TestPeer &peer, bool acceptsFiles)
    {
        return ::sessionWithPeer(m_inbox, probe, peer, {false, acceptsFiles, {}});
    }

    // Returns an empty path when the data could not be written in full. An existing file of that
    // name is overwritten.
    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = m_root.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return {};
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_inbox = m_root.filePath("inbox");
        QDir().mkpath(m_inbox);
        // Set once for the process. The inbox is shared by the session tests and is not emptied
        // between them, so names in it must differ or be filtered for.
        setReceivedFolder(m_inbox);
        QCOMPARE(receivedFilesDirectory(), m_inbox);
    }

    void sendingEmitsStartChunksAndEnd()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = sessionWithPeer(probe, peer, false);
        QVERIFY(session);
        // 204800 bytes: three full chunks of 65536 and a last one of 8192.
        const QByteArray data = pattern(3 * 65536 + 8192);
        const QString path = writeFile("out.bin", data);
        const QUuid id = QUuid::createUuid();
        session->sendFile(path, id, QStringLiteral("photo é.jpg"), data.size());

        const auto start = peer.waitForFrame(Frames::fileStart);
        QVERIFY(start);
        QCOMPARE(start->payload, fileStart("photo \xc3\xa9.jpg", data.size()));
        QList<qsizetype> chunks;
        QByteArray received;
        for (;;) {
            const auto frame = peer.nextFrame();
            QVERIFY(frame);
            // Heartbeats may come between any two frames and are no part of the file.
            if (frame->type == Frames::heartbeat)
                continue;
            if (frame->type == Frames::fileEnd) {
                QCOMPARE(frame->payload, QByteArray()); // room sessions send no digest
                break;
            }
            QCOMPARE(frame->type, quint8(Frames::fileChunk));
            chunks << frame->payload.size();
            received += frame->payload;
        }
        QCOMPARE(chunks, (QList<qsizetype>{65536, 65536, 65536, 8192}));
        QCOMPARE(received, data);
        QVERIFY(probe.waitFor("outgoingFileComplete"));
        // Reported once per turn of the network loop, not per chunk: rising, ending at the whole size.
        const auto progress = probe.events("outgoingFileProgress");
        // Four chunks were sent, so at most four reports; several chunks sent in one turn share a
        // report.
        QVERIFY(!progress.isEmpty() && progress.size() <= 4);
        for (qsizetype i = 1; i < progress.size(); ++i)
            QVERIFY(progress[i].number > progress[i - 1].number);
        QCOMPARE(progress.last().number, data.size());
        QCOMPARE(progress.last().fileId, id);
        QCOMPARE(probe.count("fileFailed"), 0);
    }

    void fileArrivesIntactBetweenSessions_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("crossPlatform");
        QTest::newRow("3 x 64 KiB + 8 KiB") << 3 * 65536 + 8192 << false;
        // An empty file still has to produce a start and a complete event, but no progress.
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("cross-platform with digest") << 200000 << true;
    }

    void fileArrivesIntactBetweenSessions()
    {
        QFETCH(int, size);
        QFETCH(bool, crossPlatform);
        DescriptorServer server;
        SessionProbe hostProbe, guestProbe;
        auto host = ChatSession::create(m_inbox, hostProbe.callbacks(), crossPlatform);
        auto guest = ChatSession::create(m_inbox, guestProbe.callbacks(), crossPlatform);
        host->setAcceptsFiles(true);
        // The guest connects first, so that there is a connection for server.take() to hand to the
        // host.
        guest->start(QStringLiteral("127.0.0.1"), server.serverPort());
        host->start(server.take());
        const QByteArray data = pattern(size);
        // The size keeps the rows apart in the shared inbox. A repeated name would be stored as
        // "arrival-0 (1).bin", for example, and the path check below would fail.
        const QString name = QStringLiteral("arrival-%1.bin").arg(size);
        guest->sendFile(writeFile(name, data), QUuid::createUuid(), name, data.size());

        QVERIFY(hostProbe.waitFor("incomingFileComplete"));
        const auto start = hostProbe.last("incomingFileStart");
        QCOMPARE(start->text, name);
        QCOMPARE(start->number, qint64(size));
        const auto complete = hostProbe.last("incomingFileComplete");
        QCOMPARE(complete->fileId, start->fileId);
        QCOMPARE(complete->text, m_inbox + "/" + name);
        QCOMPARE(readAll(complete->text), data);
        const auto progress = hostProbe.events("incomingFileProgress");
        // The size divided by the chunk size, rounded up: 204800 allows (204800 + 65535) / 65536 =
        // 4 reports, and 0 allows none.
        QVERIFY(progress.size() <= (size + 65535) / 65536);
        QCOMPARE(progress.isEmpty(), size == 0);
        if (size)
            QCOMPARE(progress.last().number, qint64(size));
        QCOMPARE(hostProbe.count("fileFailed"), 0);
    }

    // Each row gives what is already in the folder, the raw name sent, the name on disk and the
    // name told to the user. The last two differ when the stored name had to be numbered or
    // shortened: the report keeps the cleaned name as it was before that.
    void receivedNames_data()
    {
        QTest::addColumn<QStringList>("existing"); // "name/" is a folder, "name@" a dangling link
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("reported");

        QTest::newRow("free name") << QStringList{} << QByteArray("photo.jpg") << "photo.jpg" << "photo.jpg";
        QTest::newRow("taken") << QStringList{"photo.jpg"} << QByteArray("photo.jpg") << "photo (1).jpg" << "photo.jpg";
        QTest::newRow("taken twice") << QStringList{"photo.jpg", "photo (1).jpg"} << QByteArray("photo.jpg")
                                     << "photo (2).jpg" << "photo.jpg";
        QTest::newRow("no extension") << QStringList{"notes"} << QByteArray("notes") << "notes (1)" << "notes";
        // The number goes before the last extension only.
        QTest::newRow("two dots") << QStringList{"archive.tar.gz"} << QByteArray("archive.tar.gz")
                                  << "archive.tar (1).gz" << "archive.tar.gz";
        // A leading dot would hide the file; a hidden file already there is left alone.
        QTest::newRow("hidden") << QStringList{".profile"} << QByteArray(".profile") << "_profile" << "_profile";
        QTest::newRow("hidden, taken") << QStringList{"_profile"} << QByteArray(".profile") << "_profile (1)"
                                       << "_profile";
        QTest::newRow("hidden with extension") << QStringList{} << QByteArray(".env.local") << "_env.local"
                                               << "_env.local";
        QTest::newRow("hidden in a folder") << QStringList{} << QByteArray("home/.bashrc") << "_bashrc" << "_bashrc";
        // The control character is removed before the leading dot is looked for: "\x01.x" becomes
        // ".x" and then "_x". In the other order the file would end up hidden.
        QTest::newRow("hidden behind a control") << QStringList{} << QByteArray("\x01.x") << "_x" << "_x";
        // Only the first dot is replaced. "." and ".." below are no usable names at all and become
        // "file".
        QTest::newRow("three dots") << QStringList{} << QByteArray("...") << "_.." << "_..";
        QTest::newRow("folder takes the name") << QStringList{"report.pdf/"} << QByteArray("report.pdf")
                                               << "report (1).pdf" << "report.pdf";
        // The link points at nothing, so a plain existence check that follows links would call the
        // name free. It has to count as taken, or the data would be written to the link's target.
        QTest::newRow("planted link") << QStringList{"link.txt@"} << QByteArray("link.txt") << "link (1).txt" << "link.txt";
        QTest::newRow("traversal") << QStringList{} << QByteArray("../../y.txt") << "y.txt" << "y.txt";
        QTest::newRow("sub path") << QStringList{} << QByteArray("a/b.txt") << "b.txt" << "b.txt";
        // Only the part after the last slash counts, and here that part is empty.
        QTest::newRow("trailing slash") << QStringList{} << QByteArray("dir/") << "file" << "file";
        QTest::newRow("empty") << QStringList{} << QByteArray("") << "file" << "file";
        QTest::newRow("dot") << QStringList{} << QByteArray(".") << "file" << "file";
        QTest::newRow("dot dot") << QStringList{} << QByteArray("..") << "file" << "file";
        // A name that does not decode is replaced as a whole, extension included.
        QTest::newRow("invalid UTF-8") << QStringList{} << QByteArray("bad\xff.txt") << "file" << "file";
        // The length is given because the literal has a NUL in it and would otherwise end after
        // the "a".
        QTest::newRow("NUL inside") << QStringList{} << QByteArray("a\0b.txt", 7) << "file" << "file";
        // U+202E turns the display order round, so the name would read as if it ended in
        // "exe.pdf"; the character is dropped.
        QTest::newRow("bidi override") << QStringList{} << QStringLiteral("invoice_\u202Efdp.exe").toUtf8()
                                       << "invoice_fdp.exe" << "invoice_fdp.exe";
        QTest::newRow("controls and isolates") << QStringList{} << QStringLiteral("a\nb\u0085\u2066c\u2069.txt").toUtf8()
                                               << "abc.txt" << "abc.txt";
        // Names shaped like a hidden partial would be swept away later as abandoned ones.
        const QByteArray partial = ".incoming-" + QByteArray(32, 'f') + ".part";
        const QString partialShown = "_incoming-" + QString(32, 'f') + ".part";
        QTest::newRow("partial lookalike") << QStringList{} << partial << partialShown << partialShown;
        QTest::newRow("partial lookalike in a folder") << QStringList{} << "x/" + partial << partialShown
                                                       << partialShown;
        // Position 12 lies among the 32 letters, after the 10 characters of ".incoming-". The name
        // has the shape of a partial only once the control character is gone, so the leading dot
        // must be dealt with after the cleaning.
        QTest::newRow("partial lookalike with a control") << QStringList{} << QByteArray(partial).insert(12, '\x01')
                                                          << partialShown << partialShown;
        const QByteArray longName = QByteArray(300, 'x') + ".txt";
        // The limit is 255 bytes and the extension is kept: 251 + 4 = 255. The reported name stays
        // at its full 304 characters.
        QTest::newRow("over-long") << QStringList{} << longName << QString(251, 'x') + ".txt" << QString(longName);
        const QString longTaken = QString(251, 'x') + ".txt";
        // The number has to fit within the limit too: 247 + 4 for " (1)" + 4 for ".txt" = 255.
        QTest::newRow("over-long, taken") << QStringList{longTaken} << longName << QString(247, 'x') + " (1).txt"
                                          << QString(longName);
        // 2-byte characters: cut at a character boundary, 251 bytes would split one.
        const QString accents = QString(200, QChar(0xe9));
        // Each character takes 2 bytes, and 251 are left beside the extension. 125 characters make
        // 250 bytes, so the stored name has 254.
        QTest::newRow("over-long multibyte") << QStringList{} << (accents + ".txt").toUtf8()
                                             << QString(125, QChar(0xe9)) + ".txt" << accents + ".txt";
    }

    // Prepares the folder from the row, receives one three-byte file under the sent name and
    // checks both names, the contents and the surroundings. Afterwards it provokes a clean-up of
    // partials to show that the stored name is not taken for one.
    void receivedNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QByteArray, sent);
        QFETCH(QString, stored);
        QFETCH(QString, reported);
        const QString folder = freshFolder();
        // The target for planted links. It is never created here, so if it exists later, something
        // was written through the link.
        const QString outside = m_root.filePath(QStringLiteral("outside%1").arg(m_cases));
        for (const QString &e : existing) {
            if (e.endsWith('/')) {
                QDir(folder).mkdir(e.chopped(1));
            } else if (e.endsWith('@')) {
                QVERIFY(QFile::link(outside, folder + "/" + e.chopped(1)));
            } else {
                QFile f(folder + "/" + e);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("old");
            }
        }
        SessionProbe probe;
        auto d = receiver(probe, folder);
        d->feed(testFrame(Frames::fileStart, fileStart(sent, 3)) + testFrame(Frames::fileChunk, "new")
                + testFrame(Frames::fileEnd, ""));
        QCOMPARE(probe.last("incomingFileStart")->text, reported);
        const QString path = probe.last("incomingFileComplete")->text;
        QCOMPARE(QFileInfo(path).fileName(), stored);
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        QCOMPARE(readAll(path), QByteArray("new"));
        // Counted in UTF-8 bytes, as file systems do, and not in characters.
        QVERIFY(stored.toUtf8().size() <= 255);
        // Nothing existing was touched, nothing was written through a link.
        for (const QString &e : existing) {
            if (!e.endsWith('/') && !e.endsWith('@'))
                QCOMPARE(readAll(folder + "/" + e), QByteArray("old"));
        }
        QVERIFY(!QFile::exists(outside));
        const QStringList received = entries(folder);
        // Exactly one new entry: the received file, with no partial left beside it.
        QCOMPARE(received.size(), existing.size() + 1);

        // A later clean-up (a start in another folder makes the next start here look again, as the next
        // process would) removes an abandoned partial and leaves the received file alone.
        QFile abandoned(folder + "/.incoming-" + QString(32, '0') + ".part");
        // The name has the shape of a real partial, a dot, "incoming-", 32 characters and ".part",
        // so the clean-up must remove it.
        QVERIFY(abandoned.open(QIODevice::WriteOnly));
        abandoned.close();
        QString error;
        // Both results are temporaries that are destroyed at the end of their statement. Whatever
        // they put into the folder must go with them, or the listing below would show more than
        // the received file.
        QVERIFY(ReceivedFileNaming::IncomingFile::create(freshFolder(), "other", &error));
        QVERIFY(ReceivedFileNaming::IncomingFile::create(folder, "later", &error));
        QCOMPARE(entries(folder), received);
        QCOMPARE(readAll(path), QByteArray("new"));
    }

    void malformedAndUnwantedStarts()
    {
        const QString folder = freshFolder();
        SessionProbe probe;
        auto d = receiver(probe, folder);
        // 11 bytes with N = 0 is too short; N larger than the payload is inconsistent.
        d->feed(testFrame(Frames::fileStart, QByteArray(11, '\0')) + testFrame(Frames::fileChunk, "x")
                + testFrame(Frames::fileStart, fileStart("abc", 1).left(10)) + testFrame(Frames::fileEnd, ""));
        // The chunk and end frames that follow the rejected starts have no open file to belong to,
        // and are dropped without an event.
        QCOMPARE(probe.events().size(), 0);
        QCOMPARE(entries(folder), QStringList{});
        // 12 bytes with N = 0: the name "file".
        d->feed(testFrame(Frames::fileStart, QByteArray(12, '\0')) + testFrame(Frames::fileEnd, ""));
        // Twelve zero bytes are a complete payload: name length 0, no name, size 0. This is the
        // shortest start that is accepted.
        QCOMPARE(probe.last("incomingFileStart")->text, QString("file"));
        QVERIFY(probe.waitFor("incomingFileComplete"));

        // Files not (yet) accepted: nothing is written and nothing reported.
        const QString closed = freshFolder();
        SessionProbe probe2;
        // setAcceptsFiles() is not called here, so this also checks that refusing files is the
        // default.
        FrameDispatcher notAccepting(probe2.callbacks(), false, [closed] { return closed; });
        notAccepting.feed(testFrame(Frames::fileStart, fileStart("a.txt", 2)) + testFrame(Frames::fileChunk, "hi")
                          + testFrame(Frames::fileEnd, ""));
        QCOMPARE(probe2.events().size(), 0);
        QCOMPARE(entries(closed), QStringList{});
    }

    // The receiver completes a file on its end frame, whatever size was announced: 10 bytes are
    // promised, 3 arrive, and the file is kept with those 3. An empty chunk changes nothing. The
    // sender therefore has to leave out the end frame when a file could not be sent whole.
    void announcedSizeIsOnlyInformational()
    {
        const QString folder = freshFolder();
        SessionProbe probe;
        auto d = receiver(probe, folder);
        d->feed(testFrame(Frames::fileStart, fileStart("a.bin", 10)) + testFrame(Frames::fileChunk, "abc")
                + testFrame(Frames::fileChunk, "") + testFrame(Frames::fileEnd, ""));
        QCOMPARE(readAll(probe.last("incomingFileComplete")->text), QByteArray("abc"));
        // Progress counts the bytes that arrived and is not scaled to the announced 10.
        QCOMPARE(probe.last("incomingFileProgress")->number, 3);
    }

    // A file cut off by the next file's start is reported failed, and its partial file goes.
    void nextStartFailsTheUnfinishedFile()
    {
        const QString folder = freshFolder();
        SessionProbe probe;
        auto d = receiver(probe, folder);
        d->feed(testFrame(Frames::fileStart, fileStart("first.txt", 10)) + testFrame(Frames::fileChunk, "part")
                + testFrame(Frames::fileStart, fileStart("second.txt", 2)) + testFrame(Frames::fileChunk, "ok")
                + testFrame(Frames::fileEnd, ""));
        const auto starts = probe.events("incomingFileStart");
        QCOMPARE(starts.size(), 2);
        QCOMPARE(probe.count("fileFailed"), 1);
        QCOMPARE(probe.last("fileFailed")->fileId, starts[0].fileId);
        QCOMPARE(probe.count("incomingFileComplete"), 1);
        QCOMPARE(probe.last("incomingFileComplete")->fileId, starts[1].fileId);
        // Neither "first.txt" nor its partial may be left. The file gets its final name only when
        // it is complete.
        QCOMPARE(entries(folder), QStringList{"second.txt"});
        QCOMPARE(readAll(folder + "/second.txt"), QByteArray("ok"));
    }

    // The digest travels as hex inside the end frame. It is compared without regard to case, and a
    // missing one is accepted even in cross-platform mode, where digests are sent.
    void digestCheck_data()
    {
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<bool>("completes");
        const QByteArray right = QCryptographicHash::hash("payload", QCryptographicHash::Sha256).toHex();
        QTest::newRow("upper-case match") << right.toUpper() << true;
        QTest::newRow("mismatch") << QByteArray(64, '0') << false;
        QTest::newRow("no digest") << QByteArray() << true;
    }

    void digestCheck()
    {
        QFETCH(QByteArray, digest);
        QFETCH(bool, completes);
        const QString folder = freshFolder();
        SessionProbe probe;
        auto d = receiver(probe, folder, true);
        // "No digest" means an empty end payload, and not a JSON object with an empty value.
        const QByteArray end = digest.isEmpty() ? QByteArray() : "{\"sha256\":\"" + digest + "\"}";
        // Has to be set up before feed(), which logs the message. It also makes the logging part
        // of the test: an announced message that never comes is a failure.
        if (!completes)
            QTest::ignoreMessage(QtCriticalMsg, "Checksum mismatch for a.bin");
        d->feed(testFrame(Frames::fileStart, fileStart("a.bin", 7)) + testFrame(Frames::fileChunk, "payload")
                + testFrame(Frames::fileEnd, end));
        QCOMPARE(probe.count("incomingFileComplete"), completes ? 1 : 0);
        if (!completes) {
            QCOMPARE(probe.last("fileFailed")->text, QString("Checksum mismatch — the file may be corrupt"));
            // The data had arrived in full by then, but must not appear under its final name.
            QVERIFY(!QFile::exists(folder + "/a.bin"));
        }
    }

    // An incoming file cut off by the end of the session is reported failed with the reason.
    void sessionEndFailsTheIncomingFile()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = sessionWithPeer(probe, peer, true);
        QVERIFY(session);
        // 4 of the 100 announced bytes, and no end frame, so the file stays open.
        peer.sendRaw(testFrame(Frames::fileStart, fileStart("cut-off.bin", 100)) + testFrame(Frames::fileChunk, "part"));
        // Makes sure the file is open before the connection closes. Otherwise there might be
        // nothing to fail yet.
        QVERIFY(probe.waitFor("incomingFileProgress"));
        peer.close();
        QVERIFY(probe.waitFor("disconnected"));
        // Checked with no further waiting, so the failure has to be reported no later than the
        // disconnect.
        QCOMPARE(probe.count("fileFailed"), 1);
        QCOMPARE(probe.last("fileFailed")->text, QString("peer closed the connection"));
        QCOMPARE(probe.last("fileFailed")->fileId, probe.last("incomingFileStart")->fileId);
        // Filtered, because other tests leave their files in the shared inbox.
        QCOMPARE(entries(m_inbox).filter(QStringLiteral("cut-off")), QStringList{});
        QCOMPARE(entries(m_inbox).filter(QStringLiteral(".part")), QStringList{});
    }

    // An outgoing file whose session ends stops and is reported failed, never complete.
    void sessionEndFailsTheOutgoingFile()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = sessionWithPeer(probe, peer, false);
        QVERIFY(session);
        // Large enough that the socket buffers cannot take it all, so the transfer is still
        // running when the peer goes.
        const QByteArray data = pattern(64 * 1024 * 1024);
        const QString path = writeFile("big.bin", data);
        const QUuid id = QUuid::createUuid(), queued = QUuid::createUuid();
        session->sendFile(path, id, "big.bin", data.size());
        // Waits behind the first file and never starts. It has to be reported failed as well,
        // after the running one.
        session->sendFile(path, queued, "big.bin", data.size());
        QVERIFY(peer.waitForFrame(Frames::fileStart));
        peer.abort();
        QVERIFY(probe.waitFor("disconnected"));
        QVERIFY(probe.waitFor("fileFailed", 2));
        const QString reason = probe.last("disconnected")->text;
        const auto failures = probe.events("fileFailed");
        QCOMPARE(failures[0].fileId, id);
        QCOMPARE(failures[0].text, reason);
        QCOMPARE(failures[1].fileId, queued);
        // Gives a wrong, late completion the time to show up.
        QTest::qWait(200);
        QCOMPARE(probe.count("outgoingFileComplete"), 0);
        // 64 MiB make 1024 chunks of 64 KiB, so fewer reports than that mean the sending stopped
        // early.
        QVERIFY(probe.count("outgoingFileProgress") < 1024);
    }

    // The same ending, brought about from this side: close() must not wait for the running file to
    // finish, and must not report it as sent.
    void closeFailsTheRunningFile()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = sessionWithPeer(probe, peer, false);
        QVERIFY(session);
        const QString path = writeFile("big2.bin", pattern(32 * 1024 * 1024));
        const QUuid id = QUuid::createUuid();
        session->sendFile(path, id, "big2.bin", 32 * 1024 * 1024);
        // Once the start frame is here the file is running, and no longer just queued.
        QVERIFY(peer.waitForFrame(Frames::fileStart));
        session->close();
        QVERIFY(probe.waitFor("fileFailed"));
        QCOMPARE(probe.last("fileFailed")->fileId, id);
        QVERIFY(probe.waitFor("disconnected"));
        QCOMPARE(probe.count("outgoingFileComplete"), 0);
    }

    // A goodbye that may not wait (the application is quitting) overtakes the running file and what is
    // queued behind it: both files fail, no end frame goes out, and the goodbye follows the chunk in
    // flight, then the end of the stream.
    void goodbyeOvertakesTheRunningFile()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = sessionWithPeer(probe, peer, false);
        QVERIFY(session);
        const qint64 size = 64 * 1024 * 1024;
        const QString path = writeFile("big3.bin", pattern(size));
        const QUuid id = QUuid::createUuid(), queued = QUuid::createUuid();
        session->sendFile(path, id, "big3.bin", size);
        session->sendFile(path, queued, "big3.bin", size);
        // Waits for a chunk and not only for the start, so that the goodbye meets a transfer in
        // full flow.
        QVERIFY(peer.waitForFrame(Frames::fileChunk));
        peer.setReading(false); // the file cannot finish while the goodbye is handed over
        RoomBye bye;
        bye.roomId = QStringLiteral("R");
        bye.participantId = QStringLiteral("P");
        bye.displayName = QStringLiteral("Desk");
        bye.closingRoom = true;
        // Called before the goodbye is handed over, so it concerns the two files and not the
        // goodbye.
        session->dropQueued();
        session->sendRoomBye(bye, true);
        QVERIFY(probe.waitFor("fileFailed", 2));
        const auto failures = probe.events("fileFailed");
        QCOMPARE(failures[0].fileId, id);
        QCOMPARE(failures[1].fileId, queued);
        // The peer is still not reading at this point, so the goodbye cannot have got through yet.
        // It has to be delivered although the owner no longer holds the session.
        session.reset(); // the owner lets go at once, as leaving does

        peer.setReading(true);
        const auto got = peer.waitForFrame(Frames::roomBye, 20000);
        QVERIFY(got);
        QVERIFY(decodeRoomBye(got->payload) == bye);
        int starts = 0;
        for (const auto &f : peer.skipped()) {
            // Adds 1 for each start frame. Only starts, chunks and heartbeats may come before the
            // goodbye; an end frame would make the receiver keep a cut-off file.
            starts += f.type == Frames::fileStart;
            QVERIFY2(f.type == Frames::fileStart || f.type == Frames::fileChunk || f.type == Frames::heartbeat,
                     qPrintable(QString::number(f.type)));
        }
        QCOMPARE(starts, 1); // the queued file never started
        QVERIFY(peer.waitForDisconnected());
        // The goodbye is the last frame: nothing follows it before the stream ends.
        QVERIFY(peer.pendingFrames().isEmpty());
        QCOMPARE(probe.count("outgoingFileComplete"), 0);
    }

    // A read error fails the file and sends no end frame, so the receiver never takes it as complete.
    void readErrorFailsWithoutEndFrame()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = sessionWithPeer(probe, peer, false);
        QVERIFY(session);
        const QUuid id = QUuid::createUuid();
        // Reading this process's memory at offset 0 fails with an I/O error.
        session->sendFile(QStringLiteral("/proc/self/mem"), id, "mem", 100);
        QVERIFY(probe.waitFor("fileFailed"));
        QCOMPARE(probe.last("fileFailed")->fileId, id);
        QVERIFY(!probe.last("fileFailed")->text.isEmpty());
        // The text marks a place in the stream. It is sent after the failure, so once it arrives,
        // whatever the file sent is among the skipped frames. It also shows that the session
        // survives a failed file.
        session->sendText(QStringLiteral("after"));
        QVERIFY(peer.waitForFrame(Frames::text));
        for (const auto &f : peer.skipped())
            QVERIFY(f.type != Frames::fileEnd);
        QCOMPARE(probe.count("outgoingFileComplete"), 0);
    }

    // What a chosen path holds by the time its turn comes: anything but a regular file fails as a missing
    // one does, at once and without holding up the network thread that other sessions share; a regular
    // file goes out at exactly the size announced for it (what it held when chosen), and one that has less
    // by now fails without an end frame, so the receiver never completes it.
    void aChosenFileGoesOutAsAnnounced_data()
    {
        QTest::addColumn<QString>("holds"); // "fifo", "zero" (a link to /dev/zero), or a regular file
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<qint64>("size"); // of the regular file when its turn comes
        QTest::addColumn<QString>("failure"); // empty: sent whole
        QTest::newRow("FIFO") << "fifo" << qint64(7) << qint64(0) << "Cannot open chosen.bin";
        QTest::newRow("link to /dev/zero") << "zero" << qint64(7) << qint64(0) << "Cannot open chosen.bin";
        // 131172 bytes are announced and 201608 are there: the first 131172 go out and the rest is
        // left.
        QTest::newRow("grown") << "file" << qint64(2 * 65536 + 100) << qint64(3 * 65536 + 5000) << QString();
        // 65546 bytes are there of the 131172 announced, so the sender runs out in the middle of
        // the file.
        QTest::newRow("shrunk") << "file" << qint64(2 * 65536 + 100) << qint64(65536 + 10)
                                << "The file got shorter before it was all sent";
    }

    // Sends the file through one session while a second one sends a text, which shows whether the
    // shared network thread is blocked. The frames that reach the peer are then collected and
    // replayed into a receiver, so one run checks both what is sent and what the other side makes
    // of it.
    void aChosenFileGoesOutAsAnnounced()
    {
        QFETCH(QString, holds);
        QFETCH(qint64, announced);
        QFETCH(qint64, size);
        QFETCH(QString, failure);
        const QString path = freshFolder() + "/chosen.bin";
        const QByteArray data = pattern(size);
        if (holds == "fifo") {
            // Opening a FIFO for reading blocks until someone opens it for writing, and nobody
            // does here.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (holds == "zero") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == size);
        }
        // A session that waits in open() for a writer is let go, so that it fails this test instead of
        // hanging it.
        const auto wakeFifo = [&] {
            // O_NONBLOCK makes this fail at once when nobody is reading, instead of blocking the
            // test in turn. If a reader is waiting, the open lets it go on, and the close then
            // gives it the end of the file. It does no harm for the other kinds of path.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        };
        // Covers each way out, including a failed check, which returns from the function early.
        const auto wakeAtEnd = qScopeGuard(wakeFifo);

        SessionProbe probe, bystanderProbe;
        TestPeer peer, bystanderPeer;
        auto session = sessionWithPeer(probe, peer, false);
        auto bystander = sessionWithPeer(bystanderProbe, bystanderPeer, false);
        QVERIFY(session && bystander);
        const QUuid id = QUuid::createUuid();
        session->sendFile(path, id, "chosen.bin", announced);
        session->sendText(QStringLiteral("after the file"));
        bystander->sendText(QStringLiteral("meanwhile"));
        // Three seconds are plenty for one short text, so a missing one means the thread is stuck
        // in the other session's file.
        const bool othersFlow = bystanderPeer.waitForFrame(Frames::text, 3000).has_value();
        if (!othersFlow)
            wakeFifo();
        QVERIFY2(othersFlow, "another session's text is held up");

        // What reaches the peer, up to the text queued behind the file; it stops reading once more than the
        // announced size came, as a device would send without end.
        QByteArray stream;
        qint64 chunkBytes = 0;
        bool textAfter = false;
        // Ends without a text if nothing comes for 10 seconds; textAfter then stays false and the
        // check after the loop fails.
        while (const auto frame = peer.nextFrame(10000)) {
            if (frame->type == Frames::text) {
                textAfter = true;
                break;
            }
            // Packs the frame again as it was on the wire, so the receiver further down can be fed
            // the same bytes.
            stream += testFrame(frame->type, frame->payload);
            if (frame->type == Frames::fileChunk)
                chunkBytes += frame->payload.size();
            if (chunkBytes > announced) {
                peer.setReading(false);
                break;
            }
        }
        QVERIFY2(chunkBytes <= announced, qPrintable(QString("%1 bytes sent under an announcement of %2")
                                                         .arg(chunkBytes).arg(announced)));
        QVERIFY(textAfter);

        // A receiver given that stream.
        const QString inbox = freshFolder();
        SessionProbe receiverProbe;
        // The dispatcher lives for this statement only, so a file without an end frame is still
        // unfinished when it goes, and must not be reported complete.
        receiver(receiverProbe, inbox)->feed(stream);
        if (failure.isEmpty()) {
            QVERIFY(probe.waitFor("outgoingFileComplete"));
            QCOMPARE(probe.count("fileFailed"), 0);
            // A file that grew arrives as its first announced bytes, not as the whole of what is
            // there now.
            QCOMPARE(readAll(receiverProbe.last("incomingFileComplete")->text), data.left(announced));
        } else {
            QVERIFY(probe.waitFor("fileFailed"));
            QCOMPARE(probe.last("fileFailed")->fileId, id);
            QCOMPARE(probe.last("fileFailed")->text, failure);
            QCOMPARE(probe.count("outgoingFileComplete"), 0);
            QCOMPARE(receiverProbe.count("incomingFileComplete"), 0);
            if (holds != "file")
                QCOMPARE(stream, QByteArray()); // not even announced
        }
    }

    // A file that cannot be opened fails before its start frame, so the peer never hears of it.
    // The message uses the display name, not the path on disk. The text sent afterwards must be
    // the first thing the peer receives.
    void unopenableFileSendsNothing()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = sessionWithPeer(probe, peer, false);
        QVERIFY(session);
        const QUuid id = QUuid::createUuid();
        session->sendFile(m_root.filePath("does-not-exist"), id, "missing.txt", 5);
        QVERIFY(probe.waitFor("fileFailed"));
        QCOMPARE(probe.last("fileFailed")->text, QString("Cannot open missing.txt"));
        session->sendText(QStringLiteral("after"));
        QVERIFY(peer.waitForFrame(Frames::text));
        QCOMPARE(peer.skipped().size(), 0);
    }

    // Texts and files go out in the order they were handed over: a text sent during a transfer
    // waits for the end frame and is not slipped in between chunks.
    void textsWaitBehindAFile()
    {
        SessionProbe probe;
        TestPeer peer;
        auto session = sessionWithPeer(probe, peer, false);
        QVERIFY(session);
        // An exact multiple of the chunk size, so there must be no empty chunk at the end.
        const QByteArray data = pattern(5 * 65536);
        session->sendFile(writeFile("order.bin", data), QUuid::createUuid(), "order.bin", data.size());
        session->sendText(QStringLiteral("after the file"));
        QStringList order;
        for (;;) {
            const auto f = peer.nextFrame();
            QVERIFY(f);
            if (f->type == Frames::heartbeat)
                continue;
            // Frame types as hex, so the expected list reads: 20 for the start, five times 21 for
            // the chunks, 22 for the end and 10 for the text.
            order << QString::number(f->type, 16);
            if (f->type == Frames::text)
                break;
        }
        QCOMPARE(order, (QStringList{"20", "21", "21", "21", "21", "21", "22", "10"}));
    }
};

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
