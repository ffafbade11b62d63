/*
 * Turns one link and one message into copy, mail and open actions. Mail passes two gates, the
 * checks on the built URL and then the opener's answer, and a failure at either raises the same
 * mailUnavailable flag.
 */
#include "support/ZovadPage.h"

#include "support/ContactForm.h"
#include "support/LinkOpener.h"

ZovadPage::ZovadPage(QObject *parent)
    : QObject(parent)
    , m_copy(new CopyFeedback(this))
{
}

void ZovadPage::setLink(const QString &link)
{
    if (link == m_link)
        return;
    m_link = link;
    emit linkChanged();
}

void ZovadPage::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    emit messageChanged();
}

QString ZovadPage::displayLink() const
{
    // remove() edits in place, so it works on a copy; m_link keeps its scheme for copying and
    // opening.
    return QString(m_link).remove(QStringLiteral("https://"));
}

void ZovadPage::copyLink()
{
    m_copy->copy(m_link);
}

void ZovadPage::emailLink()
{
    const QUrl url = shareMailUrl(m_message, m_link);
    if (!url.isValid() || !ContactForm::fitsCommandLine(url))
        return setMailUnavailable(true);
    LinkOpener::current().openMail(url, this, [this](bool opened) {
        if (!opened)
            setMailUnavailable(true);
    });
}

void ZovadPage::setMailUnavailable(bool unavailable)
{
    // While the flag is still true a second failure emits nothing, so the page must set it back to
    // false to be told again.
    if (unavailable == m_mailUnavailable)
        return;
    m_mailUnavailable = unavailable;
    emit mailUnavailableChanged();
}

QString ZovadPage::mailAlertText() const
{
    return QStringLiteral("No mail app is set up on this Mac. Copy the link to share it another way.");
}

void ZovadPage::openPage()
{
    LinkOpener::current().openUrl(QUrl(m_link));
}

QUrl ZovadPage::shareMailUrl(const QString &message, const QString &link)
{
    return ContactForm::mailtoUrl(QString(), kSubject, message + QLatin1Char(' ') + link);
}
