/*
 * Turns the build's address settings into URLs that are either complete web addresses or invalid,
 * with parseWebAddress as the common gate. The website and product page are parsed on first use
 * and kept, which lets them be returned by reference. SupportLinksObject hands the results to QML.
 */
#include "support/SupportLinks.h"

#include "config/BuildConfig.h"

namespace SupportLinks {

QUrl parseWebAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
        return {};
    return url;
}

const QUrl &websiteUrl()
{
    static const QUrl url = parseWebAddress(QString::fromUtf8(BuildConfig::websiteUrl));
    return url;
}

const QUrl &productPageUrl()
{
    static const QUrl url = parseWebAddress(QString::fromUtf8(BuildConfig::productPageUrl));
    return url;
}

QUrl onlinePrivacyPageUrl()
{
    return parseWebAddress(QString::fromUtf8(BuildConfig::privacyUrl));
}

QString websiteLabel()
{
    return websiteUrl().host();
}

QString supportEmailAddress()
{
    return QString::fromUtf8(BuildConfig::supportEmail);
}

} // namespace SupportLinks

QString SupportLinksObject::onlinePrivacyPageUrl() const
{
    const QUrl url = SupportLinks::onlinePrivacyPageUrl();
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
}
