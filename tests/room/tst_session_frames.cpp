// The frame splitter and dispatcher, driven with bytes directly.
#include "common/SessionProbe.h"
#include "common/TestPeer.h"
#include "room/FrameDispatcher.h"
#include "room/Frames.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a payload of a big-endian length, that many filler bytes, a second big-endian length and
// the name. actualName makes the name differ from its stated length: peerHello(4, 10, 9) gives 4 +
// 4 + 4 + 9 = 21 bytes that promise a name of 10. The default of -1 keeps the two equal.
QByteArray peerHello(quint32 skip, quint32 nameLength, qsizetype actualName = -1)
{
    QByteArray out(4, 0);
    qToBigEndian<quint32>(skip, out.data());
    out += QByteArray(qsizetype(skip), 'x');
    QByteArray len(4, 0);
    qToBigEndian<quint32>(nameLength, len.data());
    out += len;
    out += QByteArray(actualName < 0 ? qsizetype(nameLength) : actualName, 'n');
    return out;
}

// Flattens the events to "kind:text", or the bare kind when the text is empty, so one comparison
// covers order, number and content.
QStringList kinds(const SessionProbe &probe)
{
    QStringList out;
    for (const auto &e : probe.events())
        out << e.kind + (e.text.isEmpty() ? QString() : ":" + e.text);
    return out;
}

} // namespace

// There is no socket or thread here: callbacks run inside feed() and dispatch(), so the tests read
// the probe straight after the call without waiting.
class TestSessionFrames : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The dispatcher reports into the probe, which must therefore outlive it; the tests declare
    // the probe first. The lambda holds its own copy of the folder path.
    std::unique_ptr<FrameDispatcher> make(SessionProbe &probe)
    {
        const QString folder = m_dir.path();
        return std::make_unique<FrameDispatcher>(probe.callbacks(), false, [folder] { return folder; });
    }

