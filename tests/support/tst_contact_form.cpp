/*
 * Tests the contact form from typed input to the mailto link handed to the desktop. The static
 * helpers that check, compose, encode and trim text are driven by data tables, and whole
 * ContactForm objects are then sent through a FakeOpener that keeps the links and answers as told.
 * That opener is shared by the test functions and put back to its starting state before each run.
 * The last test checks the timing of the copy feedback against a real clock, so it takes a few
 * seconds.
 */
#include "support/ContactForm.h"
#include "support/CopyFeedback.h"
#include "support/LinkOpener.h"
#include "support/SupportLinks.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

class FakeOpener : public LinkOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        urls << url;
        return succeed;
    }
    // Calls done before returning, so a test can check the form's state straight after send().
    void openMail(const QUrl &url, QObject *, std::function<void(bool)> done) override { done(openUrl(url)); }
    void showFolder(const QString &) override {}
    QList<QUrl> urls;
    bool succeed = true;
};

const QString kEmDash = QStringLiteral("\u2014");

} // namespace

class TstContactForm : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. The assignment changes m_opener in place,
    // so the registered pointer stays valid while old links and a false succeed are wiped.
    void init() { LinkOpener::setCurrent(&m_opener); m_opener = FakeOpener(); }
    // Unregisters the opener so that no pointer to m_opener remains once the test object is gone.
    void cleanup() { LinkOpener::setCurrent(nullptr); }

    void validity_data();
    void validity();
    void composedMail_data();
    void composedMail();
    void messageLimit();
    void excessOfAnEdit_data();
    void excessOfAnEdit();
    void kernelVersion_data();
    void kernelVersion();
    void sendOutcomes();
    void copyResetsAreIndependent();

private:
    FakeOpener m_opener;
};

// The message must hold something other than whitespace. The address is optional, but once trimmed
// and not empty it must have a full form, with at least two letters after the last dot.
void TstContactForm::validity_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("valid");
    QTest::newRow("initial state") << "" << "" << false;
    QTest::newRow("spaces and line feeds only") << "" << " \n\t \n" << false;
    QTest::newRow("message, no address") << "" << "Hi" << true;
    QTest::newRow("address of spaces counts as absent") << "   " << "Hi" << true;
    QTest::newRow("address with spaces around") << "  ann@example.org \n" << "Hi" << true;
    QTest::newRow("capital letters") << "ANN.B+X@MAIL.EXAMPLE.ORG" << "Hi" << true;
    QTest::newRow("one-letter top-level label") << "ann@example.o" << "Hi" << false;
    QTest::newRow("no @") << "ann.example.org" << "Hi" << false;
    QTest::newRow("no dot after @") << "ann@example" << "Hi" << false;
    QTest::newRow("space inside") << "ann b@example.org" << "Hi" << false;
    // The address is matched as a whole: a valid first line does not make up for a second one.
    QTest::newRow("second line") << "ann@example.org\nx@example.org" << "Hi" << false;
    QTest::newRow("valid address, empty message") << "ann@example.org" << "  " << false;
}

void TstContactForm::validity()
{
    QFETCH(QString, email);
    QFETCH(QString, message);
    QFETCH(bool, valid);
    // The same row is checked twice, first through the static function and then through a form
    // filled in by its setters, so the two cannot drift apart.
    QCOMPARE(ContactForm::isValidInput(email, message), valid);

    ContactForm form;
    form.setEmail(email);
    form.limitMessage(message);
    QCOMPARE(form.isValid(), valid);
    // Errors show only once a send with invalid input has been attempted.
    QVERIFY(!form.emailError() && !form.messageError());
    form.send();
    QCOMPARE(form.showValidation(), !valid);
    // An invalid form must not reach the opener at all.
    QCOMPARE(m_opener.urls.size(), valid ? 1 : 0);
    // The message is marked only when it is the blank part: "ann@example" with "Hi" is invalid,
    // yet messageError() stays false.
    QCOMPARE(form.messageError(), !valid && ContactForm::trimmed(message).isEmpty());
}

