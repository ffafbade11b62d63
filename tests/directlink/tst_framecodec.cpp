/*
 * Feeds byte streams to FrameDecoder and compares what comes out with lists of short text events.
 * The decode rows hold two expected lists, because each stream is decoded once with the whole
 * stream buffered and once byte by byte, and chunking can change how a repeated preamble is read.
 * Both runs go through drain, which turns frames and errors into events by way of the describe
 * overloads. Separate tests pin what stays in the buffer after a fatal error, the exact bytes
 * encodeFrame produces and the wording of the error descriptions.
 */
#include "directlink/FrameCodec.h"

#include <QtTest>

using namespace directlink;

namespace {
// The five preamble bytes, written out independently of preamble() so that the decode rows do not
// lean on the encoder; encode() checks that function against the same bytes.
const QByteArray P = QByteArray::fromHex("42564c4e01");

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Gives type, payload size and the first four payload bytes in hex, so type 3 with "abc" becomes
// "F3:3:616263". Cutting the payload at four bytes keeps the 8 MiB row's event short, while the
// size still shows that nothing was lost.
QString describe(const LinkFrame &frame)
{
    const QByteArray head = frame.payload.left(4).toHex();
    return QStringLiteral("F%1:%2:%3").arg(int(frame.type)).arg(frame.payload.size()).arg(QString::fromLatin1(head));
}

QString describe(const ZovadProtocolError &error)
{
    // Only the two kinds whose number the rows check put it in the event; kinds outside these
    // three collapse to "other", which no row expects.
    switch (error.kind()) {
    case ZovadProtocolError::Kind::badPreamble: return QStringLiteral("badPreamble");
    case ZovadProtocolError::Kind::frameTooLarge: return QStringLiteral("tooLarge(%1)").arg(error.length());
    case ZovadProtocolError::Kind::unknownFrameType: return QStringLiteral("unknown(%1)").arg(error.frameType());
    default: return QStringLiteral("other");
    }
}

// Calls nextFrame until it wants more bytes. An unknown type has already been consumed, so reading goes
// on after it; any other error stops the reader for good.
bool drain(FrameDecoder &decoder, QStringList &events)
{
    for (;;) {
        try {
            const std::optional<LinkFrame> frame = decoder.nextFrame();
            // An empty optional means the buffer holds no complete frame yet, which is a normal
            // stop and not an error.
            if (!frame)
                return true;
            events << describe(*frame);
        } catch (const ZovadProtocolError &error) {
            events << describe(error);
            if (error.kind() != ZovadProtocolError::Kind::unknownFrameType)
                return false;
        }
    }
}
} // namespace

