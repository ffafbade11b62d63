#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// Reads the desktop's preferred colour scheme from the settings portal
// (org.freedesktop.appearance color-scheme) and follows its changes. Without a portal,
// or with "no preference", the scheme is light.
class PortalColorScheme : public QObject
{
    Q_OBJECT
public:
    explicit PortalColorScheme(const QDBusConnection &bus, QObject *parent = nullptr);

    bool prefersDark() const { return m_dark; }

    // The portal's value: 1 prefers dark, 2 prefers light, 0 (or anything else) no preference.
    static bool isDarkValue(const QVariant &value);

signals:
    void prefersDarkChanged(bool dark);

public slots:
    // Connected by name over D-Bus, which only calls public slots.
    void onSettingChanged(const QDBusMessage &message);

private:
    void read(bool useReadOne);
    void setDark(bool dark);

    QDBusConnection m_bus;
    QDBusServiceWatcher *m_watcher = nullptr;
    bool m_dark = false;
    // Bumped by every change signal, so a read answered after a change cannot undo it.
    quint64 m_generation = 0;
};
