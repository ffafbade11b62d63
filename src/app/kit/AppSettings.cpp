/*
 * Keeps two stored strings in memory as a process-wide singleton for QML and writes them through
 * to QSettings. The constructor loads both, the setters store and then notify, and reload() picks
 * up values written elsewhere. A change signal is emitted only after its member is updated, so a
 * binding that reads back sees the new value.
 */
#include "app/kit/AppSettings.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QPointer>
#include <QSettings>

namespace {
QPointer<AppSettings> s_instance;

QString storedString(const QString &key, const QString &fallback)
{
    const QVariant v = QSettings().value(key);
    return v.isValid() ? v.toString() : fallback;
}
} // namespace

AppSettings *AppSettings::instance()
{
    if (!s_instance)
        s_instance = new AppSettings(QCoreApplication::instance());
    return s_instance;
}

AppSettings *AppSettings::create(QQmlEngine *, QJSEngine *)
{
    AppSettings *s = instance();
    // The object is parented to the application, so the QML engine must not take it over and
    // delete it.
    QJSEngine::setObjectOwnership(s, QJSEngine::CppOwnership);
    return s;
}

AppSettings::AppSettings(QObject *parent) : QObject(parent)
{
    m_appAppearance = storedString(kAppAppearanceKey, QStringLiteral("system"));
    m_receivedFilesFolder = storedString(kReceivedFilesFolderKey, QString());
}

void AppSettings::setAppAppearance(const QString &value)
{
    // Stored before the comparison, because other code may have written QSettings directly and
    // left it different from the member.
    QSettings().setValue(kAppAppearanceKey, value);
    if (value == m_appAppearance)
        return;
    m_appAppearance = value;
    emit appAppearanceChanged();
}

void AppSettings::setReceivedFilesFolder(const QString &value)
{
    QSettings().setValue(kReceivedFilesFolderKey, value);
    if (value == m_receivedFilesFolder)
        return;
    m_receivedFilesFolder = value;
    emit receivedFilesFolderChanged();
}

void AppSettings::reload()
{
    const QString appearance = storedString(kAppAppearanceKey, QStringLiteral("system"));
    const QString folder = storedString(kReceivedFilesFolderKey, QString());
    if (appearance != m_appAppearance) {
        m_appAppearance = appearance;
        emit appAppearanceChanged();
    }
    if (folder != m_receivedFilesFolder) {
        m_receivedFilesFolder = folder;
        emit receivedFilesFolderChanged();
    }
}
