// Qt Quick tests of the window and the root view, driven through a RootController.

#include "app/RootController.h"
#include "app/kit/KitEngine.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest>
#include <chrono>

// Makes controllers and feeds them as the room store and the pairing service would.
class Harness : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int dismissCount MEMBER m_dismiss NOTIFY countsChanged)
    Q_PROPERTY(int attachCount MEMBER m_attach NOTIFY countsChanged)
public:
    Q_INVOKABLE RootController *newController(int splashMs)
    {
        // Both counts belong to the harness, not to a controller, so they start again at zero with
        // each new one; a controller made earlier still adds to them.
        m_dismiss = m_attach = 0;
        // With the harness as parent, the QML engine does not garbage-collect the controller; it
        // lives until the harness goes.
        auto *c = new RootController(RootController::Durations{std::chrono::milliseconds(splashMs)}, this);
        connect(c, &RootController::dismissPairingRequested, this, [this, c] {
            // Counted before the controller hears that pairing is idle, and announced after, so a
            // handler of countsChanged finds the new count and the idle state together.
            ++m_dismiss;
            // The service resets and goes idle.
            c->setPairingIdle(true);
            emit countsChanged();
        });
        // Only counted: the pairing state stays as it is until the test calls setPairingIdle().
        connect(c, &RootController::attachPairingRequested, this, [this] {
            ++m_attach;
            emit countsChanged();
        });
        return c;
    }
    Q_INVOKABLE void setLive(RootController *c, bool live) { c->setRoomLive(live); }
    Q_INVOKABLE void setPairingIdle(RootController *c, bool idle) { c->setPairingIdle(idle); }
    Q_INVOKABLE void key(QObject *window, int key, int modifiers = 0)
    {
        // QML hands the window over as a plain object; null or anything but a QQuickWindow gets no
        // key.
        if (auto *w = qobject_cast<QQuickWindow *>(window))
            QTest::keyClick(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }

signals:
    void countsChanged();

private:
    int m_dismiss = 0;
    int m_attach = 0;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        prepareQmlEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), &m_harness);
    }

private:
    Harness m_harness;
};

QUICK_TEST_MAIN_WITH_SETUP(root, Setup)

#include "main.moc"
