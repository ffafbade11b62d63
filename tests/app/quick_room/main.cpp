// Qt Quick tests of the room screen against a stand-in store whose state the tests set.

#include "../helpers/PrivateSessionBus.h"
#include "common/QrOnScreen.h"
#include "app/kit/Appearance.h"
#include "app/kit/KitEngine.h"
#include "app/room/FileRevealer.h"
#include "room/RoomStore.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest>
#include <ctime>

#include <memory>

// A list model of maps with fixed role names, changed row by row as the store's models are.
class MapListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    MapListModel(const QList<QByteArray> &roles, QObject *parent) : QAbstractListModel(parent)
    {
        for (int i = 0; i < roles.size(); ++i)
            m_roles.insert(Qt::UserRole + 1 + i, roles.at(i));
    }
    int count() const { return int(m_rows.size()); }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : count(); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.value(role)));
    }
    QHash<int, QByteArray> roleNames() const override { return m_roles; }

    Q_INVOKABLE void append(const QVariantMap &row)
    {
        beginInsertRows({}, count(), count());
        m_rows.append(row);
        endInsertRows();
        emit countChanged();
    }
    // Changes some values of a row in place.
    Q_INVOKABLE void change(int row, const QVariantMap &values)
    {
        for (auto it = values.begin(); it != values.end(); ++it)
            m_rows[row].insert(it.key(), it.value());
        emit dataChanged(index(row), index(row));
    }
    Q_INVOKABLE void clear()
    {
        beginResetModel();
        m_rows.clear();
        endResetModel();
        emit countChanged();
    }

signals:
    void countChanged();

private:
    QHash<int, QByteArray> m_roles;
    QList<QVariantMap> m_rows;
};

// The store as the room screen sees it: published state the tests set, operations it records.
class FakeRoom : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isHost MEMBER m_isHost NOTIFY changed)
    Q_PROPERTY(bool roomIsLive MEMBER m_live NOTIFY changed)
    Q_PROPERTY(int otherCount MEMBER m_others NOTIFY changed)
    Q_PROPERTY(QImage inviteQR MEMBER m_qr NOTIFY changed)
    Q_PROPERTY(bool hasInvite MEMBER m_hasInvite NOTIFY changed)
    Q_PROPERTY(QString inviteAddress MEMBER m_address NOTIFY changed)
    Q_PROPERTY(bool addressLost MEMBER m_addressLost NOTIFY changed)
    Q_PROPERTY(QObject *participants READ participants CONSTANT)
    Q_PROPERTY(QObject *messages READ messages CONSTANT)
    Q_PROPERTY(int refreshCount MEMBER m_refresh NOTIFY changed)
    Q_PROPERTY(int leaveCount MEMBER m_leave NOTIFY changed)
    Q_PROPERTY(QStringList sentTexts MEMBER m_texts NOTIFY changed)
    Q_PROPERTY(QVariantList sentFiles MEMBER m_files NOTIFY changed)

public:
    explicit FakeRoom(QObject *parent = nullptr)
        : QObject(parent),
          m_participants({"participantId", "name", "platform", "isHost", "joinedAtMillis"}, this),
          m_messages({"messageId", "isOutgoing", "timestamp", "kind", "text", "senderName", "senderId", "fileName",
                      "size", "transferred", "fileState", "localPath"},
                     this)
    {
    }
    QObject *participants() { return &m_participants; }
    QObject *messages() { return &m_messages; }

    Q_INVOKABLE void refreshInvite()
    {
        ++m_refresh;
        emit changed();
    }
    Q_INVOKABLE void leave(const QString & = {})
    {
        ++m_leave;
        emit changed();
    }
    // Records what arrives; like the store, a blank text is not sent.
    Q_INVOKABLE void sendText(const QString &text)
    {
        m_rawTexts.append(text);
        if (!text.trimmed().isEmpty())
            m_texts.append(text.trimmed());
        emit changed();
    }
    Q_INVOKABLE void sendFiles(const QStringList &paths)
    {
        m_files.append(QVariant(paths));
        emit changed();
    }
    Q_INVOKABLE int rawTextCount() const { return int(m_rawTexts.size()); }
    Q_INVOKABLE void setQR(bool present)
    {
        if (present) {
            QImage img(29, 29, QImage::Format_RGB32);
            img.fill(Qt::white);
            QPainter p(&img);
            for (int y = 0; y < 29; ++y)
                for (int x = 0; x < 29; ++x)
                    if ((x * 7 + y * 3 + x * y) % 5 < 2)
                        p.fillRect(x, y, 1, 1, Qt::black);
            m_qr = img;
        } else {
            m_qr = QImage();
        }
        emit changed();
    }

signals:
    void changed();

