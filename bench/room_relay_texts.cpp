// Text relay: one host and N raw-socket peers that all send texts at once. Every text reaches the N-1
// other peers. The same workload then runs through a minimal fan-out relay (frames copied as they are,
// no parsing) in the same process, as the reference.
//
//   bench_room_relay_texts [texts in total per round, default 6000]

#include "roombench.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <thread>

using namespace bench;

namespace {

// Compares the host's text relay with a bare frame copier under the same load, for 2, 8 and 32
// peers. roomRound and referenceRound each set up their relay, then run runPeers on a second
// thread, which plays all the peers and fills a PeerResult. Two flags tie the threads together:
// the relay side sets go to start the measured phase, and runPeers sets done once its results are
// written. Each round returns the peers' elapsed time and delivery count with the CPU time left
// after taking off the peer thread's share, and main turns these into rates and ratios.
struct PeerResult
{
    double seconds = 0;
    double peerCpu = 0;
    qint64 delivered = 0;
};

// The measured phase on the peers' side: every peer sends its texts and reads what the others sent.
void runPeers(const std::vector<int> &fds, int textsPerPeer, std::atomic<bool> &go, PeerResult &result,
              std::atomic<bool> &done)
{
    const size_t n = fds.size();
    std::vector<std::string> out(n), in(n);
    // All texts of a peer are built into one buffer before the clock starts, so making ids and
    // frames does not count in the elapsed time.
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < textsPerPeer; ++k) {
            const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
            out[i] += frameOf(0x62, "{\"v\":1,\"roomId\":\"R\",\"messageId\":\"" + id
                                        + "\",\"senderId\":\"S\",\"senderName\":\"Peer\",\"text\":\"hello number "
                                        + std::to_string(k) + " from a benchmark peer\",\"sentAtMillis\":1700000000000}");
        }
        // One thread sends and reads for all peers. A blocking send could wait on a relay that is
        // itself waiting for these peers to read.
        fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    // Each text reaches everyone but its sender: 8 peers with 750 texts each expect 8 x 750 x 7 =
    // 42,000 deliveries.
    const qint64 expected = qint64(n) * textsPerPeer * qint64(n - 1);
    std::vector<size_t> sent(n, 0);
    while (!go.load())
        std::this_thread::yield();
    const double cpu0 = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    qint64 delivered = 0;
    std::vector<pollfd> pfds(n);
    while (delivered < expected) {
        // POLLOUT is asked for only while a peer has bytes left to send; an idle socket is nearly
        // always writable and would make poll return at once.
        for (size_t i = 0; i < n; ++i)
            pfds[i] = pollfd{fds[i], short(POLLIN | (sent[i] < out[i].size() ? POLLOUT : 0)), 0};
        if (::poll(pfds.data(), nfds_t(n), 20000) <= 0)
            break; // stalled: report what arrived
        for (size_t i = 0; i < n; ++i) {
            if (pfds[i].revents & POLLOUT) {
                // A send may take just part of what is offered, even ending inside a frame, so
                // sent keeps the byte position to go on from.
                const ssize_t w = ::send(fds[i], out[i].data() + sent[i], out[i].size() - sent[i], MSG_NOSIGNAL);
                if (w > 0)
                    sent[i] += size_t(w);
            }
            if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[65536];
                const ssize_t r = ::recv(fds[i], chunk, sizeof chunk, 0);
                if (r <= 0)
                    continue;
                std::string &buf = in[i];
                buf.append(chunk, size_t(r));
                size_t pos = 0;
                // The loop takes whole frames only: five header bytes, then as many as the
                // big-endian length says. If a header announces 200 bytes and 150 have arrived,
                // the frame stays in the buffer until a later recv completes it.
                while (buf.size() - pos >= 5) {
                    quint32 len;
                    std::memcpy(&len, buf.data() + pos + 1, 4);
                    len = ntohl(len);
                    if (buf.size() - pos < 5 + size_t(len))
                        break;
                    // Rosters and other frames still on their way arrive on the same sockets, so
                    // only text frames count as deliveries.
                    if (quint8(buf[pos]) == 0x62)
                        ++delivered;
                    pos += 5 + len;
                }
                buf.erase(0, pos);
            }
        }
    }
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.peerCpu = threadCpuSeconds() - cpu0;
    result.delivered = delivered;
    // done must be set last. The relay thread reads peerCpu as soon as it sees the flag, before it
    // joins this thread.
    done = true;
}

