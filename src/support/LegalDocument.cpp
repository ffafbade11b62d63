#include "support/LegalDocument.h"

#include "config/BuildConfig.h"
#include "support/LinkOpener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>

namespace {

QString g_resourceDir;
constexpr qint64 kMaxDocumentBytes = 4 * 1024 * 1024;

} // namespace

namespace LegalDocuments {

std::optional<LegalDocument> fromPageName(QStringView page)
{
    if (page == u"privacy")
        return LegalDocument::Privacy;
    if (page == u"terms")
        return LegalDocument::Terms;
    return std::nullopt;
}

QString baseName(LegalDocument doc)
{
    return doc == LegalDocument::Privacy ? QStringLiteral("privacy-policy") : QStringLiteral("terms-and-conditions");
}

QString title(LegalDocument doc)
{
    return doc == LegalDocument::Privacy ? QStringLiteral("Privacy Policy") : QStringLiteral("Terms & Conditions");
}

QString resourceDirectory()
{
    return g_resourceDir.isEmpty() ? QCoreApplication::applicationDirPath() : g_resourceDir;
}

void setResourceDirectory(const QString &dir)
{
    g_resourceDir = dir;
}

QUrl url(LegalDocument doc, const QString &resourceDir)
{
    const QString file = baseName(doc) + QStringLiteral(".html");
    const QDir dir(resourceDir);
    for (const QString &candidate : {dir.filePath(file), dir.filePath(QStringLiteral("Legal/") + file)}) {
        if (QFileInfo(candidate).isFile())
            return QUrl::fromLocalFile(QFileInfo(candidate).absoluteFilePath());
    }
    return {};
}

QUrl url(LegalDocument doc)
{
    return url(doc, resourceDirectory());
}

QString aboutVersionText(const QString &version, const QString &build)
{
    return QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("1.0") : version) + QStringLiteral(" (")
        + (build.isEmpty() ? QStringLiteral("1") : build) + QLatin1Char(')');
}

} // namespace LegalDocuments

LinkDecision decideLink(const QUrl &link, const QUrl &documentUrl)
{
    if (link.isEmpty() || !link.isValid())
        return {};
    const QUrl target = documentUrl.resolved(link);
    if (!target.isLocalFile()) {
        if (target.scheme().isEmpty())
            return {};
        return {LinkDecision::OpenExternally, target, {}};
    }
    // Only files that really lie in the document's folder (symbolic links resolved).
    const QFileInfo doc(documentUrl.toLocalFile());
    const QString folder = doc.canonicalPath();
    const QString file = QFileInfo(target.toLocalFile()).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty() || !file.startsWith(folder + QLatin1Char('/')))
        return {};
    if (file == doc.canonicalFilePath()) {
        if (!target.hasFragment())
            return {};
        return {LinkDecision::ScrollTo, target, target.fragment(QUrl::FullyDecoded)};
    }
    LinkDecision show{LinkDecision::Show, QUrl::fromLocalFile(file), target.fragment(QUrl::FullyDecoded)};
    return show;
}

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
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxDocumentBytes)
        return {};
    return QString::fromUtf8(f.readAll());
}

QVariantMap LegalDocumentsObject::decideLink(const QString &link, const QString &documentUrl) const
{
    const LinkDecision d = ::decideLink(QUrl(link), QUrl(documentUrl));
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