// The subject is the topic after a fixed prefix, followed by a colon and the user's subject when
// that is not blank. The body is the trimmed message, a reply line if there is an address, then
// the tail.
void TstContactForm::composedMail_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("expectedSubject");
    QTest::addColumn<QString>("expectedBody");

    const QString v = QStringLiteral("Tandemleaf: Velmoray 1.0 (1) \u00B7 Linux 6.1.0");
    const QString tail = "\n\n" + kEmDash + "\n" + v;
    QTest::newRow("one word, empty subject") << "Bug report" << "" << "Hello" << ""
                                             << "[Tandemleaf Mac] Bug report" << "Hello" + tail;
    QTest::newRow("reply address trimmed") << "Question" << "  " << " Hello \n" << "  ann@example.org "
                                           << "[Tandemleaf Mac] Question"
                                           << "Hello\n\nReply to: ann@example.org" + tail;
    QTest::newRow("subject trimmed") << "Other" << "  Slow copy " << "x" << ""
                                     << "[Tandemleaf Mac] Other: Slow copy" << "x" + tail;
    QTest::newRow("plus") << "Question" << "a+b" << "a+b=c" << "" << "[Tandemleaf Mac] Question: a+b"
                          << "a+b=c" + tail;
    // The ampersands and equals signs must stay plain text; left unencoded in the link, "&cc="
    // would begin a field of its own.
    QTest::newRow("header injection") << "Question" << "x&cc=evil@example.org" << "x&cc=evil@example.org&bcc=a@b.cd"
                                      << "" << "[Tandemleaf Mac] Question: x&cc=evil@example.org"
                                      << "x&cc=evil@example.org&bcc=a@b.cd" + tail;
    // The typed "50%25" must come back as "50%25" and not as "50%", so the percent sign itself has
    // to be encoded, giving "50%2525".
    QTest::newRow("percent, hash, question mark") << "Feature request" << "100% #frag ?" << "50%25 #x ?a=b" << ""
                                                  << "[Tandemleaf Mac] Feature request: 100% #frag ?"
                                                  << "50%25 #x ?a=b" + tail;
    // Only the ends of a message are trimmed; the mix of CRLF and LF inside it is passed on
    // unchanged.
    QTest::newRow("line breaks kept inside") << "Question" << "" << "line 1\r\nline 2\n\nline 3" << ""
                                             << "[Tandemleaf Mac] Question" << "line 1\r\nline 2\n\nline 3" + tail;
    // The two spellings of the accented letter, one code point and letter plus mark, must both
    // survive, so the text may not be normalised.
    QTest::newRow("accents, combining marks, emoji")
        << "Question" << QStringLiteral("Caf\u00e9 cafe\u0301") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1E9\U0001F1EA")
        << "" << QStringLiteral("[Tandemleaf Mac] Question: Caf\u00e9 cafe\u0301")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1E9\U0001F1EA") + tail;
}

void TstContactForm::composedMail()
{
    QFETCH(QString, topic);
    QFETCH(QString, subject);
    QFETCH(QString, message);
    QFETCH(QString, email);
    QFETCH(QString, expectedSubject);
    QFETCH(QString, expectedBody);

    const QString line = ContactForm::versionLine("1.0", "1", "6.1.0-18-amd64");
    const QString s = ContactForm::composeSubject(topic, subject);
    const QString b = ContactForm::composeBody(message, email, line);
    QCOMPARE(s, expectedSubject);
    QCOMPARE(b, expectedBody);

    const QUrl url = ContactForm::mailtoUrl("support@tandemleaf.example.com", s, b);
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    QCOMPARE(url.path(), QStringLiteral("support@tandemleaf.example.com"));

    // Exactly two items, in order, that decode to the texts: nothing a user types adds a header.
    const QString rawQuery = url.query(QUrl::FullyEncoded);
    // Splitting the still encoded query is what makes the count meaningful: an ampersand from the
    // user is %26 here and cannot split an item.
    const QStringList items = rawQuery.split('&');
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0].startsWith("subject=") && items[1].startsWith("body="));
    for (const QString &item : items) {
        const QString value = item.mid(item.indexOf('=') + 1);
        // Allows only unreserved characters and upper-case percent pairs. A plus must therefore
        // appear as %2B and a space as %20, since some programs read a bare plus as a space.
        static const QRegularExpression encoded(QStringLiteral("^([A-Za-z0-9._~-]|%[0-9A-F]{2})*$"));
        QVERIFY2(encoded.match(value).hasMatch(), qPrintable(value));
    }
    // Skips the 8 characters of "subject=" here and the 5 of "body=" below.
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(items[0].mid(8).toLatin1())), expectedSubject);
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(items[1].mid(5).toLatin1())), expectedBody);

    // What is handed to the desktop is the same text.
    QCOMPARE(QString::fromLatin1(url.toEncoded()), "mailto:support@tandemleaf.example.com?" + rawQuery);
}