// What one round yields for either relay: the time seen by the peers, the CPU seconds charged to
// the relay, and the deliveries made against those expected.
struct Round
{
    double seconds, relayCpu;
    qint64 delivered, expected;
};

// Runs the load through the real host. The peer thread connects and admits everyone, then waits in
// runPeers for go, while this thread waits in spinUntil and reads the process CPU time around the
// measured phase.
Round roomRound(int peers, int textsPerPeer, const QString &dir)
{
    QuietHost host(dir);
    const QByteArray key = host.store->sessionKey();
    std::vector<int> fds;
    std::atomic<bool> admitted{false}, go{false}, done{false};
    PeerResult result;
    std::thread peerThread([&] {
        for (int i = 0; i < peers; ++i) {
            fds.push_back(connectLoopbackFrom(host.port, 2 + i));
            admit(fds.back(), key, i);
        }
        admitted = true;
        runPeers(fds, textsPerPeer, go, result, done);
    });
    // The host is a participant too, hence the extra one. Texts sent before all peers are in could
    // miss some of them, and the expected count would not be reached.
    spinUntil([&] { return admitted && host.store->participants().size() == peers + 1; });
    spinUntil([] { return true; }); // let the last rosters go out before measuring
    const double cpu0 = processCpuSeconds();
    go = true;
    spinUntil([&] { return done.load(); });
    // The process figure covers all threads, the peers' included, so the time the peer thread
    // measured for itself is taken off.
    const double cpu = processCpuSeconds() - cpu0 - result.peerCpu;
    // The join comes before the closing because the peer thread fills fds and uses the sockets in
    // it.
    peerThread.join();
    for (int fd : fds)
        ::close(fd);
    host.store->teardown();
    return {result.seconds, cpu, result.delivered, qint64(peers) * textsPerPeer * (peers - 1)};
}

