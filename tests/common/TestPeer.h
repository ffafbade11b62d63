#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <optional>

// A raw-socket room-protocol peer for tests: speaks frames ([type u8][length u32 BE][payload]) over a
// plain QTcpSocket on the calling thread. Every wait spins the caller's event loop (QTest::qWaitFor), so
// objects living on the same thread, a RoomStore for one, keep running while the peer waits.
//
//     TestPeer peer;
//     QVERIFY(peer.connectTo(port));
//     peer.sendFrame(0x60, jsonData(hello));
//     auto challenge = peer.waitForFrame(0x60);   // skips other frames (heartbeats, ...) on the way
//     QVERIFY(challenge);
class TestPeer
{
public:
    struct Frame
    {
        quint8 type = 0;
        QByteArray payload;
    };

    TestPeer();
    // Wraps a socket accepted by a TestServer (takes ownership).
    explicit TestPeer(QTcpSocket *accepted);
    ~TestPeer();

    // Connects to 127.0.0.1:port; true once connected.
    bool connectTo(quint16 port, int timeoutMs = 5000);

    void sendFrame(quint8 type, const QByteArray &payload);
    // Arbitrary bytes: partial headers, several frames at once, malformed lengths.
    void sendRaw(const QByteArray &bytes);
    // Waits until everything written has reached the kernel.
    bool flush(int timeoutMs = 5000);

    // The next frame of any type, in arrival order.
    std::optional<Frame> nextFrame(int timeoutMs = 5000);
    // The next frame of this type; frames of other types before it are consumed and kept in skipped().
    std::optional<Frame> waitForFrame(quint8 type, int timeoutMs = 5000);
    // Frames already received and not yet taken, without waiting.
    QList<Frame> pendingFrames();
    QList<Frame> skipped() const { return m_skipped; }

    // True once the other side closed the connection (or it broke).
    bool waitForDisconnected(int timeoutMs = 5000);
    bool isConnected() const;

    // Graceful close (FIN), or an abortive one.
    void close();
    void abort();

    // Stops reading from the socket (the peer's writes then back up), or resumes.
    void setReading(bool reading);

    QTcpSocket *socket() const { return m_socket.get(); }

private:
    void collect();
    std::optional<Frame> takeFrame();

    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
    QList<Frame> m_skipped;
    bool m_reading = true;
};

// Accepts connections on 127.0.0.1 for tests of the connecting (guest) side.
class TestServer
{
public:
    TestServer();
    quint16 port() const;
    // The next accepted connection as a peer, or null after the timeout.
    std::unique_ptr<TestPeer> accept(int timeoutMs = 5000);

private:
    QTcpServer m_server;
};

// Builds a frame's bytes.
QByteArray testFrame(quint8 type, const QByteArray &payload);

// Gives a socket (or a listener, whose accepted sockets take them) fixed send and receive buffers, which
// turns the kernel's autotuning off: how much a connection holds before a writer backs up is then the
// same on every machine, whatever its socket buffer settings. Set before connecting.
void fixSocketBuffers(qintptr descriptor);
