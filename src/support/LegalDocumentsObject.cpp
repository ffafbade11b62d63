/*
 * Serves the legal pages to QML and keeps no state between calls. A page name resolves to a
 * document, whose address readHtml can turn into text. For a link inside that text, decideLink
 * returns an action, an address and a fragment, and anchorPosition turns an anchor name into a
 * place in the text.
 */
#include "support/LegalDocumentsObject.h"

#include "config/BuildConfig.h"
#include "support/LegalDocument.h"
#include "support/LinkOpener.h"

#include <QFile>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>

namespace {

constexpr qint64 kMaxDocumentBytes = 4 * 1024 * 1024;

} // namespace

QString LegalDocumentsObject::documentUrl(const QString &page) const
{
    const auto doc = LegalDocuments::fromPageName(page);
    return doc ? LegalDocuments::url(*doc).toString(QUrl::FullyEncoded) : QString();
}

QString LegalDocumentsObject::title(const QString &page) const
{
    const auto doc = LegalDocuments::fromPageName(page);
    return doc ? LegalDocuments::title(*doc) : QString();
}

QString LegalDocumentsObject::versionText() const
{
    return LegalDocuments::aboutVersionText(QString::fromUtf8(BuildConfig::appVersion),
                                            QString::fromUtf8(BuildConfig::buildNumber));
}

QString LegalDocumentsObject::readHtml(const QString &fileUrl) const
{
    const QUrl url(fileUrl);
    if (!url.isLocalFile())
        return {};
    QFile f(url.toLocalFile());
    // The size is checked before reading, so an oversized file is never loaded. Exactly 4194304
    // bytes is still accepted; one byte more gives "".
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxDocumentBytes)
        return {};
    return QString::fromUtf8(f.readAll());
}

QVariantMap LegalDocumentsObject::decideLink(const QString &link, const QString &documentUrl) const
{
    // The leading :: picks the free function; without it the name would find this method instead.
    const LinkDecision d = ::decideLink(QUrl(link), QUrl(documentUrl));
    // Indexed by the numeric value of d.action, so the order must match that enumeration: 0 gives
    // "ignore", 3 gives "scroll". A value added there needs a name here, or the index runs past
    // the array.
    static const char *names[] = {"ignore", "open", "show", "scroll"};
    return {{QStringLiteral("action"), QString::fromLatin1(names[d.action])},
            {QStringLiteral("url"), d.url.toString(QUrl::FullyEncoded)},
            {QStringLiteral("fragment"), d.fragment}};
}

int LegalDocumentsObject::anchorPosition(QQuickTextDocument *document, const QString &name) const
{
    if (!document || name.isEmpty())
        return -1;
    const QTextDocument *text = document->textDocument();
    // Anchor names live in the character format of text fragments, so each block's fragments are
    // searched in document order. The first exact, case-sensitive match wins.
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().anchorNames().contains(name))
                return fragment.position();
        }
    }
    return -1;
}

bool LegalDocumentsObject::openExternally(const QString &url) const
{
    return LinkOpener::current().openUrl(QUrl(url));
}
