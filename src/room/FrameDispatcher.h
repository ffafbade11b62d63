#pragma once

#include "room/SessionCallbacks.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

// Splits a session's incoming byte stream into frames and acts on each: decodes it and calls the owner's
// callbacks, and writes incoming files into the folder the provider names at each file start. A plain
// class with no socket and no thread, so tests and fuzzers can feed it bytes directly.
class FrameDispatcher
{
public:
    using FolderProvider = std::function<QString()>;

    enum class Status {
        ok,
        // A header announced a payload above Frames::maxPayload. Nothing of it was buffered; the stream
        // cannot be resynchronised, so every later feed is ignored.
        frameTooLarge,
    };

    FrameDispatcher(SessionCallbacks callbacks, bool crossPlatform, FolderProvider folder);
    ~FrameDispatcher();
    FrameDispatcher(const FrameDispatcher &) = delete;
    FrameDispatcher &operator=(const FrameDispatcher &) = delete;

    // Appends received bytes and dispatches every whole frame, in order.
    Status feed(QByteArrayView bytes);
    // Handles one whole frame.
    void dispatch(quint8 type, QByteArrayView payload);
    // Dispatches the whole frames at the start of bytes and sets *consumed to the bytes they took; a partial
    // frame after them stays with the caller, whose buffer it can be completed in. Its length is checked
    // once its header is in. Only while no partial frame is held here (bufferedBytes() == 0).
    Status dispatchWhole(QByteArrayView bytes, qsizetype *consumed);

    // Where the next received bytes best go when a partial frame's header is in: the unfilled rest of that
    // frame, so a reader can fill it without an extra copy. Null when there is none.
    char *pendingTail(qsizetype *room);
    // count bytes were written at pendingTail(); dispatches the frame once it is whole.
    void commitPending(qsizetype count);

    quint32 rejectedLength() const { return m_rejectedLength; }
    // Bytes of a partial frame held until the rest arrives.
    qsizetype bufferedBytes() const { return m_filled; }

    void setAcceptsFiles(bool accepts) { m_acceptsFiles = accepts; }
    bool acceptsFiles() const { return m_acceptsFiles; }
    bool receivingFile() const { return m_incoming != nullptr; }

    // The stream ended: a file being received stops and is reported failed with the reason; its partial
    // file stays on disk.
    void abandonIncoming(const QString &reason);

    const SessionCallbacks &callbacks() const { return m_callbacks; }
    void setCallbacks(SessionCallbacks callbacks) { m_callbacks = std::move(callbacks); }

private:
    struct Incoming
    {
        QUuid id;
        std::unique_ptr<QFile> file;
        QString path;
        qint64 received = 0;
        qint64 total = 0;
        QCryptographicHash checksum{QCryptographicHash::Sha256};
    };

    void beginIncomingFile(QByteArrayView payload);
    void appendChunk(QByteArrayView payload);
    void finishIncomingFile(QByteArrayView payload);
    Status reject(quint32 length);
    qsizetype pendingFrameSize() const;
    bool headerComplete();
    void dispatchPending();

    SessionCallbacks m_callbacks;
    bool m_crossPlatform;
    FolderProvider m_folder;
    bool m_acceptsFiles = false;
    QByteArray m_pending; // one partial frame, sized to the whole frame once its header is in
    qsizetype m_filled = 0;
    quint32 m_rejectedLength = 0;
    bool m_broken = false;
    std::unique_ptr<Incoming> m_incoming;
};
