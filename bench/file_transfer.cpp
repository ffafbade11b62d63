// Transfers a 1 GiB file from one session to another over loopback and, in the same run, copies the same
// bytes over a plain socket pair into a file; prints both rates, their ratio and the receiver's peak
// memory. Each receiver runs in a child process with its own settings, so its peak memory is its own
// and the user's settings are never touched.
//
//   bench_file_transfer [MiB] [rounds]

#include "BenchSupport.h"
#include "room/ChatSession.h"
#include "room/ReceivedFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <semaphore>
#include <fcntl.h>
#include <vector>

namespace {

constexpr qsizetype chunkSize = 65536;

// Keeps the raw descriptor of an accepted connection instead of letting QTcpServer wrap it in a
// QTcpSocket, so that it can be handed to ChatSession::start(). It stays -1 until a connection
// arrives.
class DescriptorServer : public QTcpServer
{
public:
    qintptr fd = -1;

protected:
    void incomingConnection(qintptr d) override { fd = d; }
};

// Sends one protocol line to the parent. Stdout is a pipe there and would be buffered, so without
// the flush the child would wait for a connection while the parent waits for the port.
void announce(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Child: receives `size` bytes on a plain socket into a file in `dir`.
int plainReceiver(const QString &dir, qint64 size)
{
    auto [listener, port] = bench::listenLoopback();
    announce("port " + QByteArray::number(port));
    const int in = ::accept(listener, nullptr, nullptr);
    const double cpu = bench::cpuSeconds();
    const int out = ::open(QFile::encodeName(dir + "/plain.bin").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(chunkSize);
    qint64 got = 0;
    // Stops by byte count, not at end of stream: plainRun() keeps its socket open until it has
    // read the done line, so waiting for the end here would leave both sides waiting for each
    // other.
    while (got < size) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n <= 0 || !bench::writeAll(out, buf.data(), size_t(n)))
            break;
        got += n;
    }
    ::close(out);
    // The fields after the word are the peak in KiB and the processor seconds since the connection
    // was accepted; finish() reads them by position.
    announce("done " + QByteArray::number(bench::peakRssKiB()) + ' ' + QByteArray::number(bench::cpuSeconds() - cpu));
    ::close(in);
    return got == size ? 0 : 1;
}

// Child: a host session that accepts files into `dir` and reports when one completes.
int sessionReceiver(const QString &dir)
{
    setReceivedFolder(dir);
    DescriptorServer server;
    server.listen(QHostAddress::LocalHost, 0);
    announce("port " + QByteArray::number(server.serverPort()));
    ChatSession::Callbacks callbacks;
    // If a callback runs on another thread, invokeMethod posts the quit to the main thread, where
    // exec() handles it even when the transfer ended before the loop began.
    callbacks.onIncomingFileComplete = [](const QUuid &, const QString &) {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit);
    };
    callbacks.onFileFailed = [](const QUuid &, const QString &message) {
        std::fprintf(stderr, "file failed: %s\n", qPrintable(message));
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit);
    };
    auto session = ChatSession::create(dir, callbacks, false);
    session->setAcceptsFiles(true);
    // Accepts without an event loop: incomingConnection() is called from inside this wait and
    // fills server.fd.
    server.waitForNewConnection(30000);
    const double cpu = bench::cpuSeconds();
    session->start(server.fd);
    QCoreApplication::exec();
    announce("done " + QByteArray::number(bench::peakRssKiB()) + ' ' + QByteArray::number(bench::cpuSeconds() - cpu));
    session->close();
    return 0;
}

// Parent's side of a receiver process. Standard output carries the protocol, first a port line and
// later a done line, while the child's error output is passed through to the parent's.
struct Child
{
    QProcess process;
    quint16 port = 0;

    bool start(const QStringList &args, const QString &configHome)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs this same program again; main() picks the receiver from the first argument.
        process.start(QCoreApplication::applicationFilePath(), args);
        const QByteArray line = readLine(30000);
        if (!line.startsWith("port "))
            return false;
        port = quint16(line.mid(5).toUInt());
        return true;
    }
    // Blocks until a whole line is there or the child has exited. The timeout applies to each wait
    // for more output, not to the call as a whole.
    QByteArray readLine(int timeoutMs)
    {
        while (!process.canReadLine() && process.state() != QProcess::NotRunning) {
            if (!process.waitForReadyRead(timeoutMs))
                break;
        }
        return process.readLine().trimmed();
    }
};

struct Result
{
    double seconds = 0;
    qint64 peakKiB = 0;
    double cpu = 0; // processor seconds of both ends
};

// Waits for the child's report and builds the result. The clock is read right after the line
// arrives, so the child's shutdown is left out. The sender runs in this process, so its processor
// time is the increase since senderCpuStart, and the child's own figure is added: 0.5 s here and a
// line of "done 51200 1.25" give 51200 KiB and 1.75 s.
Result finish(Child &child, const QElapsedTimer &t, double senderCpuStart)
{
    const QByteArray done = child.readLine(600000);
    const QList<QByteArray> fields = done.split(' ');
    Result r{t.nsecsElapsed() / 1e9, fields.value(1).toLongLong(),
             bench::cpuSeconds() - senderCpuStart + fields.value(2).toDouble()};
    child.process.waitForFinished();
    if (!done.startsWith("done"))
        qFatal("receiver failed");
    return r;
}

