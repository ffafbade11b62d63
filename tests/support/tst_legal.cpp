/*
 * Checks how the legal documents are found on disk, how the About version text is put together and
 * what following a link in a document leads to. The lookup and link tests build a fresh temporary
 * folder for each data row, so no row sees files left by another. Data rows name files relative to
 * that folder, and the test functions turn the names into file URLs before comparing.
 */
#include "support/LegalDocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Creates missing parent folders first, because opening a QFile for writing does not. A failed
// open marks the running test as failed but returns only from this helper.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<html><body><p>x</p></body></html>");
}

} // namespace

class TstLegal : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void versionText();
    void linkDecision_data();
    void linkDecision();

private:
    QTemporaryDir m_dir;
};

void TstLegal::lookup_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("privacy");
    QTest::addColumn<QString>("terms");
    QTest::newRow("none") << QStringList() << "" << "";
    QTest::newRow("only Legal/terms") << QStringList{"Legal/terms-and-conditions.html"} << ""
                                      << "Legal/terms-and-conditions.html";
    QTest::newRow("top level wins") << QStringList{"privacy-policy.html", "Legal/privacy-policy.html"}
                                    << "privacy-policy.html" << "";
    // Creating the file x makes terms-and-conditions.html a folder, so existence alone must not
    // count as a match.
    QTest::newRow("a folder of that name is no document") << QStringList{"terms-and-conditions.html/x"} << "" << "";
    QTest::newRow("other extension") << QStringList{"privacy-policy.htm", "Legal/terms-and-conditions.HTML"} << ""
                                     << "";
}

void TstLegal::lookup()
{
    QFETCH(QStringList, files);
    QFETCH(QString, privacy);
    QFETCH(QString, terms);
    QTemporaryDir dir;
    for (const QString &f : files)
        touch(dir.filePath(f));
    // An empty expectation stands for an empty QUrl; joined to the folder path it would name the
    // folder itself.
    const auto expect = [&](const QString &rel) { return rel.isEmpty() ? QUrl() : QUrl::fromLocalFile(dir.filePath(rel)); };
    QCOMPARE(LegalDocuments::url(LegalDocument::Privacy, dir.path()), expect(privacy));
    QCOMPARE(LegalDocuments::url(LegalDocument::Terms, dir.path()), expect(terms));

    // Looked up afresh: a file removed since is not found.
    if (!privacy.isEmpty()) {
        QFile::remove(dir.filePath(privacy));
        // Only checks for a different URL: in the "top level wins" row the copy under Legal is
        // still there and may be found instead.
        QVERIFY(LegalDocuments::url(LegalDocument::Privacy, dir.path()) != expect(privacy));
    }
}

void TstLegal::versionText()
{
    QCOMPARE(LegalDocuments::aboutVersionText("2.3", "45"), QStringLiteral("Version 2.3 (45)"));
    // Each part has its own default: an empty version becomes 1.0, an empty build 1.
    QCOMPARE(LegalDocuments::aboutVersionText("", ""), QStringLiteral("Version 1.0 (1)"));
    QCOMPARE(LegalDocuments::aboutVersionText("2.3", ""), QStringLiteral("Version 2.3 (1)"));
}

void TstLegal::linkDecision_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("target"); // relative to the document folder for local files
    QTest::addColumn<QString>("fragment");

    QTest::newRow("empty") << "" << int(LinkDecision::Ignore) << "" << "";
    QTest::newRow("https") << "https://example.org/a?b=c" << int(LinkDecision::OpenExternally)
                           << "https://example.org/a?b=c" << "";
    QTest::newRow("mailto") << "mailto:support@example.org" << int(LinkDecision::OpenExternally)
                            << "mailto:support@example.org" << "";
    QTest::newRow("file in the folder") << "other.html" << int(LinkDecision::Show) << "other.html" << "";
    QTest::newRow("file in the folder, fragment") << "other.html#b" << int(LinkDecision::Show) << "other.html" << "b";
    QTest::newRow("fragment") << "#data" << int(LinkDecision::ScrollTo) << "doc.html" << "data";
    QTest::newRow("same file with fragment") << "doc.html#data" << int(LinkDecision::ScrollTo) << "doc.html" << "data";
    QTest::newRow("same file, no fragment") << "doc.html" << int(LinkDecision::Ignore) << "" << "";
    QTest::newRow("file outside") << "../outside.html" << int(LinkDecision::Ignore) << "" << "";
    QTest::newRow("absolute file outside") << "file:///etc/passwd" << int(LinkDecision::Ignore) << "" << "";
    // linkDecision makes escape.html a symbolic link inside docs to outside.html, so the name
    // looks local and only its resolved target shows that it leaves the folder.
    QTest::newRow("link leading outside") << "escape.html" << int(LinkDecision::Ignore) << "" << "";
    QTest::newRow("missing file") << "missing.html" << int(LinkDecision::Ignore) << "" << "";
}

void TstLegal::linkDecision()
{
    QFETCH(QString, link);
    QFETCH(int, action);
    QFETCH(QString, target);
    QFETCH(QString, fragment);

    QTemporaryDir dir;
    touch(dir.filePath("docs/doc.html"));
    touch(dir.filePath("docs/other.html"));
    // Exists on purpose, so "../outside.html" is ignored for its place and not for being missing.
    touch(dir.filePath("outside.html"));
    QVERIFY(QFile::link(dir.filePath("outside.html"), dir.filePath("docs/escape.html")));
    const QUrl doc = QUrl::fromLocalFile(dir.filePath("docs/doc.html"));

    const LinkDecision d = decideLink(QUrl(link), doc);
    QCOMPARE(int(d.action), action);
    QCOMPARE(d.fragment, fragment);
    // An external target is compared as written, a local one as a canonical path, since the
    // temporary folder may itself be reached through a symbolic link. The fragment was compared
    // above and is cut off here: "other.html#b" must give docs/other.html and "b".
    if (action == LinkDecision::OpenExternally)
        QCOMPARE(d.url, QUrl(target));
    else if (action != LinkDecision::Ignore)
        QCOMPARE(QUrl(d.url.toString(QUrl::RemoveFragment)),
                 QUrl::fromLocalFile(QFileInfo(dir.filePath("docs/" + target)).canonicalFilePath()));
}

QTEST_MAIN(TstLegal)
#include "tst_legal.moc"
