#include "support/LinkOpener.h"
#include "support/SupportNavigator.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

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
        return m_succeed;
    }
    void showFolder(const QString &path) override
    {
        m_folders << path;
        emit changed();
    }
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
    QStringList m_urls;
    QStringList m_folders;
    bool m_succeed = true;
};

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
        engine->rootContext()->setContextProperty("testDesktop", &m_desktop);
    }

private:
    RecordingDesktop m_desktop;
};

QUICK_TEST_MAIN_WITH_SETUP(support_quick, Setup)

#include "tst_support_quick.moc"