// The reference: accepts the peers and copies each frame to every other peer, nothing more.
Round referenceRound(int peers, int textsPerPeer)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // With the port left at zero, bind takes a free one, and getsockname then tells the peers
    // where to connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(listener, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    const quint16 port = ntohs(addr.sin_port);

    std::vector<int> peerFds;
    std::atomic<bool> go{false}, done{false};
    PeerResult result;
    // The peers connect from their own thread while this one accepts exactly as many connections
    // as there are peers.
    std::thread peerThread([&] {
        for (int i = 0; i < peers; ++i)
            peerFds.push_back(connectLoopback(port));
        runPeers(peerFds, textsPerPeer, go, result, done);
    });
    std::vector<int> conns;
    for (int i = 0; i < peers; ++i) {
        conns.push_back(::accept(listener, nullptr, nullptr));
        fcntl(conns.back(), F_SETFL, fcntl(conns.back(), F_GETFL) | O_NONBLOCK);
        int one = 1;
        // Without this option the kernel may hold back a small write until earlier data is
        // acknowledged, which would slow the reference.
        setsockopt(conns.back(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // Per connection, in holds bytes not yet forming a whole frame, and out holds frames queued
    // for that peer.
    std::vector<std::string> in(conns.size()), out(conns.size());
    const double cpu0 = processCpuSeconds();
    go = true;
    std::vector<pollfd> pfds(conns.size());
    while (!done) {
        for (size_t i = 0; i < conns.size(); ++i)
            pfds[i] = pollfd{conns[i], short(POLLIN | (out[i].empty() ? 0 : POLLOUT)), 0};
        // The short timeout lets the loop look at done again when no traffic is left to wake it.
        if (::poll(pfds.data(), nfds_t(pfds.size()), 10) <= 0)
            continue;
        for (size_t i = 0; i < conns.size(); ++i) {
            if (pfds[i].revents & POLLIN) {
                char chunk[65536];
                const ssize_t r = ::recv(conns[i], chunk, sizeof chunk, 0);
                if (r > 0) {
                    in[i].append(chunk, size_t(r));
                    size_t pos = 0;
                    while (in[i].size() - pos >= 5) {
                        quint32 flen;
                        std::memcpy(&flen, in[i].data() + pos + 1, 4);
                        flen = ntohl(flen);
                        if (in[i].size() - pos < 5 + size_t(flen))
                            break;
                        // The sender gets no copy of its own text, which matches the delivery
                        // count expected from the host. Only complete frames are queued, so those
                        // of different senders never mix within one stream.
                        for (size_t j = 0; j < conns.size(); ++j) {
                            if (j != i)
                                out[j].append(in[i], pos, 5 + flen);
                        }
                        pos += 5 + flen;
                    }
                    in[i].erase(0, pos);
                }
            }
            // Frames queued during this pass for a connection that had nothing pending wait for
            // the next poll, since POLLOUT was not asked for it.
            if (!out[i].empty() && (pfds[i].revents & POLLOUT)) {
                const ssize_t w = ::send(conns[i], out[i].data(), out[i].size(), MSG_NOSIGNAL);
                if (w > 0)
                    out[i].erase(0, size_t(w));
            }
        }
    }
    const double cpu = processCpuSeconds() - cpu0 - result.peerCpu;
    peerThread.join();
    for (int fd : conns)
        ::close(fd);
    for (int fd : peerFds)
        ::close(fd);
    ::close(listener);
    return {result.seconds, cpu, result.delivered, qint64(peers) * textsPerPeer * (peers - 1)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    const int total = argc > 1 ? std::atoi(argv[1]) : 6000;

    std::printf("%-4s %10s %12s %14s %12s %14s %14s %12s\n", "N", "texts", "texts/s", "deliveries/s", "cpu/text us",
                "cpu/delivery us", "ref deliv/s", "rate ratio");
    for (int peers : {2, 8, 32}) {
        // The total is shared out among the peers, with at least 20 texts each. The default 6000
        // gives 187 each for 32 peers, while a total of 100 would still give 20 each.
        const int each = std::max(20, total / peers);
        const Round room = roomRound(peers, each, dir.path());
        const Round ref = referenceRound(peers, each);
        if (room.delivered != room.expected || ref.delivered != ref.expected)
            std::printf("  incomplete: room %lld/%lld, reference %lld/%lld\n", room.delivered, room.expected,
                        ref.delivered, ref.expected);
        // The division above rounds down, so the real number is worked out again: 32 x 187 = 5984,
        // not 6000.
        const double texts = double(peers) * each;
        const double roomRate = double(room.delivered) / room.seconds;
        const double refRate = double(ref.delivered) / ref.seconds;
        // The factor 1e6 turns seconds into microseconds. With 0.12 CPU seconds for 6000 texts and
        // 42,000 deliveries, that is 20 per text and about 2.86 per delivery.
        std::printf("%-4d %10.0f %12.0f %14.0f %12.1f %14.2f %14.0f %12.3f\n", peers, texts, texts / room.seconds,
                    roomRate, room.relayCpu / texts * 1e6, room.relayCpu / double(room.delivered) * 1e6, refRate,
                    roomRate / refRate);
        // Above 1 means the host spends more CPU time on a delivery than the plain copier does.
        std::printf("     host cpu per delivery vs reference: %.2fx\n",
                    (room.relayCpu / double(room.delivered)) / (ref.relayCpu / double(ref.delivered)));
        std::fflush(stdout);
    }
    return 0;
}
