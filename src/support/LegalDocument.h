#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

// The two legal documents the application carries as HTML files.
enum class LegalDocument { Privacy, Terms };

namespace LegalDocuments {

std::optional<LegalDocument> fromPageName(QStringView page); // "privacy", "terms"
QString baseName(LegalDocument doc);                         // "privacy-policy", "terms-and-conditions"
QString title(LegalDocument doc);                            // "Privacy Policy", "Terms & Conditions"

// The folder the documents are looked up in: the executable's folder unless set.
QString resourceDirectory();
void setResourceDirectory(const QString &dir); // empty restores the default

// <dir>/<base>.html, else <dir>/Legal/<base>.html, else an empty URL. Looked up afresh each call.
QUrl url(LegalDocument doc, const QString &resourceDir);
QUrl url(LegalDocument doc);

// "Version 1.0 (1)"; an empty version or build falls back to "1.0" and "1".
QString aboutVersionText(const QString &version, const QString &build);

} // namespace LegalDocuments

// What to do with a link clicked in a legal page.
struct LinkDecision {
    enum Action {
        Ignore,         // no address, or a local file outside the document's folder
        OpenExternally, // not a local file: the desktop opens it, the page stays
        Show,           // another local file in the document's folder
        ScrollTo,       // a fragment of the shown file
    };
    Action action = Ignore;
    QUrl url;
    QString fragment;
};

// `link` as written in the document (possibly relative), `documentUrl` the shown file's URL.
LinkDecision decideLink(const QUrl &link, const QUrl &documentUrl);
