// Reading the join field: trimming, host and port.

#include "app/JoinTarget.h"

#include <QtTest>

using joinTarget::Address;

// Two table-driven tests: addresses() checks the host and port parser alone, and
// invitesAndTypedAddresses() checks parseJoinTarget(), which accepts either an invite in JSON or a
// typed address. The rows are the specification of what the join field accepts.
class JoinTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        auto ok = [](const char *tag, const QString &text, const QString &host, int port) {
            QTest::newRow(tag) << text << true << host << port;
        };
        // Host and port are filled in only because each row needs a value for each column;
        // addresses() does not fetch them for refused text.
        auto bad = [](const char *tag, const QString &text) { QTest::newRow(tag) << text << false << QString() << 0; };

        ok("bare address", "192.168.1.24", "192.168.1.24", 9898);
        ok("address and port", "192.168.1.24:9898", "192.168.1.24", 9898);
        ok("spaces and a line break around", "  192.168.1.24:9898\n", "192.168.1.24", 9898);
        // The Unicode line separator U+2028 has to be trimmed like ordinary white space.
        ok("tabs and returns around", "\t\r\n10.0.0.2:7000 \u2028", "10.0.0.2", 7000);
        ok("host and an empty port", "h:", "h", 9898);
        // A leading colon does not introduce a port: the digits after it are the host, and the
        // port falls back to 9898.
        ok("leading colon", ":1234", "1234", 9898);
        ok("two leading colons", "::1", "1", 9898);
        ok("highest port", "h:65535", "h", 65535);
        // The port is read as a signed decimal number and then held to 0 to 65535. So "+80" and
        // "0080" both give 80, and "-0" passes as 0 while "-1" is refused.
        ok("plus sign", "h:+80", "h", 80);
        ok("leading zeros", "h:0080", "h", 80);
        ok("zero", "h:0", "h", 0);
        ok("negative zero", "h:-0", "h", 0);
        ok("negative zeros", "h:-000", "h", 0);
        // A line break inside the host is kept, unlike the space, tab and no-break space refused
        // further down.
        ok("line break inside the host", "my\nhost:80", "my\nhost", 80);
        ok("name", "phone.local", "phone.local", 9898);

        bad("empty", "");
        bad("only spaces", "   ");
        bad("only line breaks", "\n\r\n");
        bad("one colon", ":");
        bad("several colons", ":::");
        bad("port above the range", "h:65536");
        // Larger than 64 bits can hold, so the row fails if the number wraps round instead of
        // being refused.
        bad("huge port", "h:99999999999999999999");
        bad("negative port", "h:-1");
        // The text after the first colon is "1:2", which is not a number.
        bad("second colon in the port", "h:1:2");
        bad("port starting with a colon", "h::80");
        bad("space before the port", "h: 80");
        bad("hexadecimal port", "h:0x50");
        bad("sign alone", "h:+");
        bad("two signs", "h:+-0");
        bad("space in the host", "my host:80");
        bad("tab in the host", "my\thost");
        bad("no-break space in the host", "my\u00a0host");
        bad("quoted JSON without the required keys", "{\"host\":\"1.2.3.4\",\"port\":9898}");
    }
    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // parseAddress() gets trimmed text here, and the rows with white space around the address
        // depend on that.
        const auto address = joinTarget::parseAddress(joinTarget::trimmed(text));
        QCOMPARE(address.has_value(), valid);
        if (valid) {
            QFETCH(QString, host);
            QFETCH(int, port);
            QCOMPARE(address->host, host);
            // QCOMPARE wants the same type on both sides, hence the cast to the column's int.
            QCOMPARE(int(address->port), port);
        }
    }

    void invitesAndTypedAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<bool>("typed");
        QTest::newRow("typed address") << "192.168.1.24" << true << "192.168.1.24" << 9898 << "" << true;
        // The host "h o s t" would be refused as a typed address, so this row shows that an
        // invite's host is not held to those rules.
        QTest::newRow("pasted invite")
            << " {\"ssid\":\"\",\"password\":\"\",\"host\":\"h o s t\",\"port\":4000,\"sessionId\":\"S1\",\"pk\":\"AA==\"}\n"
            << true << "h o s t" << 4000 << "S1" << false;
        QTest::newRow("invite without sessionId reads as an address")
            << "{\"ssid\":\"\",\"password\":\"\",\"host\":\"10.0.0.2\",\"port\":4000}" << false << "" << 0 << ""
            << true;
        // 70000 is above 65535, so the text is refused as an invite, and it does not pass as an
        // address either.
        QTest::newRow("invite with a port out of range")
            << "{\"ssid\":\"\",\"password\":\"\",\"host\":\"h\",\"port\":70000,\"sessionId\":\"S\"}" << false << ""
            << 0 << "" << true;
        QTest::newRow("blank") << " \t\n" << false << "" << 0 << "" << true;
    }
    void invitesAndTypedAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // The raw text goes in, so parseJoinTarget() has to cope with the surrounding white space
        // itself.
        const auto invite = parseJoinTarget(text);
        QCOMPARE(invite.has_value(), valid);
        // The checks below dereference the optional, which is empty for a refused row.
        if (!valid)
            return;
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, sessionId);
        QFETCH(bool, typed);
        QCOMPARE(invite->host, host);
        QCOMPARE(int(invite->port), port);
        QCOMPARE(invite->sessionId, sessionId);
        QCOMPARE(invite->ssid, QString());
        QCOMPARE(invite->password, QString());
        // A typed address carries no invite data, so room is set to true and the optional fields
        // stay unset. Their absence is part of the contract, not just an empty value.
        if (typed) {
            QCOMPARE(invite->room, std::optional<bool>(true));
            QVERIFY(!invite->pk && !invite->svc && !invite->hosts && !invite->token);
        } else {
            QCOMPARE(invite->pk, std::optional<QString>(QStringLiteral("AA==")));
        }
    }
};

QTEST_MAIN(JoinTargetTest)
#include "jointarget_test.moc"
