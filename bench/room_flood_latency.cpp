// Text latency under a flood: one host, two admitted members; member A sends timed texts that the host
// relays to member B. Measured in one run without a flood, while a peer without the room key floods tiny
// text frames (reconnecting whenever it is cut off), while a third, admitted member floods empty file
// chunks, while 128 connections without the key, 16 from each of 8 addresses, each send all but the
// last byte of an 8 MiB frame and hold on, and while 64 connections that proved the key, all from one
// address, do the same. Prints the median and 95th percentile of A-to-B latency for each, and how much
// the process's resident memory grew while it ran.
//
//   bench_room_flood_latency [texts per scenario, default 200]

#include "roombench.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace bench;

namespace {

enum class Flood { none, keyless, member, partialFrames, provenPartialFrames };

const char *floodName(Flood flood)
{
    switch (flood) {
    case Flood::none:
        return "no flood";
    case Flood::keyless:
        return "keyless peer floods";
    case Flood::member:
        return "member floods";
    case Flood::partialFrames:
        return "unproven 8 MiB frames";
    case Flood::provenPartialFrames:
        return "proven 8 MiB frames";
    }
    return "";
}

struct Result
{
    std::vector<double> latenciesMs;
    int lost = 0;
    long floodConnections = 0;
    qint64 rssGrowthKiB = 0;
};

// Connections each announcing an 8 MiB frame and sending all of it but the last byte (or what the host
// takes of it), held open until stopped: without a key, 128 of them, 16 from each of 127.0.0.2 to
// 127.0.0.9; with the key, 64 from 127.0.0.2, each admitted first.
void holdPartialFrames(quint16 port, const QByteArray *key, std::atomic<bool> &stop, std::atomic<long> &connections)
{
    constexpr quint32 frameSize = 8 * 1024 * 1024;
    std::string header(5, '\x10');
    const quint32 length = htonl(frameSize);
    std::memcpy(&header[1], &length, 4);
    const std::string block(256 * 1024, 'x');
    std::vector<int> held;
    const int count = key ? 64 : 128;
    for (int i = 0; i < count && !stop; ++i) {
        const int fd = connectLoopbackFrom(port, key ? 2 : 2 + i % 8);
        ++connections;
        if (fd < 0)
            continue;
        held.push_back(fd);
        if (key) {
            admit(fd, *key, 100 + i);
            FrameReader reader{fd, {}};
            quint8 type = 0;
            std::string payload;
            while (reader.next(type, payload) && type != 0x61) {}
        }
        timeval wait{0, 200 * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (::send(fd, header.data(), header.size(), MSG_NOSIGNAL) != ssize_t(header.size()))
            continue;
        for (size_t left = frameSize - 1; left > 0 && !stop;) {
            const ssize_t n = ::send(fd, block.data(), std::min(left, block.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break; // reset, or the host takes no more for now
            left -= size_t(n);
        }
    }
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int fd : held)
        ::close(fd);
}

// Writes the block until stopped; with reconnect, opens a new connection each time it is cut off.
void flood(quint16 port, int fd, const std::string &block, bool reconnect, std::atomic<bool> &stop,
           std::atomic<long> &connections)
{
    for (;;) {
        if (fd < 0) {
            try {
                fd = connectLoopback(port);
            } catch (const std::exception &) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ++connections;
        }
        while (!stop) {
            const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0 && errno != EINTR)
                break;
        }
        ::close(fd);
        fd = -1;
        if (stop || !reconnect)
            return;
    }
}

Result run(Flood kind, int texts, const QString &dir)
{
    QuietHost host(dir);
    const QByteArray key = host.store->sessionKey();
    const int members = kind == Flood::member ? 3 : 2;
    std::vector<int> fds;
    std::atomic<bool> admitted{false}, finished{false}, stop{false};
    std::atomic<long> floodConnections{0};
    Result result;
    const qint64 rssBefore = currentRssKiB();
    std::thread floodThread;
    std::thread peers([&] {
        for (int i = 0; i < members; ++i) {
            fds.push_back(connectLoopback(host.port));
            admit(fds.back(), key, i);
        }
        admitted = true;
        while (host.store->participants().size() != members + 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // rosters out
        if (kind == Flood::keyless) {
            floodThread = std::thread(flood, host.port, -1, [] {
                std::string block;
                for (int i = 0; i < 10000; ++i)
                    block += frameOf(0x10, "x");
                return block;
            }(), true, std::ref(stop), std::ref(floodConnections));
        } else if (kind == Flood::member) {
            std::string block;
            for (int i = 0; i < 10000; ++i)
                block += frameOf(0x21, "");
            floodThread = std::thread(flood, host.port, fds[2], block, false, std::ref(stop), std::ref(floodConnections));
        } else if (kind == Flood::partialFrames || kind == Flood::provenPartialFrames) {
            const bool proven = kind == Flood::provenPartialFrames;
            floodThread = std::thread(holdPartialFrames, host.port, proven ? &key : nullptr, std::ref(stop),
                                      std::ref(floodConnections));
            while (floodConnections < (proven ? 64 : 128))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the flood under way
        FrameReader reader{fds[1], {}};
        timeval wait{20, 0};
        setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        for (int k = 0; k < texts; ++k) {
            std::string id = "T";
            id += std::to_string(k);
            std::string quotedId = "\"";
            quotedId += id;
            quotedId += '"';
            const std::string text = frameOf(0x62, "{\"v\":1,\"roomId\":\"R\",\"messageId\":\"" + id
                                                       + "\",\"senderId\":\"S\",\"senderName\":\"A\",\"text\":\"ping "
                                                       + std::to_string(k) + "\",\"sentAtMillis\":1700000000000}");
            QElapsedTimer clock;
            clock.start();
            writeAll(fds[0], text.data(), text.size());
            quint8 type = 0;
            std::string payload;
            bool got = false;
            while (reader.next(type, payload)) {
                if (type == 0x62 && payload.find(quotedId) != std::string::npos) {
                    got = true;
                    break;
                }
            }
            if (!got) {
                ++result.lost;
                break;
            }
            result.latenciesMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        result.rssGrowthKiB = currentRssKiB() - rssBefore;
        stop = true;
        if (floodThread.joinable())
            floodThread.join();
        finished = true;
    });
    spinUntil([&] { return finished.load(); });
    peers.join();
    for (int fd : fds)
        ::close(fd);
    host.store->teardown();
    result.floodConnections = floodConnections;
    return result;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false\n*.critical=false"));
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const int texts = argc > 1 ? std::atoi(argv[1]) : 200;

    std::printf("%-22s %8s %12s %12s %8s %12s %12s\n", "scenario", "texts", "median ms", "p95 ms", "lost",
                "flood conns", "RSS +MiB");
    double quiet = 0;
    for (Flood kind : {Flood::none, Flood::keyless, Flood::member, Flood::partialFrames, Flood::provenPartialFrames}) {
        const Result r = run(kind, texts, dir.path());
        const double median = percentile(r.latenciesMs, 0.5);
        if (kind == Flood::none)
            quiet = median;
        std::printf("%-22s %8zu %12.3f %12.3f %8d %12ld %12.1f", floodName(kind), r.latenciesMs.size(), median,
                    percentile(r.latenciesMs, 0.95), r.lost, r.floodConnections, double(r.rssGrowthKiB) / 1024);
        if (kind != Flood::none && quiet > 0)
            std::printf("   median %.1fx the quiet one", median / quiet);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
