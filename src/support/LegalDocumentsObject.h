#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QQuickTextDocument>

// QML side: the singleton LegalDocuments.
class LegalDocumentsObject : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(LegalDocuments)
    QML_SINGLETON

public:
    using QObject::QObject;

    // File URL of the page's document ("privacy" or "terms"), or "" when it is missing.
    Q_INVOKABLE QString documentUrl(const QString &page) const;
    Q_INVOKABLE QString title(const QString &page) const;
    Q_INVOKABLE QString versionText() const;
    // Contents of a local HTML file, "" when it cannot be read.
    Q_INVOKABLE QString readHtml(const QString &fileUrl) const;
    // { action: "ignore" | "open" | "show" | "scroll", url, fragment }
    Q_INVOKABLE QVariantMap decideLink(const QString &link, const QString &documentUrl) const;
    // Character position of the anchor named `name` in the text, or -1.
    Q_INVOKABLE int anchorPosition(QQuickTextDocument *document, const QString &name) const;
    Q_INVOKABLE bool openExternally(const QString &url) const;
};
