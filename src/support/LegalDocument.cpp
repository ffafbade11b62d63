/*
 * Finds the HTML files of the legal pages and decides what a click on a link in them does. url()
 * looks in the directory held in g_resourceDir, or in the executable's folder while that is empty.
 * decideLink resolves a link against the shown file's URL and sorts the result by where it points.
 */
#include "support/LegalDocument.h"

#include "support/SupportPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString g_resourceDir;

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
    return SupportPages::title(doc == LegalDocument::Privacy ? SupportPage::Privacy : SupportPage::Terms);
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
        // No scheme after resolving means documentUrl gave no absolute base, so there is nothing
        // to open.
        if (target.scheme().isEmpty())
            return {};
        return {LinkDecision::OpenExternally, target, {}};
    }
    // Only files that really lie in the document's folder (symbolic links resolved).
    const QFileInfo doc(documentUrl.toLocalFile());
    const QString folder = doc.canonicalPath();
    const QString file = QFileInfo(target.toLocalFile()).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so dead links are ignored too.
    // The added slash keeps a folder such as /a/legal from matching /a/legal-old/x.html;
    // subfolders do pass.
    if (folder.isEmpty() || file.isEmpty() || !file.startsWith(folder + QLatin1Char('/')))
        return {};
    // "#use" resolves to the shown file with the fragment "use" and scrolls; a link to the file
    // without a fragment does nothing.
    if (file == doc.canonicalFilePath()) {
        if (!target.hasFragment())
            return {};
        return {LinkDecision::ScrollTo, target, target.fragment(QUrl::FullyDecoded)};
    }
    // The URL is rebuilt from the canonical path, so it carries no fragment; that travels in its
    // own field.
    LinkDecision show{LinkDecision::Show, QUrl::fromLocalFile(file), target.fragment(QUrl::FullyDecoded)};
    return show;
}