class TestFrameCodec : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("whole");
        QTest::addColumn<QStringList>("byByte");

        // 8388608 is 8 * 1024 * 1024, or 0x00800000, the largest length the rows expect to be
        // accepted.
        const QByteArray max(8388608, 'x');
        const QStringList none;
        QTest::newRow("preamble alone") << P << none << none;
        // A frame is one type byte, a four-byte big-endian length and the payload: 03, 00000003,
        // then 616263.
        QTest::newRow("type 3 abc") << P + hex("0300000003616263") << QStringList{"F3:3:616263"}
                                    << QStringList{"F3:3:616263"};
        QTest::newRow("empty payload") << P + hex("0500000000") << QStringList{"F5:0:"} << QStringList{"F5:0:"};
        // The header promises three bytes but only two follow, so neither run may produce an
        // event.
        QTest::newRow("partial frame waits") << P + hex("03000000036162") << none << none;
        QTest::newRow("not the preamble") << hex("42564c4e02") + hex("0300000000") << QStringList{"badPreamble"}
                                          << QStringList{"badPreamble"};
        QTest::newRow("differs early, fails on fifth byte") << hex("0000000000") << QStringList{"badPreamble"}
                                                            << QStringList{"badPreamble"};
        QTest::newRow("repeated preamble at a boundary")
            << P + hex("0100000001aa") + P + hex("0200000001bb") << QStringList{"F1:1:aa", "F2:1:bb"}
            << QStringList{"F1:1:aa", "F2:1:bb"};
        // In one piece the second preamble is read as a header (type 'B', length 0x564c4e01); arriving
        // byte by byte it sits alone at a frame boundary and is dropped as a repeat.
        QTest::newRow("two preambles at the start")
            << P + P + hex("0300000003616263") << QStringList{"tooLarge(1447841281)"} << QStringList{"F3:3:616263"};
        QTest::newRow("exactly 8 MiB") << P + hex("0100800000") + max << QStringList{"F1:8388608:78787878"}
                                       << QStringList{"F1:8388608:78787878"};
        // No payload follows the header, so the length 0x00800001 has to be rejected from the
        // header alone instead of waiting for more data.
        QTest::newRow("8 MiB and one byte") << P + hex("0100800001") << QStringList{"tooLarge(8388609)"}
                                            << QStringList{"tooLarge(8388609)"};
        // The length is unsigned: ffffffff must be reported as 4294967295, not as -1.
        QTest::newRow("largest length") << P + hex("07ffffffff") << QStringList{"tooLarge(4294967295)"}
                                        << QStringList{"tooLarge(4294967295)"};
        // The ff payload byte has to be skipped together with its header; otherwise it would be
        // taken for the type of the next frame.
        QTest::newRow("unknown type is consumed")
            << P + hex("0c00000001ff") + hex("0300000000") << QStringList{"unknown(12)", "F3:0:"}
            << QStringList{"unknown(12)", "F3:0:"};
        // Types 0 and 255 are unknown while 11 is accepted; with the row above, 12 is the first
        // unknown value after it.
        QTest::newRow("type 0 and type 255")
            << P + hex("0000000000") + hex("ff00000002abcd") + hex("0b0000000141")
            << QStringList{"unknown(0)", "unknown(255)", "F11:1:41"} << QStringList{"unknown(0)", "unknown(255)", "F11:1:41"};
    }

    void decode()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, whole);
        QFETCH(QStringList, byByte);

        FrameDecoder oneChunk;
        oneChunk.buffer = stream;
        QStringList events;
        drain(oneChunk, events);
        QCOMPARE(events, whole);

        FrameDecoder trickle;
        events.clear();
        // Draining after each byte makes every split point inside headers, payloads and preambles
        // occur once.
        for (char byte : std::as_const(stream)) {
            trickle.buffer.append(byte);
            // Fatal errors leave their bytes in the buffer, so carrying on would report the same
            // error again for the bytes that follow.
            if (!drain(trickle, events))
                break;
        }
        QCOMPARE(events, byByte);
    }

    // A rejected preamble consumes nothing and leaves sawPreamble false. With an oversized frame
    // the valid preamble is already gone, but the header and the byte after it remain.
    void errorsLeaveTheBufferForInspection()
    {
        FrameDecoder bad;
        bad.buffer = hex("000102030405");
        QVERIFY_THROWS_EXCEPTION(ZovadProtocolError, bad.nextFrame());
        QCOMPARE(bad.buffer, hex("000102030405"));
        QVERIFY(!bad.sawPreamble);

        FrameDecoder large;
        large.buffer = P + hex("0100800001aa");
        QVERIFY_THROWS_EXCEPTION(ZovadProtocolError, large.nextFrame());
        QCOMPARE(large.buffer, hex("0100800001aa"));
    }

    void encode()
    {
        // encodeFrame emits header and payload only; the preamble is not part of its result.
        QCOMPARE(encodeFrame(LinkFrameType::type3, "abc"), hex("0300000003616263"));
        QCOMPARE(encodeFrame(LinkFrameType::type11, {}), hex("0b00000000"));
        QCOMPARE(preamble(), QByteArray("BVLN\x01", 5));
    }

    // The row column is an index into the errors array in descriptions(), so both must keep the
    // same order.
    void descriptions_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::newRow("too large") << 0 << "Oversized frame (8388609 bytes)";
        QTest::newRow("unknown") << 1 << "Unsupported frame type 12";
        QTest::newRow("unreadable") << 2 << "Could not read Notes.txt from disk";
        QTest::newRow("preamble") << 3 << "The other device is not speaking Brevalune";
        QTest::newRow("declined") << 4 << "The other device declined the transfer";
        QTest::newRow("closed") << 5 << "The connection closed before the transfer finished";
    }

    void descriptions()
    {
        QFETCH(int, row);
        QFETCH(QString, text);
        const ZovadProtocolError errors[] = {
            ZovadProtocolError::frameTooLarge(8388609), ZovadProtocolError::unknownFrameType(12),
            ZovadProtocolError::unreadableSource(QStringLiteral("Notes.txt")), ZovadProtocolError::badPreamble(),
            ZovadProtocolError::declined(), ZovadProtocolError::connectionClosed()};
        QCOMPARE(errors[row].description(), text);
        // The same text has to come through what(), for callers that only catch the standard
        // exception interface.
        QCOMPARE(QString::fromStdString(errors[row].what()), text);
    }
};

QTEST_GUILESS_MAIN(TestFrameCodec)
#include "tst_framecodec.moc"
