// The reveal in the file manager over a private session bus: ShowItems gets the completed file's
// URI; without a file manager (absent, or answering with an error) the file's folder is opened.

#include "common/PrivateBus.h"
#include "app/room/RoomScreenSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.FileManager1");
}

// The desktop's file manager as far as the reveal goes: records every ShowItems call.
class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> calls;
    QStringList startupIds;
    bool fail = false;

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        calls.append(uris);
        startupIds.append(startupId);
        if (fail)
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
    }
};

// Stands in for the desktop's URL opener.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

class RevealTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.isRunning(), qPrintable(m_bus.error()));
        // Before anything opens the session bus: the process's session bus is the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
        m_service = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("file-manager"));
        QVERIFY(m_service.isConnected());
        QVERIFY(m_service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(m_dir.isValid());
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void reveal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("manager"); // "present", "failing" or "absent"
        QTest::newRow("file manager") << "photo.jpg" << "present";
        // Characters a shell would act on stay inside the URI, percent-encoded where a URI needs it.
        QTest::newRow("shell characters") << "a $(touch pwned); b`id` #1 %20.txt" << "present";
        QTest::newRow("file manager fails") << "notes.txt" << "failing";
        QTest::newRow("no file manager") << "report.pdf" << "absent";
    }

    void reveal()
    {
        QFETCH(QString, name);
        QFETCH(QString, manager);
        const QString path = m_dir.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        auto *bus = m_service.interface();
        const bool owned = bus->isServiceRegistered(serviceName);
        if (manager == QLatin1String("absent") && owned)
            QVERIFY(m_service.unregisterService(serviceName));
        else if (manager != QLatin1String("absent") && !owned)
            QVERIFY(m_service.registerService(serviceName));
        m_fileManager.fail = manager == QLatin1String("failing");
        m_fileManager.calls.clear();
        m_fileManager.startupIds.clear();
        m_opened.urls.clear();

        // Only a completed file with a path is revealed.
        QVERIFY(!RoomScreenSupport::revealFile(QStringLiteral("transferring"), path));
        QVERIFY(!RoomScreenSupport::revealFile(QStringLiteral("completed"), QVariant()));
        QVERIFY(RoomScreenSupport::revealFile(QStringLiteral("completed"), path));

        const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        if (manager != QLatin1String("absent")) {
            QTRY_COMPARE_WITH_TIMEOUT(m_fileManager.calls.size(), 1, 10000);
            QCOMPARE(m_fileManager.calls.constFirst(), QStringList{uri});
            QCOMPARE(QUrl(uri).toLocalFile(), path);
            QCOMPARE(m_fileManager.startupIds.constFirst(), QString());
        }
        if (manager == QLatin1String("present")) {
            // Give a fallback the time it would take, then check there was none.
            QTest::qWait(200);
            QVERIFY(m_opened.urls.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.urls.size(), 1, 10000);
            QCOMPARE(m_opened.urls.constFirst(), QUrl::fromLocalFile(m_dir.path()));
        }
        QCOMPARE(m_fileManager.calls.size(), manager == QLatin1String("absent") ? 0 : 1);
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("pwned"))));
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    }

private:
    PrivateBus m_bus;
    QDBusConnection m_service{QStringLiteral("unset")};
    FakeFileManager m_fileManager;
    OpenedUrls m_opened;
    QTemporaryDir m_dir;
};

QTEST_MAIN(RevealTest)
#include "reveal_test.moc"
