/*
 * Checks the JSON form of AuthRequest, OfferPayload and SecureInvite in both directions. The
 * strict decoding rows take a valid text, change one field with edit() and pass it to decodes(),
 * which picks the record type by name and reports only whether decoding succeeded. The remaining
 * tests compare encoded text with the constants byte for byte and send awkward values through
 * toJson and fromJson.
 */
#include "directlink/LinkRecords.h"

#include <QtTest>

using namespace directlink;

namespace {
// These constants are compact and list their keys in the order toJson writes them;
// encodingKeepsTheKeyOrder compares them byte for byte, so spaces or moved keys would break it.
const QByteArray authJson =
    R"({"v":1,"sessionId":"S1","host":"192.168.2.1","port":7000,"exp":1700000000,"tok":"t0k","deviceName":"Pixel"})";
const QByteArray offerJson =
    R"({"sessionId":"S1","senderName":"Ana","senderDeviceId":"D9","fileCount":3,"totalBytes":4096,"messageCount":0,"contactCount":1})";
const QByteArray inviteJson =
    R"({"ssid":"Room","password":"pw","host":"10.0.0.2","port":65535,"sessionId":"S1","v":1,"exp":5,"tok":"t"})";

// Replaces (or with an empty value removes) one key of a record's JSON text.
QByteArray edit(const QByteArray &json, const QString &key, const QByteArray &value)
{
    QByteArray out = json;
    // A value is either a quoted string without inner quotes or a run up to the next comma or
    // closing brace. For "port" in authJson this matches "port":7000. Escaped quotes and nested
    // lists with commas are outside what the pattern handles.
    const QRegularExpression field(QStringLiteral("\"%1\":(\"[^\"]*\"|[^,}]*)").arg(key));
    const QRegularExpressionMatch match = field.match(QString::fromUtf8(out));
    // The key must already be in the text; edit changes fields and cannot add one by itself.
    Q_ASSERT(match.hasMatch());
    // Removal swaps the field for a dummy one, which keeps the commas valid wherever the key
    // stood. Since extra keys are accepted, a failed decode then comes from the missing key alone.
    const QByteArray replacement = value.isEmpty() ? QByteArray("\"unused\":0") : '"' + key.toUtf8() + "\":" + value;
    out.replace(match.captured(0).toUtf8(), replacement);
    return out;
}

bool decodes(const QString &record, const QByteArray &json)
{
    if (record == QLatin1String("auth"))
        return AuthRequest::fromJson(json).has_value();
    if (record == QLatin1String("offer"))
        return OfferPayload::fromJson(json).has_value();
    // Any name other than "auth" or "offer" ends up here, so a misspelled record name in a row
    // would be decoded as an invite.
    return SecureInvite::fromJson(json).has_value();
}
} // namespace

class TestLinkRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void strictDecoding_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");

        QTest::newRow("auth valid") << "auth" << authJson << true;
        QTest::newRow("auth without deviceName") << "auth" << edit(authJson, "deviceName", {}) << false;
        // Ports must fit 0 to 65535. The rows try -1 and 65536 just outside that range, and 0 as
        // the accepted lower end.
        QTest::newRow("auth port -1") << "auth" << edit(authJson, "port", "-1") << false;
        QTest::newRow("auth port 65536") << "auth" << edit(authJson, "port", "65536") << false;
        QTest::newRow("auth port 0") << "auth" << edit(authJson, "port", "0") << true;
        QTest::newRow("auth port as text") << "auth" << edit(authJson, "port", "\"7000\"") << false;
        QTest::newRow("auth port 1.5") << "auth" << edit(authJson, "port", "1.5") << false;
        QTest::newRow("auth null tok") << "auth" << edit(authJson, "tok", "null") << false;
        QTest::newRow("auth tok as number") << "auth" << edit(authJson, "tok", "12") << false;
        QTest::newRow("auth v as bool") << "auth" << edit(authJson, "v", "true") << false;
        QTest::newRow("auth v fractional") << "auth" << edit(authJson, "v", "2.5") << false;
        // What counts is the numeric value, not the spelling: 2.0 is a whole number and passes,
        // 2.5 does not.
        QTest::newRow("auth v integral float") << "auth" << edit(authJson, "v", "2.0") << true;
        // 1e19 is a whole number but exceeds the 64-bit maximum of 9223372036854775807, so it must
        // be refused rather than wrapped or clamped.
        QTest::newRow("auth exp beyond 64 bits") << "auth" << edit(authJson, "exp", "1e19") << false;
        // The replacement carries a second field along, giving "v":1,"extra":[1], which shows that
        // unknown keys are ignored.
        QTest::newRow("auth extra key") << "auth" << edit(authJson, "v", "1,\"extra\":[1]") << true;
        QTest::newRow("top level array") << "auth" << QByteArray("[" + authJson + "]") << false;
        QTest::newRow("not JSON") << "auth" << QByteArray("{\"v\":") << false;
        QTest::newRow("offer valid") << "offer" << offerJson << true;
        QTest::newRow("offer extra key") << "offer" << edit(offerJson, "fileCount", "3,\"note\":\"hi\"") << true;
        QTest::newRow("offer count as text") << "offer" << edit(offerJson, "fileCount", "\"3\"") << false;
        QTest::newRow("offer missing contactCount") << "offer" << edit(offerJson, "contactCount", {}) << false;
        QTest::newRow("invite valid") << "invite" << inviteJson << true;
        QTest::newRow("invite port 65536") << "invite" << edit(inviteJson, "port", "65536") << false;
        QTest::newRow("invite port -1") << "invite" << edit(inviteJson, "port", "-1") << false;
        QTest::newRow("invite missing password") << "invite" << edit(inviteJson, "password", {}) << false;
        QTest::newRow("invite null ssid") << "invite" << edit(inviteJson, "ssid", "null") << false;
    }

    void strictDecoding()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QCOMPARE(decodes(record, json), ok);
    }

    void encodingKeepsTheKeyOrder()
    {
        const AuthRequest auth = *AuthRequest::fromJson(authJson);
        QCOMPARE(auth.toJson(), authJson);
        QCOMPARE(OfferPayload::fromJson(offerJson)->toJson(), offerJson);
        const SecureInvite invite = *SecureInvite::fromJson(inviteJson);
        QCOMPARE(invite.toJson(), inviteJson);
        // 65535 is the top of the quint16 range and must arrive unchanged.
        QCOMPARE(invite.port, quint16(65535));
    }

    void roundTrips()
    {
        // The strings hold a slash, a quote, a backslash, a newline and non-ASCII letters. The
        // largest qint64 has no exact double, so equality would fail if exp were rounded through
        // floating point.
        const AuthRequest auth{-3, "S/1", "h\"ost", 0, std::numeric_limits<qint64>::max(), "t\\ok\n", "Zoë’s phone"};
        QCOMPARE(AuthRequest::fromJson(auth.toJson()), auth);
        // The encoder writes a slash as \/, which plain JSON does not require, so this spelling is
        // pinned separately.
        QVERIFY(auth.toJson().contains(R"("S\/1")"));

        const OfferPayload offer{"S", "Ana", "D", 1, std::numeric_limits<qint64>::min(), 2, 3};
        const std::optional<OfferPayload> back = OfferPayload::fromJson(offer.toJson());
        QVERIFY(back);
        QCOMPARE(back->toJson(), offer.toJson());
        QCOMPARE(back->totalBytes, offer.totalBytes);

        // The control character 0x01 is not allowed raw inside a JSON string, so it has to be
        // escaped and restored.
        const SecureInvite invite{"Net\x01", "pässword", "10.0.0.1", 65535, "S", 1, 2, "tok"};
        QCOMPARE(SecureInvite::fromJson(invite.toJson()), invite);
        SecureInvite other = invite;
        // One differing field must be enough to make two invites unequal; otherwise the round-trip
        // comparisons would prove little.
        other.tok = "tok2";
        QVERIFY(!(other == invite));
    }
};

QTEST_GUILESS_MAIN(TestLinkRecords)
#include "tst_linkrecords.moc"
