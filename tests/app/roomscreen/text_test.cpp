// The room screen's texts: byte counts, file captions, file and platform symbols, status line.

#include "app/room/RoomScreenSupport.h"
#include "app/room/RoomScreenText.h"

#include <QTest>
#include <QUrl>
#include <QTemporaryDir>
#include <QFile>
#include <limits>

using namespace RoomScreenText;

// Table-driven checks of the functions behind the room screen's texts. Calls without a prefix go
// to RoomScreenText, the others to RoomScreenSupport. The column types have to match the streamed
// values exactly, which is why sizes are written as qint64(...) rather than as plain integers. No
// state is kept between slots.
class RoomScreenTextTest : public QObject
{
    Q_OBJECT
private slots:
    // Long texts are cut at a whole character within the limit, with an ellipsis; short ones stay.
    void shownTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The limit is in UTF-16 units, as QString counts them, and the ellipsis comes on top of
        // it: a cut text can be limit + 1 units long.
        const qsizetype limit = kShownTextLimit;
        const QString a(limit, u'a');
        const QString ellipsis(QChar(0x2026));
        const QString face = QString::fromUtf8("\U0001F600");      // two UTF-16 units
        const QString accent = QStringLiteral("e\u0301");           // a letter and its combining mark
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("short") << QStringLiteral("hello") << QStringLiteral("hello");
        QTest::newRow("exactly the limit") << a << a;
        QTest::newRow("one over") << a + u'b' << a + ellipsis;
        QTest::newRow("8 MiB") << QString(8 * 1024 * 1024, u'x') << QString(limit, u'x') + ellipsis;
        // The emoji's halves fall on either side of the limit. Cutting right there would leave a
        // lone high surrogate, so the whole emoji goes and the result is one unit shorter.
        QTest::newRow("a pair across the limit") << a.left(limit - 1) + face + u'z' << a.left(limit - 1) + ellipsis;
        // Here the pair fills the last two units within the limit, so it stays and only the z is
        // cut.
        QTest::newRow("a pair ending at the limit") << a.left(limit - 2) + face + u'z' << a.left(limit - 2) + face + ellipsis;
        // The letter would fit but its mark would not. Keeping the bare e would change the
        // character, so both go.
        QTest::newRow("a mark after the limit") << a.left(limit - 1) + accent + u'z' << a.left(limit - 1) + ellipsis;
    }
    void shownTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(shownText(text), shown);
    }

    // The composer's limit counts characters as code points: an emoji is one, whatever its UTF-16 length.
    void sendLimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("over");
        const QString face = QString::fromUtf8("\U0001F600");
        const QString high(QChar(0xD800)), low(QChar(0xDC00));
        const int max = RoomScreenSupport::sendTextLimit();
        QTest::newRow("empty") << QString() << 4 << false;
        QTest::newRow("at the limit") << QStringLiteral("abcd") << 4 << false;
        QTest::newRow("one over") << QStringLiteral("abcde") << 4 << true;
        QTest::newRow("emoji at the limit") << face.repeated(4) << 4 << false;
        QTest::newRow("emoji one over") << face.repeated(5) << 4 << true;
        QTest::newRow("emoji and letters") << face + QStringLiteral("ab") + face << 4 << false;
        // The low halves come first on purpose: no high is followed by a low, so nothing pairs up
        // and the count is 5. In the other order the middle two would form one character and the
        // count would be 4, within the limit.
        QTest::newRow("lone surrogates count one each") << low.repeated(2) + high.repeated(3) << 4 << true;
        // Four units but three characters: the lone high, the emoji and the lone low. The first
        // high must not swallow the emoji's first half.
        QTest::newRow("a high one before a pair") << high + face + low << 3 << false;
        // This takes 1,200,000 UTF-16 units but counts as 600,000 characters, so a check on the
        // string's size alone would give the wrong answer.
        QTest::newRow("600,000 emoji") << face.repeated(600'000) << max << false;
        // One unit more than max, yet exactly max characters, because the emoji's two units count
        // once.
        QTest::newRow("1,000,000 characters, one an emoji") << QString(max - 1, u'x') + face << max << false;
        QTest::newRow("1,000,001 letters") << QString(max + 1, u'x') << max << true;
        QTest::newRow("1,000,001 emoji") << face.repeated(max + 1) << max << true;
    }
    void sendLimit()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(bool, over);
        QCOMPARE(RoomScreenSupport::overSendLimit(text, limit), over);
    }

    void byteCounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Units are decimal, with steps of 1000. KB has no decimals, MB up to one and GB up to
        // two, and trailing zeros are dropped.
        QTest::newRow("zero") << qint64(0) << "Zero KB";
        QTest::newRow("one") << qint64(1) << "1 byte";
        QTest::newRow("bytes") << qint64(999) << "999 bytes";
        QTest::newRow("one KB") << qint64(1000) << "1 KB";
        QTest::newRow("KB rounds down") << qint64(1499) << "1 KB";
        QTest::newRow("KB rounds up") << qint64(1501) << "2 KB";
        // 1,048,576 bytes are 1.048576 MB, which rounds to 1.0 and loses its zero.
        QTest::newRow("binary MiB") << qint64(1048576) << "1 MB";
        QTest::newRow("just under MB") << qint64(999499) << "999 KB";
        // 999.6 KB rounds to 1000 KB, so the unit has to be chosen again after rounding; 999,499
        // in the row above stays at 999 KB.
        QTest::newRow("rounds into MB") << qint64(999600) << "1 MB";
        QTest::newRow("MB one decimal") << qint64(1234567) << "1.2 MB";
        QTest::newRow("MB trailing zero") << qint64(3000001) << "3 MB";
        QTest::newRow("GB two decimals") << qint64(1234567890) << "1.23 GB";
        QTest::newRow("GB one decimal") << qint64(1500000000) << "1.5 GB";
        QTest::newRow("TB") << qint64(5000000000000) << "5 TB";
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9.22 EB";
        QTest::newRow("negative") << qint64(-2000) << "-2 KB";
        // The smallest qint64 has no positive counterpart in the type, so its sign cannot be taken
        // off by simply negating it.
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << "-9.22 EB";
    }
    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(byteCount(bytes), text);
    }

    // A notice reads left to right whatever the script of the name in it: the name, and a peer's reason,
    // are isolated, so the text's own direction (what lays it out) is set by our English words.
    void noticesReadLeftToRight_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // U+2068 opens an isolate whose direction comes from its own first strong character, and
        // U+2069 closes it. What is inside does not affect the direction of the text around it.
        const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
        const QString arabic = QString::fromUtf8("هاتف أحمد");
        const QString hebrew = QString::fromUtf8("דנה כהן");
        QTest::newRow("joined, Arabic name") << arabic + " joined the room" << fsi + arabic + pdi + " joined the room";
        QTest::newRow("lost connection") << hebrew + " lost connection" << fsi + hebrew + pdi + " lost connection";
        QTest::newRow("left") << hebrew + " left the room" << fsi + hebrew + pdi + " left the room";
        QTest::newRow("closed, with a reason")
            << hebrew + QString::fromUtf8(" closed the room — ") + arabic
            << fsi + hebrew + pdi + QString::fromUtf8(" closed the room — ") + fsi + arabic + pdi;
        // The text also ends like a join notice. Matching that ending first would take everything
        // before it, "Ana left the room" included, for a name; the whole reason has to stay in one
        // isolate.
        QTest::newRow("a reason that reads like a notice")
            << QString::fromUtf8("Ana left the room — ") + arabic + " joined the room"
            << fsi + "Ana" + pdi + QString::fromUtf8(" left the room — ") + fsi + arabic + " joined the room" + pdi;
        QTest::newRow("file failed") << arabic + QString::fromUtf8(".pdf failed — Connection reset")
                                     << fsi + arabic + ".pdf" + pdi + QString::fromUtf8(" failed — ") + fsi
                                            + "Connection reset" + pdi;
        // With no known wording to split at, nothing is isolated. The left-to-right mark U+200E
        // goes in front, so the first strong character sets the direction even before an Arabic
        // text.
        QTest::newRow("unknown form") << arabic << QString(QChar(0x200E)) + arabic;
    }
    void noticesReadLeftToRight()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(shownNotice(text), shown);
        // After the comparison above this holds for the function's result too. It also guards the
        // table: an expected text that reads right to left would fail here.
        QVERIFY(!shown.isRightToLeft());
    }

    void captions_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QVariant>("sender");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("caption");
        // An invalid QVariant stands for a sender that is not known. It and an empty name both
        // give "A device".
        const QVariant none;
        QTest::newRow("outgoing sending") << true << none << qint64(2500000) << "transferring"
                                          << QString::fromUtf8("You · 2.5 MB · Sending…");
        QTest::newRow("outgoing ignores a sender") << true << QVariant(QStringLiteral("Ana")) << qint64(1000)
                                                   << "completed" << QString::fromUtf8("You · 1 KB");
        // The sender's name is wrapped in the same isolates as in the notices, so a right-to-left
        // name cannot reorder the size and state after it.
        QTest::newRow("incoming sending") << false << QVariant(QStringLiteral("Ana")) << qint64(10) << "transferring"
                                          << QString::fromUtf8("\u2068Ana\u2069 · 10 bytes · Sending…");
        QTest::newRow("incoming completed, no sender") << false << none << qint64(0) << "completed"
                                                       << QString::fromUtf8("A device · Zero KB");
        QTest::newRow("incoming empty sender") << false << QVariant(QString()) << qint64(1) << "completed"
                                               << QString::fromUtf8("A device · 1 byte");
        // A failed file shows its state in place of the size, while a completed one shows the size
        // and no state.
        QTest::newRow("failed has no size") << false << QVariant(QStringLiteral("Ana")) << qint64(5000) << "failed"
                                            << QString::fromUtf8("\u2068Ana\u2069 · Failed");
        QTest::newRow("outgoing failed") << true << none << qint64(5000) << "failed"
                                         << QString::fromUtf8("You · Failed");
    }
    void captions()
    {
        QFETCH(bool, outgoing);
        QFETCH(QVariant, sender);
        QFETCH(qint64, size);
        QFETCH(QString, state);
        QFETCH(QString, caption);
        QCOMPARE(RoomScreenSupport::fileCaption(outgoing, sender, size, state), caption);
    }

    void fileSymbols_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        // Extensions match whatever their case, unlike the platform names further down.
        QTest::newRow("capital JPG") << "IMG_0001.JPG" << "photo";
        QTest::newRow("webp") << "a.webp" << "photo";
        QTest::newRow("heic") << "a.HeIc" << "photo";
        QTest::newRow("mkv") << "film.mkv" << "video";
        QTest::newRow("flac") << "song.flac" << "music.note";
        QTest::newRow("pdf") << "paper.pdf" << "doc.richtext";
        QTest::newRow("vcf") << "card.vcf" << "person.crop.circle";
        QTest::newRow("7z") << "pack.7z" << "doc.zipper";
        QTest::newRow("rar") << "pack.rar" << "doc.zipper";
        // Only the part after the last dot counts, and gz is not among the archive types, so this
        // gets the plain document symbol rather than the zipper.
        QTest::newRow("tar.gz is gz") << "src.tar.gz" << "doc";
        QTest::newRow("no dot") << "README" << "doc";
        // Nothing follows the last dot, so the png before it is not considered.
        QTest::newRow("trailing dot") << "photo.png." << "doc";
        // The dot belongs to the folder's name, so the file has no extension and must not be shown
        // as a picture.
        QTest::newRow("dot in a folder only") << "dir.png/file" << "doc";
        QTest::newRow("unknown") << "notes.txt" << "doc";
        QTest::newRow("empty") << "" << "doc";
    }
    void fileSymbols()
    {
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QCOMPARE(fileSymbolName(name), symbol);
    }

    void platformSymbols_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("macos") << "macos" << "laptopcomputer";
        QTest::newRow("android") << "android" << "candybarphone";
        QTest::newRow("ipados") << "ipados" << "ipad";
        QTest::newRow("ios") << "ios" << "iphone";
        // Any platform not matched exactly falls back to the iphone symbol, including the empty
        // string and other capitalisations of known names.
        QTest::newRow("unknown") << "unknown" << "iphone";
        QTest::newRow("empty") << "" << "iphone";
        QTest::newRow("capital macOS") << "macOS" << "iphone";
        QTest::newRow("capital Android") << "Android" << "iphone";
    }
    void platformSymbols()
    {
        QFETCH(QString, platform);
        QFETCH(QString, symbol);
        QCOMPARE(platformSymbolName(platform), symbol);
    }

    void statusLine()
    {
        // Outside a room the counts are ignored. Inside one, the number shown is the third
        // argument, which is one more than the second in these calls. The pair 0 and 1 gives the
        // waiting text, so no singular "1 device" is expected.
        QCOMPARE(statusText(false, 3, 4), QStringLiteral("Not in a room"));
        QCOMPARE(statusText(true, 0, 1), QString::fromUtf8("Waiting for devices…"));
        QCOMPARE(statusText(true, 1, 2), QStringLiteral("2 devices connected"));
        QCOMPARE(statusText(true, 11, 12), QStringLiteral("12 devices connected"));
    }

    void shortTimeHasNoSeconds()
    {
        // The hour, minute and second are all different, so a 27 in the text can only be the
        // seconds. The exact form depends on the locale, so only these parts are checked.
        const QDateTime t(QDate(2026, 1, 1), QTime(9, 41, 27));
        const QString text = RoomScreenSupport::shortTime(t);
        QVERIFY2(text.contains(QLatin1String("41")) && !text.contains(QLatin1String("27")), qPrintable(text));
        QVERIFY(RoomScreenSupport::shortTime(QDateTime()).isEmpty());
    }

    void progress()
    {
        // The value is the share done, capped at 1: 50 of 200 gives 0.25, and 500 of 200 gives 1.0
        // rather than 2.5. A negative value means there is no progress to show, as with a total of
        // zero or less or a file no longer transferring.
        QCOMPARE(progressValue(QStringLiteral("transferring"), 50, 200), 0.25);
        QCOMPARE(progressValue(QStringLiteral("transferring"), 500, 200), 1.0);
        QVERIFY(progressValue(QStringLiteral("transferring"), 0, 0) < 0);
        QVERIFY(progressValue(QStringLiteral("transferring"), 5, -1) < 0);
        QVERIFY(progressValue(QStringLiteral("completed"), 200, 200) < 0);
        QVERIFY(progressValue(QStringLiteral("failed"), 20, 200) < 0);
    }

    // Every local item reaches the store, which says which it cannot send: a folder (its URL may end in "/")
    // and a missing file are not left out on the way. URLs of other schemes are.
    void localPaths()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The space and the # have special forms in a URL, so this name shows that the path comes
        // back decoded and is not cut at the #.
        const QString a = dir.filePath(QStringLiteral("a b#.txt"));
        const QString b = dir.filePath(QStringLiteral("b.png"));
        for (const QString &p : {a, b}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString missing = dir.filePath(QStringLiteral("missing"));
        // The list mixes QUrl values with one URL given as a string, and both kinds have to be
        // accepted.
        const QVariantList urls{QUrl::fromLocalFile(b), QUrl(QStringLiteral("http://127.0.0.1:1/x")),
                                QUrl::fromLocalFile(dir.path() + QLatin1Char('/')), QUrl::fromLocalFile(a).toString(),
                                QUrl::fromLocalFile(missing), QUrl::fromLocalFile(QStringLiteral("/"))};
        // The order of the input is kept and only the http entry is dropped. The folder loses its
        // closing slash, but the root keeps its own, since removing it would leave an empty path.
        QCOMPARE(RoomScreenSupport::localFilePaths(urls),
                 (QStringList{b, dir.path(), a, missing, QStringLiteral("/")}));
    }
};

// The guiless main creates only a QCoreApplication, so the functions tested here have to work
// without a GUI application or a display.
QTEST_GUILESS_MAIN(RoomScreenTextTest)
#include "text_test.moc"
