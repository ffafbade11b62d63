/*
 * Pins the JSON form of the room and cross-platform records: what the decoders accept, what the
 * encoders write, and which limits hold. Most of the refusals run through one table, where decodes
 * picks the decoder by a kind name and reports whether it returned a record. The other tests check
 * values, covering round trips, exact bytes, defaults, size and nesting bounds, identity
 * comparison, the cleaning of names, the authentication proof and the stored participant id. The
 * last test works on the real settings key and so removes it first.
 */
#include "room/CrossPlatformPayloads.h"
#include "room/Frames.h"
#include "room/NameCleaning.h"
#include "room/RoomRecords.h"

#include <QSettings>
#include <QtTest>

namespace {

// Reduces a decoder's answer to accepted or refused, since the records have different types and
// one table row can hold only a bool. An unknown kind aborts the run instead of returning false,
// as a misspelled kind would otherwise pass in every row that expects a refusal.
bool decodes(const QString &kind, const QByteArray &payload)
{
    if (kind == "hello") return decodeRoomHello(payload).has_value();
    if (kind == "roster") return decodeRoomRoster(payload).has_value();
    if (kind == "text") return decodeRoomText(payload).has_value();
    if (kind == "meta") return decodeRoomFileMeta(payload).has_value();
    if (kind == "bye") return decodeRoomBye(payload).has_value();
    if (kind == "auth") return decodeRoomAuth(payload).has_value();
    if (kind == "xpHello") return decodeXPlatHello(payload).has_value();
    if (kind == "xpAck") return decodeXPlatAck(payload).has_value();
    if (kind == "xpComplete") return decodeXPlatComplete(payload).has_value();
    if (kind == "xpCancel") return decodeXPlatCancel(payload).has_value();
    if (kind == "fileEnd") return decodeXPlatFileEnd(payload).has_value();
    qFatal("unknown kind");
}

// A complete hello without the optional challenge. It is accepted by itself and refused when
// wrapped in an array, which shows that the wrapping alone causes the refusal.
const QByteArray helloJson =
    R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","platform":"macos","isHost":true})";
const QByteArray participantJson = R"({"id":"a","name":"A","platform":"android","isHost":false,"joinedAtMillis":5})";

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void decodeCases_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("hello complete") << "hello" << helloJson << true;
        // Three tolerances in one row: a version other than 1, an unknown member holding an array,
        // and an empty roomId, which counts as present.
        QTest::newRow("hello v 2 and unknown keys") << "hello"
            << QByteArray(R"({"v":2,"x":[1],"roomId":"","participantId":"P","displayName":"D","platform":"ios","isHost":false})")
            << true;
        // The challenge is optional, and null counts as leaving it out. A required member gets no
        // such leniency, as the roomId null row shows.
        QTest::newRow("hello challenge null") << "hello"
            << QByteArray(R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","platform":"p","isHost":true,"challenge":null})")
            << true;
        QTest::newRow("hello challenge number") << "hello"
            << QByteArray(R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","platform":"p","isHost":true,"challenge":3})")
            << false;
        QTest::newRow("hello missing platform") << "hello"
            << QByteArray(R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","isHost":true})") << false;
        // A number does not stand in for a bool, so 1 is refused where true is needed.
        QTest::newRow("hello isHost 1") << "hello"
            << QByteArray(R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","platform":"p","isHost":1})") << false;
        QTest::newRow("hello roomId null") << "hello"
            << QByteArray(R"({"v":1,"roomId":null,"participantId":"P","displayName":"D","platform":"p","isHost":true})") << false;
        // A fraction is refused rather than rounded or cut to 5.
        QTest::newRow("hello v 5.5") << "hello"
            << QByteArray(R"({"v":5.5,"roomId":"R","participantId":"P","displayName":"D","platform":"p","isHost":true})") << false;
        QTest::newRow("hello v string") << "hello"
            << QByteArray(R"({"v":"1","roomId":"R","participantId":"P","displayName":"D","platform":"p","isHost":true})") << false;
        QTest::newRow("top-level array") << "hello" << QByteArray("[" + helloJson + "]") << false;
        QTest::newRow("empty payload") << "hello" << QByteArray() << false;
        QTest::newRow("not json") << "auth" << QByteArray("{v:1}") << false;
        // The byte 0xFF occurs in no valid UTF-8. The payload must be refused as a whole, not
        // accepted with a replacement character in the roomId.
        QTest::newRow("invalid utf-8 in string") << "auth" << QByteArray("{\"v\":1,\"roomId\":\"\xff\",\"proof\":\"p\"}") << false;

