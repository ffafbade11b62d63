/*
 * Tests that invite JSON is decoded strictly, that an encoded invite decodes back to an equal one,
 * that the wifi token matches known vectors, and that a QR image carries its text. The
 * table-driven tests take their rows from the slot of the same name ending in _data, which Qt Test
 * runs first. The tests share no state. The larger QR rows also run the external zbarimg program,
 * which must be installed and on the path.
 */
#include "config/BuildConfig.h"
#include "room/QRImage.h"
#include "room/RoomInvite.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>

class TestRoomInvite : public QObject
{
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        // Four of the five required keys, without braces, so that a row can add its own port and
        // close the object.
        const QByteArray base = R"("ssid":"","password":"","host":"192.168.1.20","sessionId":"R1")";
        QTest::newRow("five required keys") << "{" + base + R"(,"port":9898})" << true;
        QTest::newRow("no password") << QByteArray(R"({"ssid":"","host":"h","sessionId":"R","port":1})") << false;
        QTest::newRow("port 70000") << "{" + base + R"(,"port":70000})" << false;
        QTest::newRow("port -1") << "{" + base + R"(,"port":-1})" << false;
        QTest::newRow("port as text") << "{" + base + R"(,"port":"9898"})" << false;
        QTest::newRow("port fractional") << "{" + base + R"(,"port":9898.5})" << false;
        // Accepted because the value is whole. The next row fails on grammar instead: JSON wants a
        // digit after the decimal point.
        QTest::newRow("port written 9898.0") << "{" + base + R"(,"port":9898.0})" << true;
        QTest::newRow("port written 9898.") << "{" + base + R"(,"port":9898.})" << false;
        QTest::newRow("host null") << QByteArray(R"({"ssid":"","password":"","host":null,"sessionId":"R","port":1})") << false;
        // Null counts as absent for this optional key, while the required host above may not be
        // null.
        QTest::newRow("hotspot null") << "{" + base + R"(,"port":1,"hotspot":null})" << true;
        QTest::newRow("hotspot without pass") << "{" + base + R"(,"port":1,"hotspot":{"ssid":"x"}})" << false;
        QTest::newRow("ble as number") << "{" + base + R"(,"port":1,"ble":1})" << false;
        QTest::newRow("u as text") << "{" + base + R"(,"port":1,"u":"2"})" << false;
        QTest::newRow("hosts with a number") << "{" + base + R"(,"port":1,"hosts":["a",2]})" << false;
        QTest::newRow("undeclared keys") << "{" + base + R"(,"port":1,"extra":[1,{}],"zz":null})" << true;
        QTest::newRow("lone surrogate escaped") << QByteArray(R"({"ssid":"\ud800","password":"","host":"h","sessionId":"R","port":1})") << false;
        QTest::newRow("lone surrogate in hotspot") << "{" + base + R"(,"port":1,"hotspot":{"ssid":"x","pass":"a\udc00"}})" << false;
        QTest::newRow("surrogate pair escaped") << QByteArray(R"({"ssid":"\ud83d\ude00","password":"","host":"h","sessionId":"R","port":1})") << true;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"ssid\":\"\xff\",\"password\":\"\",\"host\":\"h\",\"sessionId\":\"R\",\"port\":1}") << false;
        // Puts the bytes between the quotes unescaped, so a row decides exactly what the parser
        // sees.
        const auto withHost = [](const QByteArray &host) {
            return R"({"ssid":"","password":"","host":)" + ('"' + host + '"') + R"(,"sessionId":"R","port":1})";
        };
        QTest::newRow("host with every escape") << withHost(R"(h\"\\\/\b\f\n\r\t\u0041)") << true;
        QTest::newRow("host with raw ESC") << withHost("1.2.3.4\x1b[2JX") << false;
        // The explicit length keeps the NUL. Built from the bare literal, the array would end
        // before it and the host would be a plain h.
        QTest::newRow("host with raw NUL") << withHost(QByteArray("h\0", 2)) << false;
        QTest::newRow("host with raw LF") << withHost("h\n") << false;
        QTest::newRow("host with raw TAB") << withHost("h\t") << false;
        QTest::newRow("host escape \\x41") << withHost(R"(\x41)") << false;
        QTest::newRow("host escape \\'") << withHost(R"(\')") << false;
        QTest::newRow("host escape \\q") << withHost(R"(\q)") << false;
        // The tail is an ordinary literal, so \t is a real tab byte. In a raw literal it would be
        // the valid two-character escape.
        QTest::newRow("hotspot pass with raw TAB") << "{" + base + R"(,"port":1,"hotspot":{"ssid":"x","pass":)" + "\"a\tb\"}}"
                                                   << false;
        QTest::newRow("array at top") << QByteArray("[1]") << false;
        QTest::newRow("not JSON") << QByteArray("192.168.1.20:9898") << false;
    }
    void decode()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        QCOMPARE(RoomInvite::fromJson(json).has_value(), accepted);
    }

    void decodeMinimalLeavesOptionalsAbsent()
    {
        const auto inv = RoomInvite::fromJson(
            R"({"ssid":"","password":"","host":"192.168.1.20","port":9898,"sessionId":"R1","hotspot":null})");
        QVERIFY(inv);
        // Fields not set here keep their defaults, so equality also shows that a null hotspot
        // decodes like a missing one.
        RoomInvite expected;
        expected.host = QStringLiteral("192.168.1.20");
        expected.port = 9898;
        expected.sessionId = QStringLiteral("R1");
        QCOMPARE(*inv == expected, true);
    }

    void encodeRoundTripsAndEscapesSlashes()
    {
        RoomInvite inv;
        inv.host = QStringLiteral("10.0.0.5");
        inv.port = 9898;
        inv.sessionId = QStringLiteral("ROOM");
        inv.svc = QStringLiteral("Zoë/Desk ROOM");
        inv.hosts = QStringList{QStringLiteral("10.0.0.5")};
        inv.hotspot = InviteHotspot{QStringLiteral("Net"), QStringLiteral("pass/word")};
        inv.ble = false;
        inv.pk = QStringLiteral("ab/cd+ef==");
        // Runs before toJson, so whatever it sets is both encoded and part of the final
        // comparison.
        inv.addCompatibilityFields();
        const QByteArray json = inv.toJson();
        // The values set above contain neither sequence, so a match would mean padding after a
        // separator.
        QVERIFY(!json.contains(": ") && !json.contains(", "));
        QVERIFY(!json.contains("null"));
        QVERIFY(!json.contains("\"mac\"")); // absent stays absent
        QVERIFY(json.contains(R"("pk":"ab\/cd+ef==")"));
        QVERIFY(json.contains("Zo\xc3\xab\\/Desk")); // UTF-8, not \u escapes
        const auto back = RoomInvite::fromJson(json);
        QVERIFY(back);
        QVERIFY(*back == inv);
    }

    void tokenMatchesIndependentVectors()
    {
        if (std::strcmp(BuildConfig::appKey, "tandemleaf-dev-app-key-00001") != 0)
            QSKIP("vectors are for the development key");
        // Python: hashlib.sha256(("com.example.myapplication|%s|%d|wifi|" % (h, p) + key).encode()).hexdigest()[:16]
        QCOMPARE(wifiInviteToken(QStringLiteral("192.168.1.20"), 9898), QStringLiteral("470b1c6a7675189b"));
        // Only the port differs from the vector above, which shows that it enters the hash. Port 0
        // below is hashed like any other number.
        QCOMPARE(wifiInviteToken(QStringLiteral("192.168.1.20"), 9899), QStringLiteral("aaedea25039cdd95"));
        QCOMPARE(wifiInviteToken(QStringLiteral("10.0.0.5"), 0), QStringLiteral("3d317506fa4f926b"));
    }

    void qrImageDecodesToTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("side");
        QTest::newRow("short") << QStringLiteral("hi") << 420;
        // Three copies make 219 characters but 222 UTF-8 bytes, because ë takes two.
        QTest::newRow("invite-sized") << QString::fromUtf8(R"({"host":"192.168.1.20","mac":"Zoë\/Desk","pk":"q83vEjRWeJCrze8SNFZ4kA=="})").repeated(3) << 420;
        QTest::newRow("share page size") << QStringLiteral("https://tandemleaf.example.com/velmoray") << 360;
        // 97 is prime, so no module count divides it and modules must differ in pixel width.
        QTest::newRow("small odd side") << QStringLiteral("x") << 97;
    }
    void qrImageDecodesToTheText()
    {
        QFETCH(QString, text);
        QFETCH(int, side);
        const QImage image = makeQRImage(text, side);
        QCOMPARE(image.size(), QSize(side, side));
        // Black on white only, and a white border (the quiet zone).
        for (int y = 0; y < side; y += 7) {
            for (int x = 0; x < side; x += 7) {
                const int v = qGray(image.pixel(x, y));
                QVERIFY(v == 0 || v == 255);
            }
        }
        QCOMPARE(qGray(image.pixel(0, 0)), 255);
        QCOMPARE(qGray(image.pixel(side - 1, side - 1)), 255);
        // The modules read back are the image's: a whole symbol plus the quiet zone, each module's
        // pixels all of its colour.
        const QImage grid = qrModuleGrid(image);
        const int modules = grid.width();
        QCOMPARE(grid.height(), modules);
        // The smallest symbol has 21 modules a side, each larger version adds 4, and the quiet
        // zone takes 4 on either side: 29, 33, 37 and so on. The lower bound is needed because 25
        // would also pass the remainder test.
        QVERIFY(modules >= 21 + 8 && (modules - 8 - 21) % 4 == 0);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // Maps the pixel's centre, (x + 0.5) * modules / side, doubled to stay in
                // integers. With side 97 and 29 modules, x = 2 gives 145 / 194 = 0 and x = 3 gives
                // 203 / 194 = 1, so module 0 is three pixels wide.
                const int mx = int((qint64(x) * 2 + 1) * modules / (qint64(side) * 2));
                const int my = int((qint64(y) * 2 + 1) * modules / (qint64(side) * 2));
                if (qGray(image.pixel(x, y)) != qGray(grid.pixel(mx, my)))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is not its module's colour").arg(x).arg(y)));
            }
        }
        if (side < 200)
            return; // too few pixels per module for a scanner
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("qr.png"));
        QVERIFY(image.save(png, "PNG"));
        QProcess zbar;
        // The options print the bare data without a type prefix, silence the statistics and keep
        // the bytes unconverted. If the program cannot start, the wait below returns false and the
        // test fails.
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), png});
        QVERIFY(zbar.waitForFinished(30000));
        QByteArray decoded = zbar.readAllStandardOutput();
        // Removes at most one newline added by the tool; no row's text ends in one.
        if (decoded.endsWith('\n'))
            decoded.chop(1);
        QCOMPARE(decoded, text.toUtf8());
    }

    void qrImageRejectsBadInput()
    {
        QVERIFY(makeQRImage(QStringLiteral("x"), 0).isNull());
        // Even digits, the densest mode, stop at 7089 characters in the largest symbol, so 8000
        // cannot fit.
        QVERIFY(makeQRImage(QString(8000, QLatin1Char('x')), 420).isNull()); // beyond the largest symbol
    }
};

// A core application is enough, since QImage needs no GUI application.
QTEST_GUILESS_MAIN(TestRoomInvite)
#include "tst_roominvite.moc"
