/*
 * Keeps the fields of a support message, checks them and turns them into a mailto URL for the mail
 * application. Setters store a value and emit the signals its dependent properties listen to; the
 * error properties stay false until the first failed send() sets m_showValidation. A valid form
 * goes through composeSubject, composeBody and mailtoUrl, and the URL's size is checked before
 * LinkOpener gets it. Failures after validation meet in failMail, which raises the alert worded by
 * mailAlertText. Lengths are counted in graphemes, while ranges are UTF-16 indexes.
 */
#include "support/ContactForm.h"

#include "config/BuildConfig.h"
#include "support/CopyFeedback.h"
#include "support/LinkOpener.h"
#include "support/SupportLinks.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QTextBoundaryFinder>

namespace {

const QString kSubjectPrefix = QStringLiteral("[Tandemleaf Mac] ");

struct Topic {
    const char16_t *title;
    const char16_t *symbol;
};

// The order here is the order topics() returns, and the first entry is a new form's topic. The
// title is also the key topicSymbol searches by, so each must be unique.
constexpr Topic kTopics[] = {
    {u"Question", u"questionmark.bubble.fill"},
    {u"Bug report", u"ladybug.fill"},
    {u"Feature request", u"lightbulb.fill"},
    {u"Other", u"ellipsis.bubble.fill"},
};

QString orFallback(const char *value, const QString &fallback)
{
    const QString text = QString::fromUtf8(value);
    return text.isEmpty() ? fallback : text;
}

} // namespace

ContactForm::ContactForm(QObject *parent)
    : QObject(parent)
    , m_topic(QString::fromUtf16(kTopics[0].title))
    , m_emailCopy(new CopyFeedback(this))
{
}

QStringList ContactForm::topics()
{
    QStringList list;
    for (const Topic &t : kTopics)
        list << QString::fromUtf16(t.title);
    return list;
}

QString ContactForm::topicSymbol(const QString &topic)
{
    for (const Topic &t : kTopics) {
        if (topic == QStringView(t.title))
            return QString::fromUtf16(t.symbol);
    }
    return {};
}

int ContactForm::messageLength() const
{
    return graphemeCount(m_message);
}

bool ContactForm::isValid() const
{
    return isValidInput(m_email, m_message);
}

// A blank address is no error because the reply address is optional; only text that fails the
// pattern is, and only once validation is shown.
bool ContactForm::emailError() const
{
    const QString address = trimmed(m_email);
    return m_showValidation && !address.isEmpty() && !isValidReplyAddress(address);
}

bool ContactForm::messageError() const
{
    return m_showValidation && trimmed(m_message).isEmpty();
}

void ContactForm::selectTopic(const QString &topic)
{
    if (topic == m_topic || !topics().contains(topic))
        return;
    m_topic = topic;
    emit topicChanged();
}

void ContactForm::setEmail(const QString &email)
{
    if (email == m_email)
        return;
    m_email = email;
    // valid listens to inputChanged and emailError to validationChanged, so both must fire.
    // setSubject needs only the first, as the subject is not validated.
    emit inputChanged();
    emit validationChanged();
}

void ContactForm::setSubject(const QString &subject)
{
    if (subject == m_subject)
        return;
    m_subject = subject;
    emit inputChanged();
}

void ContactForm::limitMessage(const QString &text)
{
    const QString limited = graphemeCount(text) > kMessageLimit ? firstGraphemes(text, kMessageLimit) : text;
    if (limited == m_message) {
        // The editor may still hold the over-long text: tell it to read the message again.
        if (limited != text)
            emit inputChanged();
        return;
    }
    m_message = limited;
    emit inputChanged();
    emit validationChanged();
}

// Compares `text` with the stored message, so it has to run before limitMessage takes that text;
// afterwards the edit could no longer be located.
QList<int> ContactForm::excessRange(const QString &text) const
{
    const auto [start, end] = excessRange(m_message, text, kMessageLimit);
    return {int(start), int(end)};
}