private:
    bool m_isHost = true;
    bool m_live = true;
    int m_others = 0;
    QImage m_qr;
    bool m_hasInvite = false;
    QString m_address;
    bool m_addressLost = false;
    MapListModel m_participants;
    MapListModel m_messages;
    int m_refresh = 0;
    int m_leave = 0;
    QStringList m_texts;
    QStringList m_rawTexts;
    QVariantList m_files;
};

class RecordingRevealer : public FileRevealer
{
public:
    void reveal(const QString &path) override { revealed.append(path); }
    QStringList revealed;
};

// Helpers the tests call: fresh stores, the reveal log, files to pick, a port that must stay
// untouched, the appearance and screenshots.
class Harness : public QObject
{
    Q_OBJECT
public:
    Harness()
    {
        FileRevealer::setCurrent(&m_revealer);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++m_connections;
                s->deleteLater();
            }
        });
    }
    ~Harness() override { FileRevealer::setCurrent(nullptr); }

    Q_INVOKABLE FakeRoom *newRoom() { return new FakeRoom(this); }
    // The address real stores find: 127.0.0.1 unless a test changes it; "" for none.
    Q_INVOKABLE void setStoreAddress(const QString &address) { *m_storeAddress = address; }
    // The real store, on 127.0.0.1 and a free port, with no advertiser, no inhibitor and no hotspot.
    Q_INVOKABLE QObject *newRealStore()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        RoomTimings timings;
        timings.defaultPort = probe.serverPort();
        probe.close();
        RoomEnvironment env;
        env.displayName = [] { return QStringLiteral("Desk"); };
        env.primaryAddress = [address = m_storeAddress](bool) {
            return address->isEmpty() ? std::nullopt : std::optional<RoomAddress>(RoomAddress{*address});
        };
        env.receivedFilesDirectory = [this] { return m_dir.path(); };
        env.isSharingOn = [] { return false; };
        env.startHotspot = [](QObject *, std::function<void(std::optional<QString>)> done) { done(std::nullopt); };
        env.stopHotspot = [] {};
        env.saveHotspot = [](const QString &, const QString &, QObject *, std::function<void(bool)> done) { done(true); };
        env.clearHotspot = [] {};
        env.loadHotspot = [](QObject *, std::function<void(std::optional<RoomHotspotDetails>)>) {};
        return new RoomStore(std::move(env), timings, this);
    }
    Q_INVOKABLE int conversationBound() const { return RoomMessageModel::maxEntries; }
    Q_INVOKABLE int storeState(QObject *store) const
    {
        auto *s = qobject_cast<RoomStore *>(store);
        return s ? int(s->state()) : -1;
    }
    Q_INVOKABLE QStringList revealed() const { return m_revealer.revealed; }
    Q_INVOKABLE void clearRevealed() { m_revealer.revealed.clear(); }
    // Makes empty files and returns their URLs.
    Q_INVOKABLE QVariantList makeFiles(const QStringList &names)
    {
        QVariantList urls;
        for (const QString &n : names) {
            const QString path = m_dir.filePath(n);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }
    // Makes a folder of empty files (a name ending in "/" is a subfolder); returns the folder's URL.
    Q_INVOKABLE QUrl makeFolder(const QString &name, const QStringList &entries)
    {
        QDir folder(m_dir.filePath(name));
        folder.mkpath(QStringLiteral("."));
        for (const QString &e : entries) {
            if (e.endsWith(QLatin1Char('/'))) {
                folder.mkpath(e);
            } else {
                QFile f(folder.filePath(e));
                f.open(QIODevice::WriteOnly);
            }
        }
        return QUrl::fromLocalFile(folder.absolutePath());
    }
    // Makes a symbolic link to `target`; returns its URL.
    Q_INVOKABLE QUrl makeLink(const QString &name, const QString &target)
    {
        const QString path = m_dir.filePath(name);
        QFile::link(target, path);
        return QUrl::fromLocalFile(path);
    }
    Q_INVOKABLE QString pathOf(const QUrl &url) const { return url.toLocalFile(); }
    Q_INVOKABLE int listen()
    {
        if (!m_server.isListening())
            m_server.listen(QHostAddress::LocalHost, 0);
        return m_server.serverPort();
    }
    Q_INVOKABLE int connections() const { return m_connections; }
    Q_INVOKABLE void setDark(bool dark) { Appearance::instance()->applyAppearance(dark ? "dark" : "light"); }
    // Saves a picture of the item when TL_SCREENSHOT_DIR names a folder.
    Q_INVOKABLE bool screenshot(QQuickItem *item, const QString &name)
    {
        const QString dir = qEnvironmentVariable("TL_SCREENSHOT_DIR");
        if (dir.isEmpty() || !item || !item->window())
            return false;
        const QImage image = item->window()->grabWindow();
        return image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }
    // Keeps a picture of the item's window under `name`.
    Q_INVOKABLE void grab(QQuickItem *item, const QString &name)
    {
        m_grabs.insert(name, item && item->window() ? item->window()->grabWindow() : QImage());
    }
    // How many pixels differ between two kept pictures inside `area` (scene coordinates), `except`
    // left out; -1 when a picture is missing or they differ in size.
    Q_INVOKABLE int changedPixels(const QString &a, const QString &b, const QRectF &area, const QRectF &except) const
    {
        const QImage one = m_grabs.value(a).convertToFormat(QImage::Format_ARGB32);
        const QImage two = m_grabs.value(b).convertToFormat(QImage::Format_ARGB32);
        if (one.isNull() || one.size() != two.size())
            return -1;
        const qreal ratio = one.devicePixelRatio();
        const QRect scaledArea = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & one.rect();
        const QRectF scaledExcept(except.topLeft() * ratio, except.size() * ratio);
        int changed = 0;
        for (int y = scaledArea.top(); y <= scaledArea.bottom(); ++y)
            for (int x = scaledArea.left(); x <= scaledArea.right(); ++x)
                if (!scaledExcept.contains(QPointF(x + 0.5, y + 0.5)) && one.pixel(x, y) != two.pixel(x, y))
                    ++changed;
        return changed;
    }
    // What zbarimg reads in the window's picture of the item, as drawn on screen ("" for nothing).
    Q_INVOKABLE QString decodeQr(QQuickItem *item)
    {
        if (!item || !item->window())
            return {};
        const QImage shot = item->window()->grabWindow();
        // The software renderer's grab has the window's pixels but does not always say so.
        const qreal dpr = qreal(shot.width()) / item->window()->width();
        const QRectF area = item->mapRectToScene(item->boundingRect());
        const QRect pixels(qRound(area.x() * dpr), qRound(area.y() * dpr), qRound(area.width() * dpr),
                           qRound(area.height() * dpr));
        const QString png = m_dir.filePath(QStringLiteral("qr.png"));
        if (!shot.copy(pixels).save(png))
            return {};
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), png});
        if (!zbar.waitForFinished(30000))
            return {};
        QByteArray decoded = zbar.readAllStandardOutput();
        if (decoded.endsWith('\n'))
            decoded.chop(1);
        return QString::fromUtf8(decoded);
    }
    // Device pixels a module of the QR item's code measures in the window's picture (0 when its
    // modules are not all the same square of whole pixels).
    Q_INVOKABLE int modulePixelsOnScreen(QQuickItem *qr) { return qrPixelsPerModuleOnScreen(qr); }
    Q_INVOKABLE qreal devicePixelRatio(QQuickItem *item) const
    {
        return item && item->window() ? item->window()->effectiveDevicePixelRatio() : 0;
    }
    Q_INVOKABLE void setClipboard(const QString &text) { QGuiApplication::clipboard()->setText(text); }
    // Milliseconds of processor time this thread has used: unlike the wall clock, it does not grow while
    // other work on the machine keeps the thread waiting.
    Q_INVOKABLE double threadCpuMs() const
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    Q_INVOKABLE void key(QObject *window, int key, int modifiers = 0)
    {
        if (auto *w = qobject_cast<QQuickWindow *>(window))
            QTest::keyClick(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }

private:
    QHash<QString, QImage> m_grabs;
    std::shared_ptr<QString> m_storeAddress = std::make_shared<QString>(QStringLiteral("127.0.0.1"));
    RecordingRevealer m_revealer;
    QTemporaryDir m_dir;
    QTcpServer m_server;
    int m_connections = 0;
};

// The fake desktop portal with a file chooser, on the private bus the tests run with.
class PortalControl : public QObject
{
    Q_OBJECT
public:
    explicit PortalControl(PrivateSessionBus *bus) : m_bus(bus) {}
    Q_INVOKABLE bool start() { return m_bus->startPortal({QStringLiteral("--file-chooser")}); }
    Q_INVOKABLE void stop() { m_bus->stopPortal(); }
    Q_INVOKABLE bool setChooserAnswer(int response, const QStringList &uris)
    {
        return m_bus->setChooserAnswer(uint(response), uris);
    }
    Q_INVOKABLE QVariantList chooserCalls() { return m_bus->chooserCalls().value("calls").toArray().toVariantList(); }

private:
    PrivateSessionBus *m_bus;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // Before anything opens the session bus: no portal on it unless a test starts one.
        if (!m_bus.start())
            qFatal("could not start the private bus");
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        prepareQmlEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), &m_harness);
        engine->rootContext()->setContextProperty(QStringLiteral("portal"), &m_portal);
    }

private:
    Harness m_harness;
    PrivateSessionBus m_bus;
    PortalControl m_portal{&m_bus};
};

QUICK_TEST_MAIN_WITH_SETUP(roomscreen, Setup)

#include "main.moc"