Result plainRun(const QString &source, qint64 size, const QString &work)
{
    QDir(work + "/plain").removeRecursively();
    QDir().mkpath(work + "/plain");
    // Neither run pays for writing back what an earlier one left in the page cache.
    ::sync();
    Child child;
    if (!child.start({"--plain", work + "/plain", QString::number(size)}, work + "/config"))
        qFatal("child did not start");
    const int out = bench::connectLoopback(child.port);
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY);
    std::vector<char> buf(chunkSize);
    QElapsedTimer t;
    t.start();
    const double cpu = bench::cpuSeconds();
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n <= 0 || !bench::writeAll(out, buf.data(), size_t(n)))
            break;
    }
    ::close(in);
    const Result r = finish(child, t, cpu);
    ::close(out);
    return r;
}

Result sessionRun(const QString &source, qint64 size, const QString &work)
{
    QDir(work + "/session").removeRecursively();
    QDir().mkpath(work + "/session");
    ::sync();
    Child child;
    if (!child.start({"--session", work + "/session"}, work + "/config"))
        qFatal("child did not start");
    // Released on the session's network thread; the wait sleeps until then.
    std::counting_semaphore<> connected(0);
    ChatSession::Callbacks callbacks;
    callbacks.onConnected = [&] { connected.release(); };
    auto sender = ChatSession::create(work, callbacks, false);
    sender->start(QStringLiteral("127.0.0.1"), child.port);
    // The clock starts once the connection is up, so neither the child's start nor the connection
    // setup is timed.
    connected.acquire();
    QElapsedTimer t;
    t.start();
    const double cpu = bench::cpuSeconds();
    sender->sendFile(source, QUuid::createUuid(), QStringLiteral("transfer.bin"), size);
    const Result r = finish(child, t, cpu);
    sender->close();
    return r;
}

QString makeSource(const QString &dir, qint64 size)
{
    const QString path = dir + "/source.bin";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    // i * 131 alone would repeat every 256 bytes; adding i >> 9 shifts the values by one every 512
    // bytes, so byte 0 is 0 and byte 512 is 1.
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char(i * 131 + (i >> 9));
    for (qint64 written = 0; written < size; written += block.size())
        f.write(block.constData(), std::min<qint64>(block.size(), size - written));
    return path;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tandemleaf.ChatSession.info=false"));
    const QStringList args = app.arguments();
    // The child modes are handled first, so a receiver makes no work folder or source file of its
    // own. Otherwise the first argument is a size in MiB.
    if (args.value(1) == "--plain")
        return plainReceiver(args.value(2), args.value(3).toLongLong());
    if (args.value(1) == "--session")
        return sessionReceiver(args.value(2));

    const qint64 mib = args.size() > 1 ? args.value(1).toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args.value(2).toInt() : 3;
    const qint64 size = mib * 1024 * 1024;
    QTemporaryDir work(QDir::tempPath() + "/bench-file-transfer-XXXXXX");
    const QString source = makeSource(work.path(), size);

    std::vector<double> plain, session, plainCpu, sessionCpu;
    qint64 plainPeak = 0, sessionPeak = 0;
    for (int r = 0; r < rounds; ++r) {
        // The two kinds of run take turns within a round, so a slow change in the machine's load
        // affects both.
        const Result p = plainRun(source, size, work.path());
        const Result s = sessionRun(source, size, work.path());
        plain.push_back(p.seconds);
        session.push_back(s.seconds);
        plainCpu.push_back(p.cpu);
        sessionCpu.push_back(s.cpu);
        plainPeak = std::max(plainPeak, p.peakKiB);
        sessionPeak = std::max(sessionPeak, s.peakKiB);
        std::printf("round %d: plain %.3f s (processor %.3f s), session %.3f s (processor %.3f s)\n", r + 1,
                    p.seconds, p.cpu, s.seconds, s.cpu);
    }
    // The same transfer with a file 8 times smaller: the receiver's peak must not follow the size.
    const QString small = work.path() + "/small.bin";
    // Cuts the source down in place, so this must come after the rounds that need it whole: 1024
    // MiB becomes 128 MiB.
    QFile::resize(source, size / 8);
    QFile::rename(source, small);
    const Result smallRun = sessionRun(small, size / 8, work.path());

    // Each list is sorted on its own for its median, so equal positions no longer belong to the
    // same round. With 3 rounds the value taken is index 1.
    std::sort(plain.begin(), plain.end());
    std::sort(session.begin(), session.end());
    std::sort(plainCpu.begin(), plainCpu.end());
    std::sort(sessionCpu.begin(), sessionCpu.end());
    const double plainRate = double(size) / plain[plain.size() / 2] / (1024 * 1024);
    const double sessionRate = double(size) / session[session.size() / 2] / (1024 * 1024);
    std::printf("file of %lld MiB, median of %d rounds\n", mib, rounds);
    std::printf("plain socket copy: %.0f MiB/s, receiver peak %lld KiB\n", plainRate, plainPeak);
    std::printf("session transfer:  %.0f MiB/s, receiver peak %lld KiB\n", sessionRate, sessionPeak);
    // A ratio near 1 means the peak did not follow the size; a receiver holding the whole file
    // would move towards 8. The lower bound of 1 avoids dividing by zero.
    std::printf("session receiver peak with a %lld MiB file: %lld KiB (ratio %.2f to the full size)\n", mib / 8,
                smallRun.peakKiB, double(sessionPeak) / double(std::max<qint64>(1, smallRun.peakKiB)));
    // Processor time of both ends together: a loaded machine and the disk disturb it less than the rates.
    std::printf("processor time session/plain: %.2f\n", sessionCpu[sessionCpu.size() / 2] / plainCpu[plainCpu.size() / 2]);
    std::printf("ratio session/plain: %.2f (target >= 0.70)\n", sessionRate / plainRate);
    return 0;
}