void TstContactForm::messageLimit()
{
    ContactForm form;

    form.limitMessage(QString(2500, 'a'));
    QCOMPARE(form.message(), QString(2000, 'a'));
    QCOMPARE(form.messageLength(), 2000);

    // Exactly 2000 is left alone; one more is cut away again.
    form.limitMessage(QString(2000, 'a') + 'b');
    QCOMPARE(form.message(), QString(2000, 'a'));

    // Characters made of several code points count once each and are never split.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString eAcute = QStringLiteral("e\u0301");
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // Three characters to a reader, though the string holds 14 UTF-16 units: 8 for the family, 2
    // for the letter with its accent and 4 for the flag.
    QCOMPARE(ContactForm::graphemeCount(family + eAcute + flag), 3);
    QString many;
    for (int i = 0; i < 1001; ++i)
        many += family + eAcute;
    // The text has 2002 characters, so the last pair is dropped whole. What remains is 1000 pairs
    // of 8 + 2 units, 10000 units in all, which shows that the limit does not count units.
    form.limitMessage(many);
    QCOMPARE(form.messageLength(), 2000);
    QVERIFY(form.message().endsWith(eAcute));
    QCOMPARE(form.message().size(), 1000 * (family.size() + eAcute.size()));

    // Whitespace counts for the limit but not for validity.
    form.limitMessage(QString(5, ' '));
    QCOMPARE(form.messageLength(), 5);
    QVERIFY(!form.isValid());
}

// Each row gives the text before and after an edit and the part of the new text to remove, from
// start up to but not including end, in UTF-16 units. Equal values mean that nothing has to go.
void TstContactForm::excessOfAnEdit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // Limit 5 throughout.
    QTest::newRow("fits") << "aaaa" << "aaaaX" << 0 << 0;
    QTest::newRow("typed at the end") << "aaaaa" << "aaaaaX" << 5 << 6;
    QTest::newRow("typed at the start") << "aaaaa" << "Xaaaaa" << 0 << 1;
    QTest::newRow("typed in the middle") << "abcde" << "abXcde" << 2 << 3;
    // Seven characters are two too many. The pasted XYZW lies at 2 to 6, and its last two
    // characters go, leaving "abXYc"; the text around the paste is kept.
    QTest::newRow("paste keeps what fits") << "abc" << "abXYZWc" << 4 << 6;
    QTest::newRow("paste into nothing") << "" << "abcdefg" << 5 << 7;
    // XYZW replaces "bcd", so the result is just one over the limit and only the W at 4 goes.
    QTest::newRow("paste over a selection") << "abcde" << "aXYZWe" << 4 << 5;
    // The new letter could be any of the six; it is taken to be the last one.
    QTest::newRow("same letter typed again") << "aaaaa" << "aaaaaa" << 5 << 6;
    // One unit longer but still five characters, so the mark is allowed at the limit.
    QTest::newRow("a combining mark joins its letter") << "eeeee" << "eeeee\u0301" << 0 << 0;
    QTest::newRow("a whole emoji goes") << "aaaaa" << "aa" + family + "aaa" << 2 << 2 + int(family.size());
    // Removing the typed X alone would leave seven characters, so the range also takes in two
    // older letters.
    QTest::newRow("over the limit already") << "aaaaaaa" << "aaaaaaaX" << 5 << 8;
}

void TstContactForm::excessOfAnEdit()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, start);
    QFETCH(int, end);
    const auto range = ContactForm::excessRange(before, after, 5);
    QCOMPARE(range.first, qsizetype(start));
    QCOMPARE(range.second, qsizetype(end));
    // Exactly five must remain, so the range is also checked for taking away more than it needs
    // to.
    if (end > start)
        QCOMPARE(ContactForm::graphemeCount(QString(after).remove(start, end - start)), 5);
}

// The first three numbers count, missing ones become 0 and leading zeros are dropped. In "6.8-rc3"
// the 3 is not taken as the patch number.
void TstContactForm::kernelVersion_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("version");
    QTest::newRow("debian") << "6.1.0-18-amd64" << "6.1.0";
    QTest::newRow("four numbers") << "5.15.153.1-microsoft-standard-WSL2" << "5.15.153";
    QTest::newRow("no patch") << "6.8-rc3" << "6.8.0";
    QTest::newRow("leading zeros") << "06.01.007" << "6.1.7";
    QTest::newRow("empty") << "" << "0.0.0";
    QTest::newRow("garbage") << "unknown" << "0.0.0";
}

void TstContactForm::kernelVersion()
{
    QFETCH(QString, release);
    QFETCH(QString, version);
    QCOMPARE(ContactForm::kernelVersion(release), version);
}