        QTest::newRow("roster empty list") << "roster" << QByteArray(R"({"v":1,"roomId":"R","participants":[]})") << true;
        QTest::newRow("roster one") << "roster" << QByteArray(R"({"v":1,"roomId":"R","participants":[)" + participantJson + "]}") << true;
        // The first participant is complete and the second lacks one member. One bad entry refuses
        // the whole roster; it is not skipped.
        QTest::newRow("roster participant without joinedAtMillis") << "roster"
            << QByteArray(R"({"v":1,"roomId":"R","participants":[)" + participantJson
                          + R"(,{"id":"b","name":"B","platform":"p","isHost":false}]})")
            << false;
        QTest::newRow("roster joinedAtMillis 5.5") << "roster"
            << QByteArray(R"({"v":1,"roomId":"R","participants":[{"id":"b","name":"B","platform":"p","isHost":false,"joinedAtMillis":5.5}]})")
            << false;
        QTest::newRow("roster element not object") << "roster" << QByteArray(R"({"v":1,"roomId":"R","participants":[1]})") << false;
        QTest::newRow("roster participants object") << "roster" << QByteArray(R"({"v":1,"roomId":"R","participants":{}})") << false;

        QTest::newRow("text complete") << "text"
            << QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"hi","sentAtMillis":1700000000000})")
            << true;
        // An exponent is fine as long as the value is whole: 1e3 is 1000.
        QTest::newRow("text sentAtMillis 1e3") << "text"
            << QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"hi","sentAtMillis":1e3})")
            << true;
        QTest::newRow("text sentAtMillis 1e30") << "text"
            << QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"hi","sentAtMillis":1e30})")
            << false;
        // This is one more than the largest signed 64-bit value, 9223372036854775807, which
        // roomRecordsRoundTrip expects to survive. As doubles the two are equal, so a range check
        // made after converting to double could not accept one and refuse the other.
        QTest::newRow("text sentAtMillis 2^63") << "text"
            << QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"hi","sentAtMillis":9223372036854775808})")
            << false;
        QTest::newRow("text text missing") << "text"
            << QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","sentAtMillis":1})") << false;

        QTest::newRow("meta complete") << "meta"
            << QByteArray(R"({"v":1,"roomId":"R","fileId":"F","senderId":"S","senderName":"N","name":"a.txt","size":3})") << true;
        QTest::newRow("meta size string") << "meta"
            << QByteArray(R"({"v":1,"roomId":"R","fileId":"F","senderId":"S","senderName":"N","name":"a.txt","size":"3"})") << false;

        // The reason may be left out, but closingRoom may not be null, so the receiver learns from
        // the record itself whether the room closes.
        QTest::newRow("bye without reason") << "bye"
            << QByteArray(R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","closingRoom":false})") << true;
        QTest::newRow("bye closingRoom null") << "bye"
            << QByteArray(R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","closingRoom":null})") << false;

        // An escaped surrogate must come as a pair.
        QTest::newRow("text lone high surrogate") << "text"
            << QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"a\ud800b","sentAtMillis":1})")
            << false;
        // The bad escape sits in the key of an unknown member. Ignored members still have to be
        // well formed, so skipping them by name is not enough.
        QTest::newRow("text lone low surrogate in a key") << "text"
            << QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"t","sentAtMillis":1,"\udc00":1})")
            << false;
        QTest::newRow("roster lone surrogate in a name") << "roster"
            << QByteArray(R"({"v":1,"roomId":"R","participants":[{"id":"b","name":"\udbff","platform":"p","isHost":false,"joinedAtMillis":5}]})")
            << false;
        // The pair d83d, de00 is the emoji U+1F600. The escaped slash is there too, as it is a
        // form the encoder itself writes.
        QTest::newRow("text escaped pair") << "text"
            << QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"\ud83d\ude00 \/","sentAtMillis":1})")
            << true;

        // Strings as standard JSON has them: no raw control characters, only its own escapes.
        const auto textWith = [](const QByteArray &inside) {
            // Puts the given bytes between the quotes unchanged, so the caller decides what
            // reaches the decoder: a raw literal such as R"(\n)" sends a backslash and a letter,
            // while "\n" sends a real line feed.
            const QByteArray before = R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":)";
            return before + '"' + inside + '"' + R"(,"sentAtMillis":1})";
        };
        QTest::newRow("text every escape") << "text" << textWith(R"(\"\\\/\b\f\n\r\t\u0041\u00e9)") << true;
        // JSON forbids raw characters below U+0020. DEL is U+007F and lies outside that range, so
        // it is allowed.
        QTest::newRow("text raw DEL") << "text" << textWith("\x7f") << true;
        // Built with a count because a NUL in a plain literal would end the text there and leave
        // nothing to test.
        QTest::newRow("text raw NUL") << "text" << textWith(QByteArray(1, '\0')) << false;
        QTest::newRow("text raw LF") << "text" << textWith("\n") << false;
        QTest::newRow("text raw TAB") << "text" << textWith("\t") << false;
        QTest::newRow("text raw ESC") << "text" << textWith("\x1b[2J") << false;
        // The raw literal keeps the backslash, so the decoder sees the C-style escape itself and
        // not the letter A.
        QTest::newRow("text escape \\x41") << "text" << textWith(R"(\x41)") << false;
        QTest::newRow("text escape \\'") << "text" << textWith(R"(\')") << false;
        QTest::newRow("text escape \\q") << "text" << textWith(R"(\q)") << false;
        QTest::newRow("text escape \\u short") << "text" << textWith(R"(\u12)") << false;
        // Between members JSON allows space, tab, line feed and carriage return as whitespace; ESC
        // is none of them.
        QTest::newRow("raw ESC between members") << "auth" << QByteArray("{\"v\":1,\x1b\"roomId\":\"R\",\"proof\":\"p\"}")
                                                 << false;
        // An ordinary literal, so \t is a real tab byte inside the name. The check must reach
        // strings nested in lists as well as those at the top.
        QTest::newRow("roster raw TAB in a name") << "roster"
            << QByteArray("{\"v\":1,\"roomId\":\"R\",\"participants\":[{\"id\":\"b\",\"name\":\"B\tC\","
                          "\"platform\":\"p\",\"isHost\":false,\"joinedAtMillis\":5}]}")
            << false;
        // The literal is split so that \x1b becomes a real ESC byte; inside the raw parts it would
        // stay four visible characters.
        QTest::newRow("hello raw ESC in a key") << "hello"
            << QByteArray(R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","platform":"p","isHost":true,")"
                          "\x1b" R"(":1})")
            << false;

        QTest::newRow("auth complete") << "auth" << QByteArray(R"({"v":1,"roomId":"R","proof":"x"})") << true;
        QTest::newRow("auth proof missing") << "auth" << QByteArray(R"({"v":1,"roomId":"R"})") << false;

        // Cross-platform payloads: absent or null take defaults, a wrong type rejects.
        QTest::newRow("xpHello empty object") << "xpHello" << QByteArray("{}") << true;
        QTest::newRow("xpHello proto string") << "xpHello" << QByteArray(R"({"proto":"3"})") << false;
        // Null gives the default, which crossPlatformDefaults shows to be false, so a null answer
        // is read as a refusal by the peer and not as a broken payload.
        QTest::newRow("xpAck accepted null") << "xpAck" << QByteArray(R"({"accepted":null})") << true;
        QTest::newRow("xpAck accepted 1") << "xpAck" << QByteArray(R"({"accepted":1})") << false;
        QTest::newRow("xpComplete fileCount 1.5") << "xpComplete" << QByteArray(R"({"fileCount":1.5})") << false;
        QTest::newRow("xpCancel unknown keys") << "xpCancel" << QByteArray(R"({"zzz":{}})") << true;
        QTest::newRow("xpCancel top-level string") << "xpCancel" << QByteArray(R"("x")") << false;
        QTest::newRow("xpCancel raw LF in reason") << "xpCancel" << QByteArray("{\"reason\":\"a\nb\"}") << false;
        QTest::newRow("fileEnd sha256 number") << "fileEnd" << QByteArray(R"({"sha256":5})") << false;
        QTest::newRow("fileEnd sha256 null") << "fileEnd" << QByteArray(R"({"sha256":null})") << true;

        // Numbers as JSON writes them, wherever they stand (an ignored member included).
        const auto textAt = [](const char *millis) {
            // Pastes the text unquoted as the value of sentAtMillis, the last member, so the
            // number is followed directly by the closing brace.
            return QByteArray(R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N","text":"t",)"
                              R"("sentAtMillis":)") + millis + "}";
        };
        QTest::newRow("number 0") << "text" << textAt("0") << true;
        // Negative zero is valid JSON and a whole number. The next two rows are whole as well:
        // 1.0e3 is 1000 and 1E+2 is 100.
        QTest::newRow("number -0") << "text" << textAt("-0") << true;
        QTest::newRow("number 1.0e3") << "text" << textAt("1.0e3") << true;
        QTest::newRow("number 1E+2") << "text" << textAt("1E+2") << true;
        // The forms break different parts of the number grammar: a missing digit before or after
        // the point, a leading zero, a bare or doubled minus, a plus sign, an exponent without
        // digits, a second point, and hex. A lenient number parser would read several of them.
        for (const char *bad : {".5", "1.", "-1.e2", "1.e2", "-.5", "01", "-", "+1", "1e", "1e+", "--1", "1.5.5", "0x10"})
            QTest::newRow(qPrintable(QStringLiteral("number %1").arg(QLatin1String(bad)))) << "text" << textAt(bad) << false;
        // The member zzz is ignored by the record, yet its number must still be valid, so the
        // check has to cover the whole payload and not just the fields that are read.
        QTest::newRow("number .5 in an ignored member") << "xpCancel" << QByteArray(R"({"zzz":[1,.5]})") << false;
        QTest::newRow("number 1. in an ignored member") << "xpCancel" << QByteArray(R"({"zzz":{"a":1.}})") << false;
        // The counterpart of the rows above: the same malformed numbers are plain text inside a
        // string, so a scan for numbers has to skip strings.
        QTest::newRow("digits inside a string") << "xpCancel" << QByteArray(R"({"reason":".5 1. -1.e2"})") << true;
    }

    void decodeCases()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, payload);
        QFETCH(bool, accepted);
        QCOMPARE(decodes(kind, payload), accepted);
    }

    // Qt's parser spends far more on a bare bracket than the bracket's byte, so structure is bounded before
    // parsing: what real records hold passes, bracket-dense or deep payloads of any size are refused.
    void structureIsBounded()
    {
        // Ends right after the key x, an unknown member, so the filler becomes a value that the
        // record ignores. A refusal can then come only from the filler's structure, as the rest is
        // a complete text.
        const QByteArray textHead = R"({"v":1,"roomId":"R","messageId":"M","senderId":"S","senderName":"N",)"
                                    R"("text":"t","sentAtMillis":1,"x":)";
        const auto textWith = [&](const QByteArray &filler) { return textHead + filler + "}"; };
        // Repeats a unit that ends in a comma, drops the last comma and wraps the result in a
        // list. For example filled("{},", 9) repeats three times and gives [{},{},{}], which is
        // valid JSON.
        const auto filled = [](const QByteArray &unit, qint64 bytes) {
            QByteArray list = unit.repeated(bytes / unit.size());
            list.chop(1);
            return "[" + list + "]";
        };

        // The largest roster a frame can carry: participants with every text empty.
        const QByteArray rosterHead = R"({"v":1,"roomId":"R","participants":[)";
        const QByteArray participant = R"({"id":"","name":"","platform":"","isHost":false,"joinedAtMillis":0},)";
        // The 2 keeps room for the closing "]}". The division rounds down to whole participants,
        // so the roster stays within the payload limit, which the next check confirms.
        QByteArray roster = participant.repeated((qint64(Frames::maxPayload) - rosterHead.size() - 2) / participant.size());
        roster.chop(1);
        roster = rosterHead + roster + "]}";
        QVERIFY(roster.size() <= qint64(Frames::maxPayload));
        const auto decoded = decodeRoomRoster(roster);
        QVERIFY(decoded);
        // One empty participant with its comma takes 68 bytes, so over 100000 of them mean more
        // than 6.8 MB of genuine records. A flat cap on the number of objects that is too low
        // would fail here.
        QVERIFY(decoded->participants.size() > 100000);

        // A little structure in an ignored member still passes; a 64 KiB hello of brackets does not.
        QVERIFY(decodeRoomText(textWith(R"({"a":[[1,2],{"b":[]}],"c":{"d":{"e":[null]}}})")));
        // The record's own object is one level, so 15 nested lists make 16 levels and pass. One
        // more list makes 17 and is refused.
        QVERIFY(decodeRoomText(textWith(QByteArray(15, '[') + QByteArray(15, ']'))));
        QVERIFY(!decodeRoomText(textWith(QByteArray(16, '[') + QByteArray(16, ']'))));
        QVERIFY(!decodeRoomText(textWith(QByteArray(2000, '[') + QByteArray(2000, ']'))));
        // Depth is not the reason for this refusal: the object, the outer list and four inner
        // lists make 6 levels. The unit holds 8 brackets in 9 bytes, about 58000 brackets in all,
        // so it is the density that must be caught.
        QVERIFY(!decodeRoomHello(R"({"v":1,"roomId":"R","participantId":"P","displayName":"D","platform":"p",)"
                                 R"("isHost":false,"x":)" + filled("[[[[]]]],", 64 * 1024 - 200) + "}"));
        QVERIFY(!decodeRoomText(textWith(filled("[[[[]]]],", qint64(Frames::maxPayload) - 200))));
        // The flattest dense filler, with just three levels. The full roster above is about as
        // large and passes, so size alone cannot be what decides.
        QVERIFY(!decodeRoomText(textWith(filled("{},", qint64(Frames::maxPayload) - 200))));
        // Brackets inside strings are text, not structure.
        QVERIFY(decodeRoomText(textWith("\"" + QByteArray(100000, '[') + "\"")));
    }

    // The text must be the bare hyphenated form in full, in either case. Braces, trailing
    // characters and missing hyphens are refused, though they hold the same digits.
    void uuidText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isUuid");
        QTest::newRow("upper") << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" << true;
        QTest::newRow("lower") << "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0" << true;
        QTest::newRow("braces") << "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}" << false;
        QTest::newRow("trailing characters") << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0xyz" << false;
        QTest::newRow("no hyphens") << "0F1E2D3C4B5A69788796A5B4C3D2E1F0" << false;
        QTest::newRow("not hex") << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG" << false;
        QTest::newRow("empty") << "" << false;
    }
    void uuidText()
    {
        QFETCH(QString, text);
        QFETCH(bool, isUuid);
        // uuidFromText reports a text it does not accept by returning a null UUID.
        QCOMPARE(!uuidFromText(text).isNull(), isUuid);
    }

    // Two ids are the same if their texts are equal, or if both are accepted UUID texts with the
    // same value. Case is therefore ignored for UUIDs but counts for other texts, as x and X show.
    void participantIdentity_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("UUID, other case") << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" << "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0" << true;
        // The braced form is not accepted as UUID text, so the pair is compared as plain text and
        // differs.
        QTest::newRow("UUID and braced form") << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" << "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}" << false;
        QTest::newRow("other UUIDs") << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" << "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1" << false;
        QTest::newRow("same text") << "x" << "x" << true;
        QTest::newRow("text, other case") << "x" << "X" << false;
        QTest::newRow("both empty") << "" << "" << true;
    }
    void participantIdentity()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(sameParticipantId(a, b), same);
        // Swapped as well, because identity must not depend on which side holds the UUID form.
        QCOMPARE(sameParticipantId(b, a), same);
    }

    void displayNames_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("kept");
        QTest::newRow("plain") << "Anna" << "Anna";
        // The line feed is removed, not turned into a space, so a name cannot start a line of its
        // own that looks like a message from the room.
        QTest::newRow("newline") << "Ben\nAnna joined the room" << "BenAnna joined the room";
        // Takes the ends of the control ranges: U+0000 to U+001F, U+007F, and U+0080 to U+009F.
        // QStringLiteral carries the embedded NUL, at which a plain C string would stop.
        QTest::newRow("C0, DEL and C1") << QStringLiteral("a\u0000b\u001Fc\u007Fd\u0080e\u009Ff") << "abcdef";
        QTest::newRow("override and embedding") << QStringLiteral("x\u202Ay\u202Bz\u202C1\u202D2\u202E3") << "xyz123";
        QTest::newRow("isolates") << QStringLiteral("\u2066a\u2067b\u2068c\u2069") << "abc";
        // These sit next to the removed ranges: U+00A0 follows U+009F, U+2029 precedes U+202A and
        // U+206A follows U+2069. A range that is one too wide would lose one of them.
        QTest::newRow("neighbours kept") << QStringLiteral("\u00A0\u2029\u206A\u200F") << QStringLiteral("\u00A0\u2029\u206A\u200F");
        // Nothing is left after the cleaning, so the fallback text given by the caller is used,
        // just as for an empty name.
        QTest::newRow("only controls") << "\r\n\t" << "A device";
        QTest::newRow("empty") << "" << "A device";
        QTest::newRow("cut to 120") << QString(130, 'n') << QString(120, 'n');
        // The line feed would be the 121st character. It goes before the counting, and the name
        // stays whole.
        QTest::newRow("controls do not count") << QString(120, 'n') + "\n" << QString(120, 'n');
        // 119 letters and an emoji (two UTF-16 units) make 120 characters; a second emoji goes.
        QTest::newRow("pair kept whole") << QString(119, 'n') + QStringLiteral("\U0001F600\U0001F600") << QString(119, 'n') + QStringLiteral("\U0001F600");
        // The letters already fill the 120 characters, so the emoji is dropped whole; half of its
        // pair must not be left at the end.
        QTest::newRow("pair never split") << QString(120, 'n') + QStringLiteral("\U0001F600") << QString(120, 'n');
    }
    void displayNames()
    {
        QFETCH(QString, sent);
        QFETCH(QString, kept);
        QCOMPARE(NameCleaning::displayName(sent, QStringLiteral("A device")), kept);
    }

    // A participant id over 128 characters counts as absent; a platform is cut to 64 characters.
    void helloIdAndPlatform_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("keptId");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("keptPlatform");
        const QString emoji = QStringLiteral("\U0001F600");
        QTest::newRow("usual") << "AAAAAAAA-0000-0000-0000-000000000001" << "AAAAAAAA-0000-0000-0000-000000000001"
                               << "android" << "android";
        QTest::newRow("at the limits") << QString(128, 'i') << QString(128, 'i') << QString(64, 'p') << QString(64, 'p');
        // The two limits act differently. A cut id could become equal to another participant's id,
        // so 129 characters give an empty id, while a platform of 65 characters just loses its
        // last one.
        QTest::newRow("one over") << QString(129, 'i') << "" << QString(65, 'p') << QString(64, 'p');
        QTest::newRow("8 MiB") << QString(8 * 1024 * 1024, 'i') << "" << QString(8 * 1024 * 1024, 'p') << QString(64, 'p');
        // Characters, not UTF-16 units: 128 emoji are a valid id; a pair is never split.
        QTest::newRow("pairs") << emoji.repeated(128) << emoji.repeated(128) << QString(63, 'p') + emoji + emoji
                               << QString(63, 'p') + emoji;
    }
    void helloIdAndPlatform()
    {
        QFETCH(QString, id);
        QFETCH(QString, keptId);
        QFETCH(QString, platform);
        QFETCH(QString, keptPlatform);
        QCOMPARE(NameCleaning::participantId(id), keptId);
        QCOMPARE(NameCleaning::platform(platform), keptPlatform);
    }

    // Encodes each room record and decodes it again, with values that strain the form: quotes,
    // slashes, non-ASCII text, missing optional members and large numbers. Equality covers the
    // whole record, so a member lost on either side shows up.
    void roomRecordsRoundTrip()
    {
        const RoomHello hello{1, "R/1", "P", "Zoë's \"Mac\"", "macos", true, QString("c/h")};
        QCOMPARE(decodeRoomHello(jsonData(hello)), hello);
        const RoomHello noChallenge{1, "R", "P", "D", "macos", false, std::nullopt};
        // A missing optional is left out of the JSON rather than written as null, although the
        // decoder would take both.
        QVERIFY(!jsonData(noChallenge).contains("challenge"));
        QCOMPARE(decodeRoomHello(jsonData(noChallenge)), noChallenge);

        // The line feed in the name and the negative time come back unchanged: encoding and
        // decoding do not clean values, so display names still need NameCleaning.
        const RoomRoster roster{1, "R", {{"a", "A", "macos", true, 1}, {"b", "B\n", "android", false, -7}}};
        QCOMPARE(decodeRoomRoster(jsonData(roster)), roster);
        const RoomRoster empty{1, "R", {}};
        // An empty list is still written, since leaving out participants would drop a member of
        // the record instead of saying that nobody is there.
        QVERIFY(jsonData(empty).contains(R"("participants":[])"));
        QCOMPARE(decodeRoomRoster(jsonData(empty)), empty);

        // The largest signed 64-bit value. If either direction went through a double it would
        // become 2^63, which no longer fits and is refused by the decoder.
        const RoomText text{1, "R", "M", "S", "N", "tab\tand \u00e9 and \U0001F600", 9223372036854775807LL};
        QCOMPARE(decodeRoomText(jsonData(text)), text);
        // 2^40 does not fit in 32 bits, so a size narrowed to an int on the way would come back
        // wrong.
        const RoomFileMeta meta{1, "R", "F", "S", "N", "a/b.txt", 1LL << 40};
        QCOMPARE(decodeRoomFileMeta(jsonData(meta)), meta);
        const RoomBye bye{1, "R", "P", "D", true, QString("bye now")};
        QCOMPARE(decodeRoomBye(jsonData(bye)), bye);
        const RoomBye byeNoReason{1, "R", "P", "D", false, std::nullopt};
        QVERIFY(!jsonData(byeNoReason).contains("reason"));
        QCOMPARE(decodeRoomBye(jsonData(byeNoReason)), byeNoReason);
        const RoomAuth auth{1, "R", "vHTBOAEe7SXkRLfaJoc9t/279Slyyzrs/hBlOzCI4Ds="};
        QCOMPARE(decodeRoomAuth(jsonData(auth)), auth);
    }

    void jsonForm()
    {
        // Compact, "/" escaped, non-ASCII as UTF-8, control characters escaped.
        const RoomAuth auth{1, "a/b", "é\x01"};
        // Compared byte by byte, so spacing, member order and the choice of escapes are fixed here
        // too. The é must appear as its two UTF-8 bytes, while U+0001 must be escaped.
        QCOMPARE(jsonData(auth), QByteArray("{\"v\":1,\"roomId\":\"a\\/b\",\"proof\":\"\xc3\xa9\\u0001\"}"));
        const RoomParticipant p{"i", "n", "p", false, 3};
        QCOMPARE(jsonData(RoomRoster{1, "R", {p}}),
                 QByteArray(R"({"v":1,"roomId":"R","participants":[{"id":"i","name":"n","platform":"p","isHost":false,"joinedAtMillis":3}]})"));
    }

    // A text of as many characters as the composer sends, of the characters that take the most room, goes
    // out in both forms within a frame, with ids and a name as long as they come.
    void longestTextFitsAFrame_data()
    {
        QTest::addColumn<QString>("character");
        QTest::newRow("control, escaped") << QStringLiteral("\u0001");
        QTest::newRow("quote, escaped") << QStringLiteral("\"");
        QTest::newRow("emoji, four bytes") << QString::fromUtf8("\U0001F600");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800));
    }
    void longestTextFitsAFrame()
    {
        QFETCH(QString, character);
        const QString id = QStringLiteral("6B29FC40-CA47-1067-B31D-00DD010662DA");
        // Four UTF-8 bytes for each allowed character, so the name adds as much as a cleaned name
        // can.
        const QString name = QString::fromUtf8("\U0001F600").repeated(NameCleaning::maxDisplayNameLength);
        const RoomText record{1, id, id, id, name, character.repeated(RoomText::maxTextLength), 1LL << 50};
        const QByteArray room = jsonData(record);
        QVERIFY2(room.size() <= qint64(Frames::maxPayload), QByteArray::number(room.size()));
        // The second form is the bare text as UTF-8, without JSON around it, so escaping does not
        // count but the four-byte emoji does.
        QVERIFY(record.text.toUtf8().size() <= qint64(Frames::maxPayload));
    }

    // Covers the lenient side of the cross-platform records: an absent or null member takes a
    // default, and minProto takes the value of proto when it has none of its own. Full records
    // must still come back unchanged, so a default may not replace a value that was sent.
    void crossPlatformDefaults()
    {
        const auto hello = decodeXPlatHello("{}");
        QVERIFY(hello);
        QCOMPARE(*hello, XPlatHello{});
        QCOMPARE(hello->minProto, -1);
        QCOMPARE(hello->platform, QString("UNKNOWN"));
        QCOMPARE(decodeXPlatHello(R"({"proto":3})")->minProto, 3);
        // Null behaves like an absent minProto and gives 3, the value of proto. The next line
        // shows that a value that was sent, 2, is kept.
        QCOMPARE(decodeXPlatHello(R"({"proto":3,"minProto":null})")->minProto, 3);
        QCOMPARE(decodeXPlatHello(R"({"proto":3,"minProto":2})")->minProto, 2);
        QCOMPARE(decodeXPlatAck(R"({"accepted":null,"reason":"r"})")->accepted, false);
        QCOMPARE(decodeXPlatAck(R"({"accepted":true})")->accepted, true);

        const XPlatHello full{3, 1, "android", "d", "n", "s", "t", 2, 10, "1.0"};
        QCOMPARE(decodeXPlatHello(jsonData(full)), full);
        const XPlatAck ack{1, true, "ok", "ios", "d", "n", "s"};
        QCOMPARE(decodeXPlatAck(jsonData(ack)), ack);
        const XPlatComplete complete{"s", 2, 30};
        QCOMPARE(decodeXPlatComplete(jsonData(complete)), complete);
        const XPlatCancel cancel{"s", "why"};
        QCOMPARE(decodeXPlatCancel(jsonData(cancel)), cancel);

        // Without a digest the object is empty, and decoding it gives no digest rather than an
        // empty one, so a receiver can tell that none was sent.
        QCOMPARE(jsonData(XPlatFileEnd{}), QByteArray("{}"));
        // As long as a SHA-256 digest in hex: 32 bytes at two digits each.
        const QString digest(64, QLatin1Char('a'));
        QCOMPARE(jsonData(XPlatFileEnd{digest}), QByteArray("{\"sha256\":\"" + digest.toLatin1() + "\"}"));
        QCOMPARE(decodeXPlatFileEnd("{}")->sha256, std::nullopt);
        QCOMPARE(decodeXPlatFileEnd(jsonData(XPlatFileEnd{digest}))->sha256, digest);
    }

    void proofVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("roomId");
        QTest::addColumn<QString>("challenge");
        QTest::addColumn<QString>("proof");
        const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        // Computed with an independent HMAC-SHA256 implementation.
        QTest::newRow("room and challenge") << key << "ROOM-1" << "abc" << "vHTBOAEe7SXkRLfaJoc9t/279Slyyzrs/hBlOzCI4Ds=";
        QTest::newRow("both empty") << key << "" << "" << "aLvacAY0F33qNBbe9atmc+qZusGpBJe8aoAzKjjrCbg=";
        QTest::newRow("empty key") << QByteArray() << "r" << "c" << "AGuOx93/5K4K+DBalhj0q+1eU+efqyue/mAPsc9FMNU=";
    }

    // Compares the proof with the fixed vector, then changes one bit of the key and expects
    // another proof, so a function that ignored the key would fail.
    void proofVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, roomId);
        QFETCH(QString, challenge);
        QFETCH(QString, proof);
        QCOMPARE(roomAuthProof(key, roomId, challenge), proof);
        // An empty key has no byte to change, so it first gets one; without this the next line
        // would index past the end.
        QByteArray changed = key.isEmpty() ? QByteArray(1, '\0') : key;
        // Flips the lowest bit of the first byte, for example 0x00 to 0x01, the smallest change a
        // key can have.
        changed[0] = char(changed[0] ^ 1);
        QVERIFY(roomAuthProof(changed, roomId, challenge) != proof);
    }

    void participantIdPersists()
    {
        QSettings settings;
        // Without the stored value the next call has to create an id, whatever earlier runs left
        // in the settings.
        settings.remove("room.participant.id");
        const QString id = localParticipantId();
        // Capital hex digits with hyphens and no braces, the bare form that uuidFromText accepts.
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch());
        // Read through a fresh QSettings object to show that the id was stored and not just
        // returned. The next call must then give the same id instead of a new one.
        QCOMPARE(QSettings().value("room.participant.id").toString(), id);
        QCOMPARE(localParticipantId(), id);

        // A stored empty value differs from a missing key: it is returned as it is and no new id
        // replaces it. Code that tested for an empty string instead of a missing key would fail
        // here.
        settings.setValue("room.participant.id", QString());
        QCOMPARE(localParticipantId(), QString());
        QCOMPARE(QSettings().value("room.participant.id").toString(), QString());
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