void ContactForm::setMailUnavailable(bool unavailable)
{
    if (unavailable == m_mailUnavailable)
        return;
    m_mailUnavailable = unavailable;
    emit mailUnavailableChanged();
}

QString ContactForm::mailAlertText() const
{
    const QString address = SupportLinks::supportEmailAddress();
    return m_tooLong ? tooLongText(address) : noMailAppText(address);
}

void ContactForm::failMail(bool tooLong)
{
    m_tooLong = tooLong;
    // With the alert already up, setMailUnavailable(true) returns early, so the signal is sent
    // here to refresh a text that m_tooLong may have switched.
    if (m_mailUnavailable)
        emit mailUnavailableChanged();
    setMailUnavailable(true);
}

void ContactForm::send()
{
    if (!isValid()) {
        // The first failure turns the error display on; nothing turns it off again, and later
        // edits update it through validationChanged.
        if (!m_showValidation) {
            m_showValidation = true;
            emit showValidationChanged();
            emit validationChanged();
        }
        return;
    }
    if (m_sending)
        return;
    const QUrl url = mailtoUrl(SupportLinks::supportEmailAddress(), composeSubject(m_topic, m_subject),
                               composeBody(m_message, m_email, versionLine()));
    if (!url.isValid())
        return failMail(false);
    if (!fitsCommandLine(url))
        return failMail(true);
    // Set after the early returns, so a refused mail does not block the next try, and before
    // openMail, so the callback's reset cannot be overwritten. Until the callback runs, send()
    // does nothing more.
    m_sending = true;
    LinkOpener::current().openMail(url, this, [this](bool opened) {
        m_sending = false;
        if (!opened)
            failMail(false);
    });
}

void ContactForm::copyEmail()
{
    m_emailCopy->copy(SupportLinks::supportEmailAddress());
}

void ContactForm::copyEmailFromAlert()
{
    CopyFeedback::copyText(SupportLinks::supportEmailAddress());
}

void ContactForm::openWebsite()
{
    LinkOpener::current().openUrl(SupportLinks::websiteUrl());
}

QString ContactForm::trimmed(const QString &text)
{
    // QChar::isSpace covers the Unicode separators and the line breaks.
    return text.trimmed();
}

bool ContactForm::isValidReplyAddress(const QString &trimmedAddress)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(trimmedAddress).hasMatch();
}

bool ContactForm::isValidInput(const QString &email, const QString &message)
{
    if (trimmed(message).isEmpty())
        return false;
    const QString address = trimmed(email);
    return address.isEmpty() || isValidReplyAddress(address);
}

// The finder starts at 0 and each boundary it reaches ends one character, so an "e" followed by a
// combining accent counts 1 though it is two QChars.
int ContactForm::graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString ContactForm::firstGraphemes(const QString &text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype pos = 0;
    while (seen < count && (pos = finder.toNextBoundary()) != -1)
        ++seen;
    return pos == -1 ? text : text.left(pos);
}

// Example with limit 5: "abcd" becoming "abXYZcd" gives head 2, tail 2 and insertEnd 5. "ab" and
// "cd" leave room for 1 character, so "X" stays and [3, 5) goes, leaving "abXcd".
std::pair<qsizetype, qsizetype> ContactForm::excessRange(const QString &before, const QString &after, int limit)
{
    if (graphemeCount(after) <= limit)
        return {0, 0};
    // What was inserted: `after` less the longest common start and end with `before`, widened
    // to whole characters.
    const qsizetype common = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < common && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    // Stopping at common - head keeps the two matches from overlapping: for "aa" becoming "aaa"
    // head is already 2, so tail stays 0 and the insertion is [2, 3).
    while (tail < common - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    qsizetype insertEnd = after.size() - tail;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, after);
    finder.setPosition(head);
    if (!finder.isAtBoundary())
        head = std::max<qsizetype>(0, finder.toPreviousBoundary());
    finder.setPosition(insertEnd);
    if (!finder.isAtBoundary())
        insertEnd = finder.toNextBoundary() == -1 ? after.size() : finder.position();

    const QString inserted = after.mid(head, insertEnd - head);
    const QString rest = after.right(after.size() - insertEnd);
    // Counts of separate pieces need not add up, because characters can merge or split where the
    // pieces meet. So the joined text is counted again and `keep` drops until it fits. If the text
    // around the insertion is over the limit by itself, `keep` starts negative and the loop is
    // skipped.
    for (int keep = limit - graphemeCount(after.left(head) + rest); keep >= 0; --keep) {
        const qsizetype kept = firstGraphemes(inserted, keep).size();
        if (graphemeCount(after.left(head) + inserted.left(kept) + rest) <= limit)
            return {head + kept, insertEnd};
    }
    // Over the limit before this edit too: keep the first characters.
    return {firstGraphemes(after, limit).size(), after.size()};
}

