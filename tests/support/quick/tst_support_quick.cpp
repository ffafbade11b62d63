/*
 * Runs the Qt Quick tests of the support pages without opening a browser, mail app or file
 * manager. Setup registers one RecordingDesktop as the current LinkOpener and exposes that same
 * object to QML as testDesktop. Whatever the code under test sends through LinkOpener is appended
 * to lists the QML tests can read back, while the invokable methods prepare folders, files and
 * clipboard for them. The recorded state is shared between tests, so it stays until reset() is
 * called.
 */
#include "app/kit/KitEngine.h"
#include "support/LegalDocument.h"
#include "support/LinkOpener.h"
#include "support/SupportNavigator.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(Tandemleaf_KitPlugin)
Q_IMPORT_QML_PLUGIN(Tandemleaf_SupportPlugin)

// Records what the pages hand to the desktop instead of opening anything.
class RecordingDesktop : public QObject, public LinkOpener
{
    Q_OBJECT
    Q_PROPERTY(QStringList urls MEMBER m_urls NOTIFY changed)
    Q_PROPERTY(QStringList folders MEMBER m_folders NOTIFY changed)
    Q_PROPERTY(bool succeed MEMBER m_succeed NOTIFY changed)

public:
    bool openUrl(const QUrl &url) override
    {
        m_urls << url.toString(QUrl::FullyEncoded);
        emit changed();
        // The address is recorded even when succeed is false, so a test can play a failed open and
        // still see what was asked for.
        return m_succeed;
    }
    // Mail links land in the same urls list, and done has already run when this returns.
    void openMail(const QUrl &url, QObject *, std::function<void(bool)> done) override { done(openUrl(url)); }
    void showFolder(const QString &path) override
    {
        m_folders << path;
        emit changed();
    }
    // Puts the named legal documents ("privacy", "terms") in a fresh resource folder.
    Q_INVOKABLE void installLegalDocuments(const QStringList &names)
    {
        // Replacing the pointer deletes the previous folder, so documents from an earlier call are
        // gone; an empty list leaves an empty Legal folder.
        m_legal = std::make_unique<QTemporaryDir>();
        QDir().mkpath(m_legal->filePath("Legal"));
        for (const QString &name : names) {
            const QString file = name == "privacy" ? "privacy-policy.html" : "terms-and-conditions.html";
            QFile::copy(QStringLiteral(TL_SOURCE_DIR "/src/support/legal/") + file, m_legal->filePath("Legal/" + file));
        }
        LegalDocuments::setResourceDirectory(m_legal->path());
    }
    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void setClipboardText(const QString &text) const { QGuiApplication::clipboard()->setText(text); }
    Q_INVOKABLE bool makeFolder(const QString &path) const { return QDir().mkpath(path); }
    Q_INVOKABLE bool makeFile(const QString &path) const
    {
        QFile f(path);
        // Opening for writing creates the file, or empties one that exists; the destructor of f
        // closes it.
        return f.open(QIODevice::WriteOnly);
    }
    Q_INVOKABLE bool folderExists(const QString &path) const { return QFileInfo(path).isDir(); }
    Q_INVOKABLE bool removeFolder(const QString &path) const { return QDir(path).removeRecursively(); }
    Q_INVOKABLE QString scratchFile(const QString &name)
    {
        // Created on first use and then shared, so two names give two files in one folder; reset()
        // does not clear it.
        if (!m_scratch)
            m_scratch = std::make_unique<QTemporaryDir>();
        return m_scratch->filePath(name);
    }
    Q_INVOKABLE QString tempPath() const { return m_legal ? m_legal->path() : QString(); }
    // Runs zbarimg on a PNG and gives what it decoded ("" when nothing).
    Q_INVOKABLE QString decodeQr(const QString &png) const;

    Q_INVOKABLE void reset()
    {
        m_urls.clear();
        m_folders.clear();
        m_succeed = true;
        emit changed();
    }

signals:
    void changed();

private:
    std::unique_ptr<QTemporaryDir> m_legal;
    std::unique_ptr<QTemporaryDir> m_scratch;
    QStringList m_urls;
    QStringList m_folders;
    bool m_succeed = true;
};

QString RecordingDesktop::decodeQr(const QString &png) const
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), png});
    // Also false when zbarimg cannot be started, so a missing tool looks the same as an image with
    // no code.
    if (!zbar.waitForFinished(20000))
        return {};
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QCoreApplication::setOrganizationName("Tandemleaf");
        QCoreApplication::setApplicationName("Velmoray");
        LinkOpener::setCurrent(&m_desktop);
        // The test window is not the application's main window: nothing to raise.
        SupportNavigator::shared().setWindowActivator({});
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        prepareQmlEngine(*engine);
        // The engine does not own a context property object; m_desktop belongs to Setup.
        engine->rootContext()->setContextProperty("testDesktop", &m_desktop);
    }

private:
    RecordingDesktop m_desktop;
};

QUICK_TEST_MAIN_WITH_SETUP(support_quick, Setup)

#include "tst_support_quick.moc"
