// Streams 1 GiB as 64 KiB frames from one session to another over loopback and, in the same run, the same
// bytes over a plain pair of sockets; prints both rates and their ratio. The receiving side of each runs in
// a child process, as it would on another machine.
//
//   bench_session_throughput [MiB] [rounds]

#include "BenchSupport.h"
#include "room/ChatSession.h"
#include "room/Frames.h"

#include <QCoreApplication>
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
#include <vector>

namespace {

constexpr qsizetype frameSize = 65536;

class DescriptorServer : public QTcpServer
{
public:
    qintptr fd = -1;

protected:
    void incomingConnection(qintptr d) override { fd = d; }
};

void announce(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Child: receives `total` raw bytes on a plain socket.
int plainReceiver(qint64 total)
{
    auto [listener, port] = bench::listenLoopback();
    announce("port " + QByteArray::number(port));
    const int fd = ::accept(listener, nullptr, nullptr);
    const double cpu = bench::cpuSeconds();
    std::vector<char> buf(frameSize);
    qint64 got = 0;
    while (got < total) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        got += n;
    }
    announce("done " + QByteArray::number(bench::peakRssKiB()) + ' ' + QByteArray::number(bench::cpuSeconds() - cpu));
    ::close(fd);
    return got == total ? 0 : 1;
}

// Child: a session that receives until the text "done" arrives, acknowledging every other text.
int sessionReceiver()
{
    QTemporaryDir dir;
    DescriptorServer server;
    server.listen(QHostAddress::LocalHost, 0);
    announce("port " + QByteArray::number(server.serverPort()));
    ChatSession::Callbacks callbacks;
    callbacks.onText = [](const QString &text) {
        if (text == QLatin1String("done"))
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit);
        else
            announce("got");
    };
    auto session = ChatSession::create(dir.path(), callbacks, false);
    server.waitForNewConnection(30000);
    const double cpu = bench::cpuSeconds();
    session->start(server.fd);
    QCoreApplication::exec();
    announce("done " + QByteArray::number(bench::peakRssKiB()) + ' ' + QByteArray::number(bench::cpuSeconds() - cpu));
    session->close();
    return 0;
}

struct Child
{
    QProcess process;
    quint16 port = 0;

    bool start(const QStringList &args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), args);
        QByteArray line = readLine(30000);
        if (!line.startsWith("port "))
            return false;
        port = quint16(line.mid(5).toUInt());
        return true;
    }
    QByteArray readLine(int timeoutMs)
    {
        // Blocks without spinning, so the waiting side takes no CPU from the transfer.
        while (!process.canReadLine() && process.state() != QProcess::NotRunning) {
            if (!process.waitForReadyRead(timeoutMs))
                break;
        }
        return process.readLine().trimmed();
    }
};

struct Run
{
    double seconds = 0;
    double cpu = 0; // processor seconds of both ends
};

double receiverCpu(const QByteArray &done)
{
    return done.split(' ').value(2).toDouble();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Run plainRun(qint64 frames)
{
    Child child;
    if (!child.start({"--plain", QString::number(frames * (frameSize + Frames::headerSize))}))
        qFatal("child did not start");
    const int out = bench::connectLoopback(child.port);
    const QByteArray frame = Frames::encode(Frames::heartbeat, QByteArray(frameSize, 'x'));
    QElapsedTimer t;
    t.start();
    const double cpu = bench::cpuSeconds();
    for (qint64 i = 0; i < frames; ++i)
        bench::writeAll(out, frame.constData(), size_t(frame.size()));
    const QByteArray done = child.readLine(600000);
    const double seconds = t.nsecsElapsed() / 1e9;
    const double senderCpu = bench::cpuSeconds() - cpu;
    ::close(out);
    child.process.waitForFinished();
    if (!done.startsWith("done"))
        qFatal("plain receiver failed");
    return {seconds, senderCpu + receiverCpu(done)};
}

Run sessionRun(qint64 frames, const QString &dir)
{
    Child child;
    if (!child.start({"--session"}))
        qFatal("child did not start");
    // Released on the session's network thread; the wait sleeps until then.
    std::counting_semaphore<> connected(0);
    ChatSession::Callbacks callbacks;
    callbacks.onConnected = [&] { connected.release(); };
    auto guest = ChatSession::create(dir, callbacks, false);
    guest->start(QStringLiteral("127.0.0.1"), child.port);
    (void)connected.try_acquire_for(std::chrono::seconds(10));

    const QByteArray payload(frameSize, 'x');
    QElapsedTimer t;
    t.start();
    const double cpu = bench::cpuSeconds();
    // In batches, each acknowledged by the receiver, two under way at a time: a session caps what may
    // wait in its queue, as a room's owner never queues a whole gigabyte.
    constexpr qint64 batch = 128; // 8 MiB
    int unacknowledged = 0;
    for (qint64 i = 0; i < frames;) {
        for (const qint64 end = std::min(frames, i + batch); i < end; ++i)
            guest->send(Frames::heartbeat, payload);
        guest->sendText(QStringLiteral("mark"));
        if (++unacknowledged == 2) {
            child.readLine(600000);
            --unacknowledged;
        }
    }
    while (unacknowledged-- > 0)
        child.readLine(600000);
    guest->sendText(QStringLiteral("done"));
    const QByteArray done = child.readLine(600000);
    const double seconds = t.nsecsElapsed() / 1e9;
    const double senderCpu = bench::cpuSeconds() - cpu;
    guest->close();
    child.process.waitForFinished();
    if (!done.startsWith("done"))
        qFatal("session receiver failed");
    return {seconds, senderCpu + receiverCpu(done)};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.tandemleaf.ChatSession.info=false"));
    const QStringList args = app.arguments();
    if (args.value(1) == "--plain")
        return plainReceiver(args.value(2).toLongLong());
    if (args.value(1) == "--session")
        return sessionReceiver();

    const qint64 mib = args.size() > 1 ? args.value(1).toLongLong() : 1024;
    const int rounds = args.size() > 2 ? args.value(2).toInt() : 3;
    const qint64 frames = mib * 1024 * 1024 / frameSize;
    QTemporaryDir dir;

    std::vector<double> plain, session, plainCpu, sessionCpu;
    for (int r = 0; r < rounds; ++r) {
        const Run p = plainRun(frames);
        const Run s = sessionRun(frames, dir.path());
        plain.push_back(p.seconds);
        session.push_back(s.seconds);
        plainCpu.push_back(p.cpu);
        sessionCpu.push_back(s.cpu);
        std::printf("round %d: plain %.3f s (processor %.3f s), session %.3f s (processor %.3f s)\n", r + 1,
                    p.seconds, p.cpu, s.seconds, s.cpu);
    }
    const double bytes = double(frames) * frameSize;
    const double plainRate = bytes / median(plain) / (1024 * 1024);
    const double sessionRate = bytes / median(session) / (1024 * 1024);
    std::printf("payload %lld MiB in %lld frames of 64 KiB, median of %d rounds\n", mib, frames, rounds);
    std::printf("plain sockets: %.0f MiB/s\n", plainRate);
    std::printf("sessions:      %.0f MiB/s\n", sessionRate);
    // Processor time of both ends together: a loaded machine disturbs it less than the rates.
    std::printf("processor time session/plain: %.2f\n", median(sessionCpu) / median(plainCpu));
    std::printf("ratio session/plain: %.2f (target >= 0.80)\n", sessionRate / plainRate);
    return 0;
}