bool ContactForm::fitsCommandLine(const QUrl &mailUrl)
{
    // The encoded size is what counts: "é" is one character but six bytes, %C3%A9. The message
    // limit does not bound it, since the subject has no limit and one character may hold many
    // combining marks.
    return mailUrl.toEncoded().size() <= kMaxMailUrlBytes;
}

QString ContactForm::noMailAppText(const QString &address)
{
    return QStringLiteral("No mail app is set up on this Mac. You can write to us at ") + address + QLatin1Char('.');
}

QString ContactForm::tooLongText(const QString &address)
{
    return QStringLiteral("This message is too long to hand to your mail app. Shorten it, or write to us at ")
        + address + QLatin1Char('.');
}

QString ContactForm::composeSubject(const QString &topic, const QString &subject)
{
    const QString extra = trimmed(subject);
    return extra.isEmpty() ? kSubjectPrefix + topic : kSubjectPrefix + topic + QStringLiteral(": ") + extra;
}

QString ContactForm::composeBody(const QString &message, const QString &email, const QString &versionLine)
{
    QString body = trimmed(message);
    const QString address = trimmed(email);
    if (!address.isEmpty())
        body += QStringLiteral("\n\nReply to: ") + address;
    body += QStringLiteral("\n\n\u2014\n") + versionLine;
    return body;
}

QString ContactForm::encodeQueryValue(const QString &value)
{
    // toPercentEncoding leaves only ALPHA / DIGIT / "-" / "." / "_" / "~" as they are.
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

// Only subject and body are encoded: a bare & or # in them would end the value early. StrictMode
// refuses a malformed URL instead of repairing it, and send() checks isValid() for that.
QUrl ContactForm::mailtoUrl(const QString &address, const QString &subject, const QString &body)
{
    const QString text = QStringLiteral("mailto:") + address + QStringLiteral("?subject=") + encodeQueryValue(subject)
        + QStringLiteral("&body=") + encodeQueryValue(body);
    return QUrl(text, QUrl::StrictMode);
}

QString ContactForm::kernelVersion(const QString &release)
{
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(release.trimmed());
    QStringList parts;
    for (int i = 1; i <= 3; ++i) {
        bool ok = false;
        // A missing group is captured as empty text and fails to convert, as does a number too big
        // for 64 bits; both become 0. So "6.8-rc1" gives "6.8.0", and a release without a leading
        // digit "0.0.0".
        const qulonglong n = m.captured(i).toULongLong(&ok);
        parts << QString::number(ok ? n : 0);
    }
    return parts.join(QLatin1Char('.'));
}

QString ContactForm::versionLine(const QString &version, const QString &build, const QString &kernelRelease)
{
    const QString s = version.isEmpty() ? QStringLiteral("?") : version;
    const QString b = build.isEmpty() ? QStringLiteral("?") : build;
    return QStringLiteral("Tandemleaf: Velmoray ") + s + QStringLiteral(" (") + b + QStringLiteral(") \u00B7 Linux ")
        + kernelVersion(kernelRelease);
}

QString ContactForm::versionLine()
{
    return versionLine(orFallback(BuildConfig::appVersion, QString()), orFallback(BuildConfig::buildNumber, QString()),
                       QSysInfo::kernelVersion());
}
