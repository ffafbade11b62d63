// Memory of the direct link under a peer that sends more than anyone reads, against a reference channel
// that reads like a plain buffered Qt socket (everything that arrives goes into the socket's buffer).
// Each case runs in a fresh child process so the peak resident memory belongs to that run alone:
//   preamble: the peer opens with a bad preamble and keeps pushing 600 MiB; the router has stopped reading.
//   unread:   the peer sends 1 GiB of 1 MiB type-1 frames and nobody reads the router's endpoints.
//   unread9:  the same with 16 MiB of empty type-9 frames, which reach both queues and cost the most
//             memory per byte on the wire.
//   reader:   the peer sends 1 GiB of frames and a reader drains the router's inbound endpoint; run once
//             as is and once with glibc keeping its heap, since a process whose heap stays small pays for
//             returning and re-faulting the pages of every 256 KiB frame.
#include "BenchSupport.h"

#include "directlink/AsyncConnection.h"
#include "directlink/DuplexRouter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <deque>
#include <thread>

using namespace directlink;

namespace {

// Reads like a buffered QTcpSocket: Qt takes in whatever arrives; receive hands out up to 256 KiB of it.
class BufferedSocketChannel final : public Channel
{
public:
    explicit BufferedSocketChannel(QTcpSocket *socket) : m_socket(socket)
    {
        QObject::connect(socket, &QIODevice::readyRead, socket, [this] { serve(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] {
            m_ended = true;
            serve();
        });
    }
    QCoro::Task<void> send(QByteArray data) override
    {
        m_socket->write(data);
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> receive() override
    {
        co_return co_await Suspension<std::optional<QByteArray>>::suspend(
            [this](Suspension<std::optional<QByteArray>>::Resumer resumer) {
                m_waiting.push_back(std::move(resumer));
                serve();
            });
    }
    void close() override { m_socket->abort(); }

private:
    void serve()
    {
        while (!m_waiting.empty()) {
            if (m_socket->bytesAvailable() > 0)
                m_waiting.front().resume(m_socket->read(AsyncConnection::maximumReceiveLength));
            else if (m_ended)
                m_waiting.front().resume(std::nullopt);
            else
                break;
            m_waiting.pop_front();
        }
    }

    QTcpSocket *m_socket;
    bool m_ended = false;
    std::deque<Suspension<std::optional<QByteArray>>::Resumer> m_waiting;
};

QCoro::Task<void> drain(std::shared_ptr<DuplexEndpoint> endpoint, qint64 *received, bool *done, QEventLoop *loop)
{
    while (std::optional<QByteArray> piece = co_await endpoint->receive())
        *received += piece->size();
    *done = true;
    loop->quit();
}

// One run in this process; prints "pushed received peakGrowthKiB seconds".
int runChild(const QString &scenario, const QString &channelKind, qint64 total)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const bool badPreamble = scenario == QLatin1String("preamble");
    const bool unread = scenario.startsWith(QLatin1String("unread"));
    // Peers that nobody reads give up after two seconds without progress.
    const bool patient = badPreamble || unread;
    const quint16 port = server.serverPort();
    std::atomic<qint64> pushed{0};
    std::atomic<bool> peerDone{false};
    const qint64 baseline = bench::currentRssKiB();
    // Sleeps between events; quit by whoever finishes what the run waits for.
    QEventLoop loop;

    std::thread peer([&] {
        const int fd = bench::connectLoopback(port);
        if (patient) {
            const timeval patience{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        }
        QByteArray block;
        if (badPreamble) {
            block = QByteArray(256 * 1024, 'x');
        } else if (scenario == QLatin1String("unread")) {
            block = encodeFrame(LinkFrameType::type1, QByteArray(1024 * 1024 - 5, 'p'));
        } else if (scenario == QLatin1String("unread9")) {
            const QByteArray empty = encodeFrame(LinkFrameType::type9, {});
            while (block.size() < 64 * 1024)
                block += empty;
        } else {
            block = encodeFrame(LinkFrameType::type1, QByteArray(256 * 1024 - 5, 'p'));
        }
        if (!badPreamble)
            bench::writeAll(fd, preamble().constData(), size_t(preamble().size()));
        while (pushed < total) {
            const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            pushed += n;
            if (n < block.size() && !bench::writeAll(fd, block.constData() + n, size_t(block.size() - n)))
                break;
            pushed += block.size() - n;
        }
        ::shutdown(fd, SHUT_WR);
        peerDone = true;
        if (patient)
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        // Stay connected until our side has read what it wants.
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    });

    server.waitForNewConnection(-1);
    QTcpSocket *socket = server.nextPendingConnection();
    std::shared_ptr<Channel> channel;
    if (channelKind == QLatin1String("ours"))
        channel = AsyncConnection::adopt(socket);
    else
        channel = std::make_shared<BufferedSocketChannel>(socket);
    auto router = DuplexRouter::create(channel);
    QElapsedTimer timer;
    timer.start();
    router->start();
    qint64 received = 0;
    bool readerDone = false;
    if (!patient)
        drain(router->receiveSide(), &received, &readerDone, &loop);
    while (!(patient ? peerDone.load() : readerDone))
        loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (patient) {
        // Let a reading socket take in what is still on its way.
        const QDeadlineTimer settled(300);
        QTimer wake;
        wake.setSingleShot(true);
        QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
        while (!settled.hasExpired()) {
            wake.start(int(settled.remainingTime()));
            loop.exec();
        }
    }
    const qint64 peak = bench::peakRssKiB();
    router->stop();
    peer.join();
    std::printf("%lld %lld %lld %.3f\n", qlonglong(pushed.load()), qlonglong(received), qlonglong(peak - baseline),
                seconds);
    return 0;
}

struct Result
{
    double pushedMiB = 0, receivedMiB = 0, growthMiB = 0, seconds = 0;
};

Result runInChild(const QString &self, const QString &scenario, const QString &kind, qint64 total, bool keepHeap)
{
    QProcess child;
    if (keepHeap) {
        // A heap that glibc does not hand back after every large free, as in a long-running process.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                           QStringLiteral("glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=33554432"));
        child.setProcessEnvironment(environment);
    }
    child.start(self, {QStringLiteral("child"), scenario, kind, QString::number(total)});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
    Result result;
    if (fields.size() == 4) {
        result.pushedMiB = fields[0].toDouble() / (1 << 20);
        result.receivedMiB = fields[1].toDouble() / (1 << 20);
        result.growthMiB = fields[2].toDouble() / 1024;
        result.seconds = fields[3].toDouble();
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("child"))
        return runChild(args[2], args[3], args[4].toLongLong());

    const qint64 MiB = 1 << 20;
    struct Case
    {
        const char *scenario;
        qint64 total;
        bool keepHeap;
    } cases[] = {{"preamble", 600 * MiB, false}, {"unread", 1024 * MiB, false}, {"unread9", 16 * MiB, false},
                 {"reader", 1024 * MiB, false}, {"reader", 1024 * MiB, true}};
    for (const Case &c : cases) {
        const QString scenario = QString::fromLatin1(c.scenario);
        const Result ours = runInChild(args[0], scenario, QStringLiteral("ours"), c.total, c.keepHeap);
        const Result reference = runInChild(args[0], scenario, QStringLiteral("reference"), c.total, c.keepHeap);
        std::printf("%-8s%s peer pushed: ours %.1f MiB, reference %.1f MiB; peak RSS growth: ours %.1f MiB, "
                    "reference %.1f MiB, ratio %.3f",
                    c.scenario, c.keepHeap ? " (heap kept)" : "", ours.pushedMiB, reference.pushedMiB, ours.growthMiB, reference.growthMiB,
                    reference.growthMiB > 0 ? ours.growthMiB / reference.growthMiB : 0.0);
        if (scenario == QLatin1String("reader"))
            std::printf("; read %.0f MiB in %.2f s vs %.2f s, time ratio %.3f", ours.receivedMiB, ours.seconds,
                        reference.seconds, reference.seconds > 0 ? ours.seconds / reference.seconds : 0.0);
        std::printf("\n");
    }
    return 0;
}
