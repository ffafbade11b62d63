#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// The maker's web addresses and support address, from the build settings.
namespace SupportLinks {

// An absolute http(s) address with a host, or an invalid URL.
QUrl parseWebAddress(const QString &text);

const QUrl &websiteUrl();
const QUrl &productPageUrl();
// Parsed afresh on every call: an empty or unparsable setting gives an invalid URL (no online link).
QUrl onlinePrivacyPageUrl();
// The web site's host name, as display text.
QString websiteLabel();
QString supportEmailAddress();

} // namespace SupportLinks

// The same values for QML, as the singleton SupportLinks.
class SupportLinksObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(SupportLinks)
    QML_SINGLETON
    Q_PROPERTY(QUrl websiteUrl READ websiteUrl CONSTANT FINAL)
    Q_PROPERTY(QString websiteLabel READ websiteLabel CONSTANT FINAL)
    Q_PROPERTY(QUrl productPageUrl READ productPageUrl CONSTANT FINAL)
    Q_PROPERTY(QString supportEmailAddress READ supportEmailAddress CONSTANT FINAL)

public:
    using QObject::QObject;

    QUrl websiteUrl() const { return SupportLinks::websiteUrl(); }
    QString websiteLabel() const { return SupportLinks::websiteLabel(); }
    QUrl productPageUrl() const { return SupportLinks::productPageUrl(); }
    QString supportEmailAddress() const { return SupportLinks::supportEmailAddress(); }
    // "" when the build's online privacy address does not parse.
    Q_INVOKABLE QString onlinePrivacyPageUrl() const;
};
