// File relay: one peer uploads a file to the host, which stores it and relays it to N other peers over
// loopback. Reported: the aggregate delivered rate (N x size over the time from the first uploaded byte
// to the last relayed byte), next to N plain socket copies of the same bytes made in the same run.
//
//   bench_room_relay_file [MiB, default 256] [folder for the received copy, default a temporary one]

#include "roombench.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QtEndian>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

using namespace bench;

namespace {

// Measures how fast a host passes one uploaded file on to 1, 4 and 8 receivers, and sets that rate
// beside plain socket copies of the same data. For each count, main runs relayRound and then
// plainRound on the same random block, sent over and over. Both start a clock, write from a thread
// of their own and let receiveAll drain the receiving sockets, so each time ends when the last
// receiver has the full file. In relayRound the peers live on a second thread while the calling
// thread waits in spinUntil next to the host.
constexpr size_t chunk = 65536;

// Reads from every socket until each has seen `perSocket` file bytes (plain copy) or a file end frame.
double receiveAll(const std::vector<int> &fds, qint64 perSocket, bool framed, QElapsedTimer &clock)
{
    const size_t n = fds.size();
    std::vector<qint64> got(n, 0);
    std::vector<std::string> buf(n);
    std::vector<bool> finished(n, false);
    size_t left = n;
    std::vector<pollfd> pfds(n);
    std::vector<char> data(1 << 20);
    while (left) {
        // A finished socket asks for no events, so unread data on it cannot wake poll over and
        // over while the others are still receiving.
        for (size_t i = 0; i < n; ++i)
            pfds[i] = pollfd{fds[i], short(finished[i] ? 0 : POLLIN), 0};
        if (::poll(pfds.data(), nfds_t(n), 60000) <= 0)
            throw std::runtime_error("receivers stalled");
        for (size_t i = 0; i < n; ++i) {
            if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t r = ::recv(fds[i], data.data(), data.size(), 0);
            if (r <= 0)
                throw std::runtime_error("receiver lost its connection");
            if (!framed) {
                got[i] += r;
                if (got[i] >= perSocket) {
                    finished[i] = true;
                    --left;
                }
                continue;
            }
            buf[i].append(data.data(), size_t(r));
            size_t pos = 0;
            // A frame is one type byte, a four-byte big-endian length and the payload, and one
            // recv may bring several frames or part of one. A chunk frame with 65536 payload bytes
            // is complete at 65541; until then the loop stops and the bytes wait in buf for the
            // next recv.
            while (buf[i].size() - pos >= 5) {
                quint32 len;
                std::memcpy(&len, buf[i].data() + pos + 1, 4);
                len = ntohl(len);
                if (buf[i].size() - pos < 5 + size_t(len))
                    break;
                const quint8 type = quint8(buf[i][pos]);
                // Just the payload of chunk frames counts toward the file; frames of other types
                // are stepped over by their length.
                if (type == 0x21)
                    got[i] += len;
                if (type == 0x22) {
                    // The end frame alone does not prove a full copy, so the chunk bytes must add
                    // up to the uploaded size before this receiver counts as done.
                    if (got[i] != perSocket)
                        throw std::runtime_error("relayed file has the wrong size");
                    finished[i] = true;
                    --left;
                }
                pos += 5 + len;
            }
            // Parsed frames are dropped once per recv rather than one by one, so the leftover
            // bytes move only once.
            buf[i].erase(0, pos);
        }
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

double relayRound(const std::vector<char> &block, int blocks, int receivers, const QString &dir)
{
    QuietHost host(dir);
    const QByteArray key = host.store->sessionKey();
    const qint64 size = qint64(block.size()) * blocks;
    std::vector<int> fds;
    // go works in both directions: the calling thread sets it to start the upload, and the peers
    // thread clears it when the round is over.
    std::atomic<bool> admitted{false}, go{false};
    double seconds = 0;
    std::string error;
    std::thread peers([&] {
        try {
            // This makes one peer more than there are receivers, because index 0 is the uploader.
            for (int i = 0; i <= receivers; ++i) {
                fds.push_back(connectLoopbackFrom(host.port, 2 + i));
                admit(fds.back(), key, i);
            }
            admitted = true;
            while (!go)
                std::this_thread::yield();
            QElapsedTimer clock;
            clock.start();
            // Uploading and receiving must overlap. If one thread wrote the whole file before
            // reading, the receivers' sockets would fill up and the relay could stall.
            std::thread upload([&] {
                const std::string name = "bench.bin";
                // The start payload is the name's length in four big-endian bytes, the name, then
                // the file size in eight big-endian bytes: 4 + 9 + 8 = 21 bytes for bench.bin.
                std::string start(4, '\0');
                const quint32 n = htonl(quint32(name.size()));
                std::memcpy(start.data(), &n, 4);
                start += name;
                quint64 be = qToBigEndian(quint64(size));
                start.append(reinterpret_cast<const char *>(&be), 8);
                const std::string head = frameOf(0x63, "{\"v\":1,\"roomId\":\"R\",\"fileId\":\"F\",\"senderId\":\"S\","
                                                       "\"senderName\":\"P\",\"name\":\"bench.bin\",\"size\":"
                                                       + std::to_string(size) + "}")
                                         + frameOf(0x20, start);
                writeAll(fds[0], head.data(), head.size());
                for (int b = 0; b < blocks; ++b) {
                    // A 1 MiB block goes out as 16 frames of 65536 bytes; the min below covers a
                    // block that is not a multiple of the chunk size.
                    for (size_t off = 0; off < block.size(); off += chunk) {
                        const std::string f = frameOf(0x21, std::string(block.data() + off, std::min(chunk, block.size() - off)));
                        writeAll(fds[0], f.data(), f.size());
                    }
                }
                const std::string end = frameOf(0x22, {});
                writeAll(fds[0], end.data(), end.size());
            });
            seconds = receiveAll(std::vector<int>(fds.begin() + 1, fds.end()), size, true, clock);
            upload.join();
        } catch (const std::exception &e) {
            error = e.what();
        }
        go = false;
        admitted = true;
    });
    // The expected count is the receivers plus the uploader plus the host itself, so 6 for 4
    // receivers. Starting earlier could leave a receiver out of the relay.
    spinUntil([&] { return admitted && (!error.empty() || host.store->participants().size() == receivers + 2); });
    go = true;
    spinUntil([&] { return !go.load(); });
    peers.join();
    for (int fd : fds)
        ::close(fd);
    host.store->teardown();
    if (!error.empty())
        throw std::runtime_error(error);
    return seconds;
}

// N plain copies: one sender thread writes the same bytes to N sockets at once.
double plainRound(const std::vector<char> &block, int blocks, int receivers)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind takes a free one and getsockname reads it back for the
    // connections below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(listener, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    std::vector<int> in, out;
    for (int i = 0; i < receivers; ++i) {
        // Connecting and accepting on one thread works because the kernel completes the connection
        // in the listen queue before accept is called.
        in.push_back(connectLoopback(ntohs(addr.sin_port)));
        out.push_back(::accept(listener, nullptr, nullptr));
        // The single sender serves all sockets, so a full one must return at once instead of
        // holding up the rest.
        fcntl(out.back(), F_SETFL, fcntl(out.back(), F_GETFL) | O_NONBLOCK);
    }
    const qint64 size = qint64(block.size()) * blocks;
    QElapsedTimer clock;
    clock.start();
    std::thread sender([&] {
        std::vector<qint64> sent(out.size(), 0);
        size_t left = out.size();
        std::vector<pollfd> pfds(out.size());
        while (left) {
            for (size_t i = 0; i < out.size(); ++i)
                pfds[i] = pollfd{out[i], short(sent[i] < size ? POLLOUT : 0), 0};
            ::poll(pfds.data(), nfds_t(pfds.size()), 1000);
            for (size_t i = 0; i < out.size(); ++i) {
                if (!(pfds[i].revents & POLLOUT))
                    continue;
                // Each socket has its own place in the repeated block. With 1,500,000 bytes sent
                // and a block of 1,048,576, the next send starts at offset 451,424 and offers at
                // most the 597,152 bytes up to the block's end.
                const size_t off = size_t(sent[i] % qint64(block.size()));
                const ssize_t w = ::send(out[i], block.data() + off, std::min(block.size() - off, size_t(size - sent[i])),
                                         MSG_NOSIGNAL);
                // A failed send returns -1 and must not be added to the total. A socket reaches
                // its size only once, as it no longer asks for POLLOUT after that.
                if (w > 0 && (sent[i] += w) >= size)
                    --left;
            }
        }
    });
    const double seconds = receiveAll(in, size, false, clock);
    sender.join();
    for (int fd : in)
        ::close(fd);
    for (int fd : out)
        ::close(fd);
    ::close(listener);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    QTemporaryDir tmp;
    // Settings go to the temporary folder, so a run neither reads nor changes the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp.path());
    const int mib = argc > 1 ? std::atoi(argv[1]) : 256;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();

    std::vector<char> block(1 << 20);
    // The fixed seed gives the same bytes on each run, and the fill covers the whole block as
    // 262,144 words of four bytes.
    QRandomGenerator gen(42);
    gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);

    std::printf("%d MiB file, received copy under %s\n", mib, qPrintable(base));
    std::printf("%-4s %16s %16s %10s\n", "N", "relay MiB/s", "plain MiB/s", "ratio");
    for (int receivers : {1, 4, 8}) {
        // Each receiver count gets a fresh folder, which is removed with its contents at the end
        // of the pass.
        QTemporaryDir dir(base + QStringLiteral("/relay-XXXXXX"));
        const double relay = relayRound(block, mib, receivers, dir.path());
        const double plain = plainRound(block, mib, receivers);
        // The block is 1 MiB, so mib is also the number of blocks. Four receivers of 256 MiB in 2
        // seconds give 4 x 256 / 2 = 512 MiB/s.
        const double relayRate = double(receivers) * mib / relay;
        const double plainRate = double(receivers) * mib / plain;
        std::printf("%-4d %16.0f %16.0f %10.3f\n", receivers, relayRate, plainRate, relayRate / plainRate);
        std::fflush(stdout);
    }
    return 0;
}