private slots:
    // Cuts are offsets into the stream. A header takes 5 bytes, so the "hello" frame ends at 10: a
    // cut at 3 falls in its header, 7 in its payload and 12 in the header of the next frame. The
    // value -1 stands for single bytes.
    void splitting_data()
    {
        QTest::addColumn<QList<int>>("cuts");
        QTest::newRow("one read") << QList<int>{};
        QTest::newRow("header split 3 + rest") << QList<int>{3};
        QTest::newRow("split inside payload") << QList<int>{7, 12};
        QTest::newRow("split at frame boundary") << QList<int>{10};
        QTest::newRow("byte by byte") << QList<int>{-1};
    }

    void splitting()
    {
        QFETCH(QList<int>, cuts);
        // The heartbeat carries a payload that has to be consumed without an event, and a text
        // follows the goodbye because the dispatcher does not stop there.
        const QByteArray stream = testFrame(Frames::text, "hello") + testFrame(Frames::text, "")
            + testFrame(Frames::heartbeat, "ignored payload") + testFrame(Frames::peerBye, "gone")
            + testFrame(Frames::text, "last");
        SessionProbe probe;
        auto d = make(probe);
        if (cuts == QList<int>{-1}) {
            for (char c : stream)
                QCOMPARE(d->feed(QByteArrayView(&c, 1)), FrameDispatcher::Status::ok);
        } else {
            int from = 0;
            // The end of the stream serves as the last cut, so an empty list means one read of
            // everything.
            cuts.append(int(stream.size()));
            for (int cut : cuts) {
                QCOMPARE(d->feed(QByteArrayView(stream).sliced(from, cut - from)), FrameDispatcher::Status::ok);
                from = cut;
            }
        }
        // The empty text frame is dispatched with an empty payload.
        QCOMPARE(kinds(probe), (QStringList{"text:hello", "text", "peerBye:gone", "text:last"}));
        QCOMPARE(d->bufferedBytes(), 0);
    }

    // Text that is not valid UTF-8 is dropped without an event. A goodbye is never dropped: if it
    // is empty or undecodable it is reported with a standard sentence, as the peer leaving matters
    // more than its words.
    void textAndByeDecoding()
    {
        SessionProbe probe;
        auto d = make(probe);
        d->dispatch(Frames::text, "caf\xc3\xa9");
        d->dispatch(Frames::text, "bad \xff utf-8");
        d->dispatch(Frames::text, "\xed\xa0\x80"); // an encoded surrogate is not UTF-8
        d->dispatch(Frames::peerBye, "");
        d->dispatch(Frames::peerBye, "\xc3");
        QCOMPARE(kinds(probe), (QStringList{"text:café", "peerBye:The other device left",
                                            "peerBye:The other device left"}));
    }

    // Accepted are a first length of up to 512 and a name of 1 to 256 bytes. The rows sit on both
    // sides of each limit, and bytes after the name do no harm.
    void peerHelloBounds_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ordinary") << peerHello(10, 5) << true;
        QTest::newRow("L1 512, L2 256") << peerHello(512, 256) << true;
        QTest::newRow("trailing bytes ignored") << peerHello(0, 3) + "tail" << true;
        QTest::newRow("L1 513") << peerHello(513, 5) << false;
        QTest::newRow("L2 0") << peerHello(0, 0) << false;
        QTest::newRow("L2 257") << peerHello(0, 257) << false;
        QTest::newRow("name shorter than L2") << peerHello(4, 10, 9) << false;
        // The first 8 bytes are the length and its 4 filler bytes, so the payload ends just where
        // the second length should begin.
        QTest::newRow("no L2") << peerHello(4, 1).left(8) << false;
        QTest::newRow("under 4 bytes") << QByteArray("\0\0\0", 3) << false;
        // In 32-bit arithmetic 4 + 0xffffffff wraps round to 3, which would look like a valid
        // offset. The size is passed explicitly because the zero bytes would otherwise end the
        // string.
        QTest::newRow("L1 huge") << QByteArray("\xff\xff\xff\xff\0\0\0\1n", 9) << false;
        QTest::newRow("invalid UTF-8 name") << Frames::encodePeerHello("", "\xc3\x28") << false;
    }

    void peerHelloBounds()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, accepted);
        SessionProbe probe;
        auto d = make(probe);
        d->dispatch(Frames::peerHello, payload);
        QCOMPARE(probe.count("peerHello"), accepted ? 1 : 0);
    }

    void unknownTypesAreLoggedAndSkipped()
    {
        SessionProbe probe;
        auto d = make(probe);
        // The type is logged in hex without a leading zero, so 0x05 appears as 0x5. The test fails
        // if either of these two messages is missing.
        QTest::ignoreMessage(QtCriticalMsg, "Unknown frame type 0x5");
        QTest::ignoreMessage(QtCriticalMsg, "Unknown frame type 0x66");
        QTest::failOnWarning(QRegularExpression("Unknown frame type 0x41"));
        d->feed(testFrame(0x05, "x") + testFrame(Frames::text, "a") + testFrame(0x66, "") + testFrame(0x41, "y")
                + testFrame(Frames::text, "b"));
        // Unknown frames are stepped over by their length; if one were not, the text behind it
        // would be read from the wrong place.
        QCOMPARE(kinds(probe), (QStringList{"text:a", "text:b"}));
    }

    void undecodableRecordsAreDropped()
    {
        SessionProbe probe;
        auto d = make(probe);
        const RoomText text{1, "R", "M", "S", "N", "hi", 1};
        QByteArray stream;
        // Each record type gets an empty payload, an array in place of an object, and an object
        // with unsuitable field types: 30 frames without a single event.
        for (quint8 type : {quint8(0x60), quint8(0x61), quint8(0x62), quint8(0x63), quint8(0x64), quint8(0x65),
                            quint8(0x50), quint8(0x51), quint8(0x52), quint8(0x53)}) {
            stream += testFrame(type, "");
            stream += testFrame(type, "[1]");
            stream += testFrame(type, R"({"v":"1","proto":"x","sessionId":5})");
        }
        // A good record at the end shows that the failures neither stopped the dispatcher nor
        // shifted its position. Bad content is no stream error, so feed() still returns ok.
        stream += testFrame(Frames::roomText, jsonData(text));
        QCOMPARE(d->feed(stream), FrameDispatcher::Status::ok);
        QCOMPARE(kinds(probe), QStringList{"roomText"});
        QCOMPARE(probe.last("roomText")->as<RoomText>(), text);
    }

    void recordsReachTheirCallbacks()
    {
        SessionProbe probe;
        auto d = make(probe);
        // Several of these payloads leave fields out or set them to null, and they still have to
        // decode and reach their callback.
        d->feed(testFrame(0x50, R"({"proto":3})") + testFrame(0x51, R"({"accepted":null})")
                + testFrame(0x52, "{}") + testFrame(0x53, R"({"reason":"r"})")
                + testFrame(0x60, jsonData(RoomHello{1, "R", "P", "D", "macos", true, QString("c")}))
                + testFrame(0x61, jsonData(RoomRoster{1, "R", {}}))
                + testFrame(0x63, jsonData(RoomFileMeta{1, "R", "F", "S", "N", "n", 1}))
                + testFrame(0x64, jsonData(RoomBye{1, "R", "P", "D", false, {}}))
                + testFrame(0x65, jsonData(RoomAuth{1, "R", "p"})) + testFrame(0x40, Frames::encodePeerHello("k", "Ann")));
        QCOMPARE(kinds(probe), (QStringList{"xpHello", "xpAck", "xpComplete", "xpCancel", "roomHello", "roomRoster",
                                            "roomFileMeta", "roomBye", "roomAuth", "peerHello:Ann"}));
        // The payload names only proto, with 3, and minProto must read 3 as well.
        QCOMPARE(probe.last("xpHello")->as<XPlatHello>().minProto, 3);
        QCOMPARE(probe.last("xpCancel")->as<XPlatCancel>().reason, QString("r"));
        QCOMPARE(probe.last("roomHello")->as<RoomHello>().challenge, QString("c"));
    }

    void oversizedLengthStopsWithoutBuffering_data()
    {
        QTest::addColumn<int>("firstPart");
        QTest::newRow("header in one read") << 5;
        QTest::newRow("header split") << 2;
    }

    void oversizedLengthStopsWithoutBuffering()
    {
        QFETCH(int, firstPart);
        SessionProbe probe;
        auto d = make(probe);
        const QByteArray header = Frames::header(Frames::text, Frames::maxPayload + 1);
        const QByteArray stream = testFrame(Frames::text, "before") + header;
        // The "before" frame takes 11 bytes and the bare header 5, 16 in all. A firstPart of 5
        // cuts at 16, so one read holds everything; 2 cuts at 13, inside the header, and the first
        // read must still return ok.
        const qsizetype cut = stream.size() - 5 + firstPart;
        auto status = d->feed(QByteArrayView(stream).first(cut));
        if (cut < stream.size()) {
            QCOMPARE(status, FrameDispatcher::Status::ok);
            status = d->feed(QByteArrayView(stream).sliced(cut));
        }
        // No payload byte was ever sent, so the refusal comes from the length alone, as soon as
        // the header is complete.
        QCOMPARE(status, FrameDispatcher::Status::frameTooLarge);
        QCOMPARE(d->rejectedLength(), Frames::maxPayload + 1);
        QCOMPARE(d->bufferedBytes(), 0);
        // Nothing after it is taken as a frame.
        QCOMPARE(d->feed(testFrame(Frames::text, "after")), FrameDispatcher::Status::frameTooLarge);
        QCOMPARE(kinds(probe), QStringList{"text:before"});
    }

    // Together with the test above this fixes the limit as inclusive: maxPayload bytes pass, one
    // more is refused.
    void largestFrameIsAccepted()
    {
        SessionProbe probe;
        auto d = make(probe);
        const QByteArray payload(qsizetype(Frames::maxPayload), 'a');
        const QByteArray frame = testFrame(Frames::text, payload);
        // The first read holds the header and 95 bytes of payload, so the frame has to be buffered
        // and completed by the second.
        QCOMPARE(d->feed(QByteArrayView(frame).first(100)), FrameDispatcher::Status::ok);
        QCOMPARE(d->feed(QByteArrayView(frame).sliced(100)), FrameDispatcher::Status::ok);
        QCOMPARE(probe.last("text")->text.size(), payload.size());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it, or linking fails.
QTEST_GUILESS_MAIN(TestSessionFrames)
#include "tst_session_frames.moc"
