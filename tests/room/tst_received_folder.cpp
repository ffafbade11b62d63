/*
 * Checks how the folder for received files is chosen, remembered and found again through
 * QSettings. A choice is stored as a path plus a bookmark; asking for the directory resolves the
 * bookmark when there is one, uses the bare path when there is none, and falls back to a default
 * under the downloads location when the choice cannot be used. Asking also creates a missing
 * folder. The settings outlive a test, so init drops the choice before each one.
 */
#include "room/ReceivedFolder.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestReceivedFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_default;

    QString sub(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_default = QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/Brevalune");
    }

    void init() { setReceivedFolder(std::nullopt); }

    void defaultFolderIsCreated()
    {
        // Removed first, so that the directory found afterwards must have been made by the call.
        QDir(m_default).removeRecursively();
        QCOMPARE(receivedFilesDirectory(), m_default);
        QVERIFY(QFileInfo(m_default).isDir());
        QCOMPARE(receivedFilesDirectory(), m_default);
    }

    void choosingAndClearing()
    {
        QDir().mkpath(sub("chosen"));
        setReceivedFolder(sub("chosen"));
        QCOMPARE(QSettings().value("receivedFilesFolder").toString(), sub("chosen"));
        QVERIFY(QSettings().contains("receivedFilesFolderBookmark"));
        QCOMPARE(receivedFilesDirectory(), sub("chosen"));

        setReceivedFolder(std::nullopt);
        QCOMPARE(QSettings().value("receivedFilesFolder").toString(), QString(""));
        QVERIFY(!QSettings().contains("receivedFilesFolderBookmark"));
        QCOMPARE(receivedFilesDirectory(), m_default);
    }

    void unusableChoicesFallBack()
    {
        // A file where a folder should be.
        QFile file(sub("plain-file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        setReceivedFolder(sub("plain-file"));
        QCOMPARE(receivedFilesDirectory(), m_default);
        // The fallback leaves the stored choice alone; the setting still names the file.
        QCOMPARE(QSettings().value("receivedFilesFolder").toString(), sub("plain-file"));

        // A bookmark that no longer resolves (the folder is gone): the default, entries kept.
        setReceivedFolder(sub("gone"));
        QCOMPARE(receivedFilesDirectory(), m_default);
        QVERIFY(QSettings().contains("receivedFilesFolderBookmark"));
    }

    void pathWithoutBookmarkIsCreated()
    {
        // Written past setReceivedFolder, so no bookmark goes with the path, init having dropped
        // the earlier choice.
        QSettings().setValue("receivedFilesFolder", sub("no-bookmark/inner"));
        QCOMPARE(receivedFilesDirectory(), sub("no-bookmark/inner"));
        QVERIFY(QFileInfo(sub("no-bookmark/inner")).isDir());
    }

    void bookmarkIsResolvedOncePerValue()
    {
        QDir().mkpath(sub("a"));
        setReceivedFolder(sub("a"));
        QCOMPARE(receivedFilesDirectory(), sub("a"));
        // The folder disappears: the cached resolution stands and the folder is made again.
        QDir(sub("a")).removeRecursively();
        // Resolving again would fail here, as it does for the missing folder "gone", and would
        // give the default instead.
        QCOMPARE(receivedFilesDirectory(), sub("a"));
        QVERIFY(QFileInfo(sub("a")).isDir());

        // A new choice is resolved afresh.
        QDir().mkpath(sub("b"));
        setReceivedFolder(sub("b"));
        QCOMPARE(receivedFilesDirectory(), sub("b"));
        // A damaged bookmark while an earlier one is cached: the default.
        QSettings().setValue("receivedFilesFolderBookmark", QByteArray("\x01 not a path"));
        QCOMPARE(receivedFilesDirectory(), m_default);
    }
};

QTEST_GUILESS_MAIN(TestReceivedFolder)
#include "tst_received_folder.moc"