void TstContactForm::sendOutcomes()
{
    // An empty version or build shows as a question mark rather than leaving a gap.
    QCOMPARE(ContactForm::versionLine("", "", "6.1.0"), QStringLiteral("Tandemleaf: Velmoray ? (?) \u00B7 Linux 6.1.0"));
    // Only the start is compared, because the kernel version depends on the machine running the
    // test.
    QVERIFY(ContactForm::versionLine().startsWith(QStringLiteral("Tandemleaf: Velmoray 1.0 (1) \u00B7 Linux ")));

    ContactForm form;
    form.selectTopic("Bug report");
    form.selectTopic("bug report"); // not a topic
    QCOMPARE(form.topic(), QStringLiteral("Bug report"));
    form.limitMessage("It crashed");
    form.send();
    QCOMPARE(m_opener.urls.size(), 1);
    QCOMPARE(QUrlQuery(m_opener.urls[0]).queryItemValue("subject", QUrl::FullyDecoded),
             QStringLiteral("[Tandemleaf Mac] Bug report"));
    QCOMPARE(m_opener.urls[0].path(), SupportLinks::supportEmailAddress());
    QVERIFY(!form.mailUnavailable());
    // A successful send keeps the form as it is.
    QCOMPARE(form.message(), QStringLiteral("It crashed"));

    m_opener.succeed = false;
    form.send();
    QVERIFY(form.mailUnavailable());
    // The refused link was still offered to the opener, unlike the overlong one further down.
    QCOMPARE(m_opener.urls.size(), 2);

    QCOMPARE(form.mailAlertText(), "No mail app is set up on this Mac. You can write to us at "
                                       + SupportLinks::supportEmailAddress() + ".");
    // Cleared by hand so that the next check of mailUnavailable() cannot pass on this old value.
    form.setMailUnavailable(false);

    // Every character a family of four: 2000 characters, but over the argument cap once
    // encoded, so it is not handed over at all.
    m_opener.succeed = true;
    // Four emoji of 4 bytes and three joiners of 3 bytes make 25 bytes, or 75 once
    // percent-encoded. Times 2000 that is 150000 bytes, more than the 131072 of 128 * 1024.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    form.limitMessage(family.repeated(2000));
    QCOMPARE(form.messageLength(), 2000);
    form.send();
    QVERIFY(form.mailUnavailable());
    // Still two: the form gave up before calling the opener, although the opener would have
    // accepted.
    QCOMPARE(m_opener.urls.size(), 2);
    QVERIFY(form.mailAlertText().startsWith("This message is too long to hand to your mail app."));
    // The biggest message of one-byte characters still fits.
    form.setMailUnavailable(false);
    form.limitMessage(QString(2000, 'a'));
    form.send();
    QVERIFY(!form.mailUnavailable());
    QCOMPARE(m_opener.urls.size(), 3);
    QVERIFY(ContactForm::fitsCommandLine(m_opener.urls.last()));
    // Linux refuses a single program argument of 128 KiB or more on systems with 4 KiB pages, so
    // the form's own cap has to stay below that.
    QVERIFY(ContactForm::kMaxMailUrlBytes < 128 * 1024);

    // The alert's copy puts the address on the clipboard without the "Copied" feedback.
    form.copyEmailFromAlert();
    QCOMPARE(QGuiApplication::clipboard()->text(), SupportLinks::supportEmailAddress());
    QVERIFY(!form.emailCopy()->copied());
}

// Every copy starts its own reset and does not extend an earlier one. With copies at about 0 and
// 1000 ms, the feedback goes off near 1500 ms, not 2500.
void TstContactForm::copyResetsAreIndependent()
{
    CopyFeedback feedback;
    // The times used below are built on this duration.
    QCOMPARE(feedback.durationMs(), 1500);
    QSignalSpy spy(&feedback, &CopyFeedback::copiedChanged);
    QElapsedTimer clock;
    clock.start();
    feedback.copy("first");
    QVERIFY(feedback.copied());
    QTest::qWait(1000);
    const qint64 second = clock.elapsed();
    feedback.copy("second");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
    // By then the first reset may already have run, and the two copies would no longer overlap.
    if (second >= 1500)
        QSKIP("the machine was too busy to click twice within 1.5 s");
    QTRY_VERIFY_WITH_TIMEOUT(!feedback.copied(), 5000);
    const qint64 off = clock.elapsed();
    // The first copy's reset ends it, not the second's.
    QVERIFY2(off >= 1500 && off < second + 1500, qPrintable(QString::number(off)));
    // Waits until 200 ms after the second copy's reset is due, to see that it changes nothing
    // more.
    QTest::qWait(second + 1700 - clock.elapsed());
    QVERIFY(!feedback.copied());
    // One change on and one off: the second copy finds the feedback already on, and its reset
    // finds it already off, so neither emits.
    QCOMPARE(spy.count(), 2);
}

QTEST_MAIN(TstContactForm)
#include "tst_contact_form.moc"
