// Decoding throughput of the direct link's frame decoder against a straightforward reference that
// copies the unread rest of the buffer after every frame. Both read the same stream in 256 KiB chunks;
// the stream mixes many small frames with a few large ones.
#include "directlink/FrameCodec.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <cstdio>

using namespace directlink;

namespace {
// Small frames cycle through types 1 to 11 with payloads of 0 to 96 bytes, so empty payloads occur
// too. Each large payload is 2 MiB, eight times the feeding chunk, so a decoder has to keep an
// unfinished frame across several feeds.
QByteArray makeStream()
{
    QByteArray stream = preamble();
    for (int i = 0; i < 40000; ++i)
        stream += encodeFrame(LinkFrameType(i % 11 + 1), QByteArray(i % 97, char(i)));
    for (int i = 0; i < 8; ++i)
        stream += encodeFrame(LinkFrameType::type1, QByteArray(2 * 1024 * 1024, 'x'));
    return stream;
}

// Reference: copies what is left of the buffer after every frame.
struct CopyingDecoder
{
    QByteArray buffer;
    bool sawPreamble = false;

    // Takes one frame off the front and adds its payload size to payloadBytes, which is not reset
    // here. Returns false while the frame is incomplete and leaves its bytes in place, so the
    // caller appends a chunk and then loops until false.
    bool next(qsizetype &payloadBytes)
    {
        if (!sawPreamble) {
            if (buffer.size() < 5)
                return false;
            // The preamble comes once per stream; skipping its five bytes puts the first frame's
            // type byte at index 0.
            buffer = buffer.mid(5);
            sawPreamble = true;
        }
        if (buffer.size() < 5)
            return false;
        // Byte 0 is the type and bytes 1 to 4 hold the payload length, big-endian, without the
        // header: a length of 10 means 15 bytes in all.
        const quint32 length = qFromBigEndian<quint32>(buffer.constData() + 1);
        if (buffer.size() < 5 + qsizetype(length))
            return false;
        payloadBytes += QByteArray(buffer.constData() + 5, length).size();
        buffer = buffer.mid(5 + length);
        return true;
    }
};

template <typename Feed>
double timeRun(const QByteArray &stream, Feed feed)
{
    QElapsedTimer timer;
    timer.start();
    for (qsizetype pos = 0; pos < stream.size(); pos += 262144)
        feed(QByteArray(stream.constData() + pos, std::min<qsizetype>(262144, stream.size() - pos)));
    return double(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main()
{
    const QByteArray stream = makeStream();
    double ours = 1e300, reference = 1e300;
    qsizetype oursBytes = 0, referenceBytes = 0;
    for (int round = 0; round < 5; ++round) {
        // Both decoders start anew each round, because the stream begins with the preamble again.
        FrameDecoder decoder;
        oursBytes = 0;
        ours = std::min(ours, timeRun(stream, [&](const QByteArray &chunk) {
                            decoder.buffer.append(chunk);
                            while (std::optional<LinkFrame> frame = decoder.nextFrame())
                                oursBytes += frame->payload.size();
                        }));
        CopyingDecoder copying;
        referenceBytes = 0;
        reference = std::min(reference, timeRun(stream, [&](const QByteArray &chunk) {
                                 copying.buffer.append(chunk);
                                 while (copying.next(referenceBytes)) {
                                 }
                             }));
    }
    // The counters restart each round, so this compares the totals of the last one.
    if (oursBytes != referenceBytes) {
        std::fprintf(stderr, "decoders disagree: %lld vs %lld payload bytes\n", qlonglong(oursBytes),
                     qlonglong(referenceBytes));
        return 1;
    }
    std::printf("stream %.1f MiB, best of 5: decoder %.1f ms, copying reference %.1f ms, ratio %.3f\n",
                double(stream.size()) / (1024 * 1024), ours, reference, ours / reference);
    return 0;
}
