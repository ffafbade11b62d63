// Qt Quick tests of the kit: appearance and palette, with a fake desktop portal on a private bus.

#include "../helpers/PrivateSessionBus.h"
#include "app/kit/KitEngine.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class PortalControl : public QObject
{
    Q_OBJECT
public:
    explicit PortalControl(PrivateSessionBus *bus) : m_bus(bus) {}
    Q_INVOKABLE bool setColorScheme(int scheme) { return m_bus->setColorScheme(uint(scheme)); }
    Q_INVOKABLE bool start(int scheme)
    {
        return m_bus->startPortal({QStringLiteral("--scheme"), QString::number(scheme)});
    }
    Q_INVOKABLE void stop() { m_bus->stopPortal(); }

private:
    PrivateSessionBus *m_bus;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The bus must exist before anything opens the session bus connection.
        if (!m_bus.start() || !m_bus.startPortal({QStringLiteral("--scheme"), QStringLiteral("0")}))
            qFatal("could not start the private bus and the fake portal");
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        prepareQmlEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("portal"), &m_control);
    }

private:
    PrivateSessionBus m_bus;
    PortalControl m_control{&m_bus};
};

QUICK_TEST_MAIN_WITH_SETUP(kit, Setup)

#include "main.moc"
