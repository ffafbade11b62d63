// Shared pieces of the room benchmarks: a quiet store environment, raw-socket peers and CPU clocks.
#pragma once

#include "ProcessMemory.h"
#include "platform/IdleInhibitor.h"
#include "platform/ServiceAdvertiser.h"
#include "room/RoomRecords.h"
#include "room/RoomStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

// Opens a room store in the benchmark's own process, with advertising and idle inhibition stubbed
// out, and lets raw TCP sockets act as its peers. A QuietHost picks a port and opens the room on
// it; a connect helper then returns a descriptor that the caller owns and closes. On a fresh
// connection admit() comes first, since it waits for the challenge, and after it frameOf(),
// writeAll() and FrameReader carry the traffic. The main loop has to turn for Qt work to proceed,
// which spinUntil() does, while the CPU clocks are read before and after the measured stretch.
class NoAdvertiser : public ServiceAdvertiser
{
public:
    void publish(const QString &, const QString &, quint16) override {}
    void withdraw() override {}
};

class NoInhibitor : public IdleInhibitor
{
public:
    std::unique_ptr<Token> begin(const QString &) override { return std::make_unique<Token>(); }
};

// Listening on port 0 makes the kernel choose an unused port. The probe closes on return, so the
// number is free at that moment but not reserved.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

// A hosting store that talks to nothing but its peers.
struct QuietHost
{
    // The environment given to the store carries raw pointers to these two members. They are
    // declared before it because members are destroyed in reverse order, so the store goes first.
    NoAdvertiser advertiser;
    NoInhibitor inhibitor;
    std::unique_ptr<RoomStore> store;
    quint16 port = 0;

    explicit QuietHost(const QString &receivedDir)
    {
        RoomEnvironment env;
        env.displayName = [] { return QStringLiteral("Bench Host"); };
        env.primaryAddress = [](bool) { return std::optional<RoomAddress>(RoomAddress{QStringLiteral("127.0.0.1"), NetworkKind::lan}); };
        env.receivedFilesDirectory = [receivedDir] { return receivedDir; };
        env.advertiser = &advertiser;
        env.inhibitor = &inhibitor;
        RoomTimings timings;
        timings.defaultPort = port = freePort();
        store = std::make_unique<RoomStore>(std::move(env), timings);
        store->openRoom(LinkMode::wifi, false);
    }
};

// Runs the main loop until done() holds.
template <typename Done>
void spinUntil(Done done)
{
    // The condition is tested from a 1 ms timer on the calling thread, between other events, so
    // even a condition that already holds waits for the first tick. There is no timeout.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

// Sums the CPU time of all threads in the process, so only the difference between two readings is
// meaningful.
inline double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Counts the calling thread alone; both readings of a difference must be taken on the same thread.
inline double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

inline int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect failed");
    // Without this, Nagle's algorithm could hold back a small frame until earlier data is
    // acknowledged, and that delay would show up in timings.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Connects to 127.0.0.1:port from the loopback address 127.0.0.<host>; -1 on failure.
inline int connectLoopbackFrom(quint16 port, int host)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Host 5 gives 0x7F000005, which is 127.0.0.5. The port is still zero here, so bind() picks
    // the source port; the same structure is then refilled as the destination.
    addr.sin_addr.s_addr = htonl((127u << 24) | quint32(host));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The header is one type byte and a big-endian payload length that leaves out the header itself.
// Type 0x60 with payload "hi" becomes 60 00 00 00 02 68 69.
inline std::string frameOf(quint8 type, const std::string &payload)
{
    std::string out(5, '\0');
    out[0] = char(type);
    const quint32 n = htonl(quint32(payload.size()));
    std::memcpy(&out[1], &n, 4);
    return out + payload;
}

inline void writeAll(int fd, const char *data, size_t size)
{
    while (size) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, and so an exception, where SIGPIPE would end the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed");
        data += n;
        size -= size_t(n);
    }
}

// Reads whole frames from a blocking socket.
struct FrameReader
{
    int fd;
    // Holds bytes received beyond the last returned frame, so keep one reader for consecutive
    // reads; a second reader on the same socket would not see them.
    std::string buf;
    bool next(quint8 &type, std::string &payload)
    {
        for (;;) {
            if (buf.size() >= 5) {
                quint32 n;
                std::memcpy(&n, buf.data() + 1, 4);
                n = ntohl(n);
                // A length of 2 needs 7 buffered bytes; with 6 the loop receives again. Widening
                // to size_t keeps the sum from wrapping at 32 bits.
                if (buf.size() >= 5 + size_t(n)) {
                    type = quint8(buf[0]);
                    payload.assign(buf, 5, n);
                    buf.erase(0, 5 + size_t(n));
                    return true;
                }
            }
            char chunk[65536];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            buf.append(chunk, size_t(got));
        }
    }
};

// A plain text search, not a parser: it finds the first match, needs a string value with no space
// around the colon, and returns an empty string when the key is absent.
inline std::string jsonField(const std::string &json, const std::string &key)
{
    const std::string needle = "\"" + key + "\":\"";
    const size_t at = json.find(needle);
    if (at == std::string::npos)
        return {};
    const size_t start = at + needle.size();
    std::string out;
    for (size_t i = start; i < json.size() && json[i] != '"'; ++i) {
        // Drops the backslash and keeps the next character, so a\/b reads as a/b and an escaped
        // quote does not end the value.
        if (json[i] == '\\' && i + 1 < json.size())
            ++i;
        out += json[i];
    }
    return out;
}

// Proves the room key on a fresh connection: reads the challenge, sends a hello and the proof.
inline void admit(int fd, const QByteArray &key, int index)
{
    FrameReader reader{fd, {}};
    quint8 type = 0;
    std::string payload;
    while (reader.next(type, payload) && type != 0x60) {}
    const std::string room = jsonField(payload, "roomId");
    const std::string challenge = jsonField(payload, "challenge");
    const std::string text = "tandemleaf-room-auth|" + room + "|" + challenge;
    unsigned char mac[32];
    unsigned int macLen = 0;
    // The MAC covers the exact text built above, so prefix, order and separators must match what
    // the host computes.
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char *>(text.data()),
         text.size(), mac, &macLen);
    const std::string proof = QByteArray(reinterpret_cast<const char *>(mac), int(macLen)).toBase64().toStdString();
    char pid[64];
    // Index 7 ends the identifier in 000000000007, so peers need distinct indexes to have distinct
    // identifiers.
    std::snprintf(pid, sizeof pid, "00000000-0000-0000-0000-%012d", index);
    const std::string hello = "{\"v\":1,\"roomId\":\"" + room + "\",\"participantId\":\"" + pid
                              + "\",\"displayName\":\"Peer " + std::to_string(index)
                              + "\",\"platform\":\"android\",\"isHost\":false}";
    const std::string auth = "{\"v\":1,\"roomId\":\"" + room + "\",\"proof\":\"" + proof + "\"}";
    const std::string out = frameOf(0x60, hello) + frameOf(0x65, auth);
    writeAll(fd, out.data(), out.size());
}

} // namespace bench
