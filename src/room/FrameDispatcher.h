#pragma once

#include "room/LargeFrameBudget.h"
#include "room/ReceivedFileNaming.h"
#include "room/SessionCallbacks.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

// Splits a session's incoming byte stream into frames and acts on each: decodes it and calls the owner's
// callbacks, and writes incoming files into the folder the provider names at each file start. A plain
// class with no socket and no thread: the session hands it a reader over its descriptor, tests and
// fuzzers hand it bytes.
class FrameDispatcher
{
public:
    using FolderProvider = std::function<QString()>;
    // Reads at most `size` bytes into `into`: the count read, 0 at the end of the stream, or minus the
    // errno of a failed read (-EAGAIN when nothing is there yet).
    using Reader = std::function<qint64(char *into, qint64 size)>;

    enum class Status {
        // Everything available was read and every whole frame dispatched.
        ok,
        // The turn's budget is spent: call receive() again on a later turn, whole frames may be waiting.
        budgetSpent,
        // The peer ended the stream in order; every whole frame before the end was dispatched.
        endOfStream,
        // A read failed; readError() holds the errno.
        readError,
        // A header announced a payload above payloadLimit(). Nothing of it was buffered; the stream cannot
        // be resynchronised, so every later call returns this again.
        frameTooLarge,
        // The frames allowed before the key is proved are used up; nothing more is dispatched.
        unprovenLimit,
        // The next frame needs a buffer of its own and the budget has no room for it yet: nothing more is
        // read until the share is granted; call receive() again then.
        waitingForBuffer,
        // The gate held the next whole frame: it and everything after it stay unread until receive() is
        // called again.
        held,
    };

    // What one session may do in one turn of the network loop.
    struct Budget
    {
        int frames;
        qint64 bytes;
    };

    FrameDispatcher(SessionCallbacks callbacks, bool crossPlatform, FolderProvider folder);
    ~FrameDispatcher();
    FrameDispatcher(const FrameDispatcher &) = delete;
    FrameDispatcher &operator=(const FrameDispatcher &) = delete;

    // The receive path: reads with `read` and dispatches whole frames in arrival order until nothing more
    // is available, the stream ends or fails, or the budget is spent (frames dispatched, bytes read).
    Status receive(const Reader &read, Budget budget);
    // Appends received bytes and dispatches every whole frame, in order, without a budget; not for a
    // dispatcher with a large-frame budget, whose waits would drop the rest of the bytes.
    Status feed(QByteArrayView bytes);
    // Handles one whole frame.
    void dispatch(quint8 type, QByteArrayView payload);

    quint32 rejectedLength() const { return m_rejectedLength; }
    // The largest payload a header may announce now: Frames::maxPayload, or SessionLimits::unprovenPayload
    // until the key is proved.
    quint32 payloadLimit() const;
    int readError() const { return m_readError; }
    // Bytes of a partial frame held until the rest arrives, and of whole frames not yet dispatched.
    qsizetype bufferedBytes() const { return (m_end - m_start) + m_largeFilled; }

    // Until markProven(): at most `frames` frames are dispatched, a header may announce at most
    // SessionLimits::unprovenPayload bytes, and the receive buffer is a small one. No limit by default.
    void limitUntilProven(int frames);
    void markProven();
    bool unproven() const { return m_unprovenLeft >= 0; }

    // Frames too large for the receive buffer get their own buffer only with a share of this budget;
    // `granted` runs (under the budget's lock, see LargeFrameBudget::request) when a share that had to wait
    // is granted. Without a budget they get one at once.
    void setLargeFrameBudget(LargeFrameBudget budget, std::function<void()> granted);
    // A frame is being completed in a buffer of its own, and has not all arrived; each such frame gets a
    // new number.
    bool completingLargeFrame() const { return m_largeFilled > 0 && m_largeFilled < m_large.size(); }
    quint64 largeFramesBegun() const { return m_largeFramesBegun; }

    // Asked before each whole frame is dispatched, with its type and payload size: false holds it, and
    // receive() returns Status::held. No gate by default.
    using Gate = std::function<bool(quint8 type, qsizetype payloadSize)>;
    void setGate(Gate gate) { m_gate = std::move(gate); }

    // Frees the receive buffers once nothing more will be received; at the end of receive() when called
    // from one of its callbacks.
    void releaseBuffers();

    void setAcceptsFiles(bool accepts) { m_acceptsFiles = accepts; }
    bool acceptsFiles() const { return m_acceptsFiles; }
    bool receivingFile() const { return m_incoming != nullptr; }

    // The stream ended: a file being received stops and is reported failed with the reason; its partial
    // file is removed.
    void abandonIncoming(const QString &reason);

    const SessionCallbacks &callbacks() const { return m_callbacks; }
    void setCallbacks(SessionCallbacks callbacks) { m_callbacks = std::move(callbacks); }

private:
    struct Incoming
    {
        QUuid id;
        QString name;
        std::unique_ptr<ReceivedFileNaming::IncomingFile> file;
        qint64 received = 0;
        qint64 total = 0;
        QCryptographicHash checksum{QCryptographicHash::Sha256};
    };

    void beginIncomingFile(QByteArrayView payload);
    void appendChunk(QByteArrayView payload);
    void finishIncomingFile(QByteArrayView payload);
    Status reject(quint32 length);
    Status dispatchBuffered(int *frames, int frameBudget);
    bool spendFrame(const char *header, int *frames, int frameBudget, Status *refused);
    bool shareForLargeFrame(qsizetype size);
    void prepareRead(char **into, qsizetype *room);
    qsizetype largestBufferedFrame() const { return m_bufferSize / 2; }
    void reportProgress();

    SessionCallbacks m_callbacks;
    bool m_crossPlatform;
    FolderProvider m_folder;
    bool m_acceptsFiles = false;
    // Received bytes: whole frames are dispatched from where they arrived, a partial one waits at
    // [m_start, m_end) for its rest.
    QByteArray m_buffer;
    qsizetype m_bufferSize;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    // A frame too large for the buffer is completed here, sized to the frame.
    QByteArray m_large;
    qsizetype m_largeFilled = 0;
    std::optional<LargeFrameBudget> m_budget;
    std::function<void()> m_budgetGranted;
    Gate m_gate;
    std::unique_ptr<LargeFrameBudget::Share> m_largeShare; // asked for, or held by m_large
    quint64 m_largeFramesBegun = 0;
    quint32 m_rejectedLength = 0;
    int m_readError = 0;
    bool m_broken = false;
    int m_unprovenLeft = -1; // -1: no limit
    bool m_receiving = false;
    bool m_releaseWanted = false;
    bool m_progressPending = false; // received chunks not yet reported; one report per turn
    std::unique_ptr<Incoming> m_incoming;
};
