// Large texts sent at once: one host, N members that each send a text of nearly the frame limit and then
// a short one, all at the same moment, and one more member that only reads. Every member reads as fast as
// it can. Reports, per N, the texts delivered of those expected, the members the host cut off, the time
// until the last text arrived, and the host's peak memory over what it held before.
//
//   bench_room_relay_large_texts [text size in MiB, default just under 8]

#include "roombench.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>

using namespace bench;

namespace {

struct Round
{
    qint64 delivered = 0, expected = 0;
    int cut = 0;
    double seconds = 0;
    qint64 peakGrowthKiB = 0;
};

// One member's side: what it still has to send (pieces of shared buffers, so the peers themselves hold
// little) and where it is in the frame it reads.
struct Member
{
    int fd = -1;
    std::vector<std::string_view> out;
    size_t piece = 0, offset = 0;
    char header[5] = {};
    size_t headerHave = 0;
    quint32 bodyLeft = 0;
    qint64 texts = 0;
    bool cut = false;
};

std::string textRecord(const std::string &id, std::string_view text)
{
    return "{\"v\":1,\"roomId\":\"R\",\"messageId\":\"" + id + "\",\"senderId\":\"S\",\"senderName\":\"Peer\",\"text\":\""
           + std::string(text) + "\",\"sentAtMillis\":1700000000000}";
}

void resetPeakRss()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

Round measure(int senders, qsizetype textSize, const QString &dir)
{
    QuietHost host(dir);
    const QByteArray key = host.store->sessionKey();
    const int members = senders + 1;
    std::vector<Member> peers(static_cast<size_t>(members));
    // Every large text shares one body; only the start of each record differs.
    const std::string body(size_t(textSize) - 256, 'x');
    std::vector<std::string> owned;
    owned.reserve(size_t(senders) * 4);
    std::atomic<bool> admitted{false}, go{false}, done{false};
    Round result;
    result.expected = qint64(senders) * 2 * (members - 1);
    std::thread peerThread([&] {
        for (int i = 0; i < members; ++i) {
            peers[size_t(i)].fd = connectLoopbackFrom(host.port, 2 + i);
            admit(peers[size_t(i)].fd, key, i);
        }
        admitted = true;
        for (int i = 0; i < senders; ++i) {
            const std::string big = textRecord("L" + std::to_string(i), "");
            const size_t split = big.find("\"text\":\"") + 8;
            const std::string head = big.substr(0, split);
            const std::string tail = big.substr(split);
            std::string start(5, '\x62');
            const quint32 length = htonl(quint32(head.size() + body.size() + tail.size()));
            std::memcpy(&start[1], &length, 4);
            owned.push_back(start + head);
            owned.push_back(tail);
            owned.push_back(frameOf(0x62, textRecord("S" + std::to_string(i), "short")));
            peers[size_t(i)].out = {owned[owned.size() - 3], body, owned[owned.size() - 2], owned.back()};
        }
        while (!go)
            std::this_thread::yield();
        // The rosters and challenges still on the way are read and skipped like any other frame.
        for (Member &m : peers)
            fcntl(m.fd, F_SETFL, fcntl(m.fd, F_GETFL) | O_NONBLOCK);
        QElapsedTimer clock;
        clock.start();
        qint64 delivered = 0;
        std::vector<pollfd> pfds(peers.size());
        std::vector<char> chunk(1 << 20);
        while (delivered < result.expected) {
            for (size_t i = 0; i < peers.size(); ++i) {
                const Member &m = peers[i];
                pfds[i] = pollfd{m.cut ? -1 : m.fd, short(POLLIN | (m.piece < m.out.size() ? POLLOUT : 0)), 0};
            }
            if (::poll(pfds.data(), nfds_t(pfds.size()), 20000) <= 0)
                break; // stalled
            for (size_t i = 0; i < peers.size(); ++i) {
                Member &m = peers[i];
                if (pfds[i].revents & POLLOUT) {
                    const std::string_view piece = m.out[m.piece];
                    const ssize_t w = ::send(m.fd, piece.data() + m.offset, piece.size() - m.offset, MSG_NOSIGNAL);
                    if (w > 0 && (m.offset += size_t(w)) == piece.size()) {
                        ++m.piece;
                        m.offset = 0;
                    }
                }
                if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t r = ::recv(m.fd, chunk.data(), chunk.size(), 0);
                if (r <= 0) {
                    if (r == 0 || (errno != EAGAIN && errno != EINTR))
                        m.cut = true;
                    continue;
                }
                for (size_t at = 0; at < size_t(r);) {
                    if (m.bodyLeft > 0) {
                        const size_t take = std::min<size_t>(m.bodyLeft, size_t(r) - at);
                        m.bodyLeft -= quint32(take);
                        at += take;
                        continue;
                    }
                    m.header[m.headerHave++] = chunk[at++];
                    if (m.headerHave < 5)
                        continue;
                    m.headerHave = 0;
                    quint32 length;
                    std::memcpy(&length, m.header + 1, 4);
                    m.bodyLeft = ntohl(length);
                    if (quint8(m.header[0]) == 0x62) {
                        ++m.texts;
                        ++delivered;
                    }
                }
            }
            if (std::all_of(peers.begin(), peers.end(), [](const Member &m) { return m.cut; }))
                break;
        }
        result.seconds = double(clock.nsecsElapsed()) / 1e9;
        result.delivered = delivered;
        for (const Member &m : peers)
            result.cut += m.cut ? 1 : 0;
        done = true;
    });
    spinUntil([&] { return admitted && host.store->participants().size() == members + 1; });
    spinUntil([] { return true; });
    const qint64 before = currentRssKiB();
    resetPeakRss();
    go = true;
    spinUntil([&] { return done.load(); });
    result.peakGrowthKiB = peakRssKiB() - before;
    peerThread.join();
    for (const Member &m : peers)
        ::close(m.fd);
    host.store->teardown();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.warning=false\n*.critical=false"));
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const qsizetype textSize = argc > 1 ? qsizetype(std::atof(argv[1]) * 1024 * 1024) : 8 * 1024 * 1024 - 1024;

    std::printf("%-4s %12s %6s %10s %16s\n", "N", "delivered", "cut", "seconds", "host peak MiB");
    for (int senders : {4, 8, 12}) {
        const Round r = measure(senders, textSize, dir.path());
        std::printf("%-4d %5lld/%-6lld %6d %10.2f %16.0f\n", senders, r.delivered, r.expected, r.cut, r.seconds,
                    double(r.peakGrowthKiB) / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
