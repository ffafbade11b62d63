#pragma once

#include "bluetooth/BluezDBusTypes.h"

#include <QDBusConnection>
#include <QObject>

#include <utility>

class QDBusServiceWatcher;

// The adapter in use (one that also has `requiredInterface`, when given) and its power, kept current as
// bluetoothd comes and goes, adapters are added or removed and radios are switched on and off. The one in use is
// kept while it is there and on; otherwise a powered one is taken. The BlueZ central and peripheral each follow one.
class BluezAdapter : public QObject
{
    Q_OBJECT
public:
    enum class State { unknown, unsupported, unauthorized, poweredOff, poweredOn };

    explicit BluezAdapter(const QDBusConnection &bus, QString requiredInterface = {}, QObject *parent = nullptr);

    State state() const { return m_state; }
    // The state in a stack interface's own enumeration, which names the same cases.
    template <typename StackState>
    StackState stateAs() const
    {
        switch (m_state) {
        case State::unknown: return StackState::unknown;
        case State::unsupported: return StackState::unsupported;
        case State::unauthorized: return StackState::unauthorized;
        case State::poweredOff: return StackState::poweredOff;
        case State::poweredOn: return StackState::poweredOn;
        }
        return StackState::unknown;
    }
    // The adapter's object path; empty without one.
    QString path() const { return m_path; }
    // bluetoothd's unique bus name; empty while it is not there.
    QString daemonName() const { return m_daemonName; }

signals:
    // Another adapter, or none: whatever belonged to the old one is gone. Comes before the other two.
    void adapterChanged();
    // bluetoothd's object tree as just read, in which the adapter was found.
    void objectsRead(const BluezManagedObjects &objects);
    void stateChanged();

private slots:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated,
                             const QDBusMessage &message);
    void onInterfacesAdded(const QDBusMessage &message);
    void onInterfacesRemoved(const QDBusMessage &message);

private:
    void refresh();
    // The adapter to use in `objects` and whether it is on; no path without any adapter.
    std::pair<QString, bool> chooseAdapter(const BluezManagedObjects &objects) const;
    void daemonGone();
    void setPath(const QString &path);
    void setState(State state);

    QDBusConnection m_bus;
    QString m_requiredInterface;
    QDBusServiceWatcher *m_watcher = nullptr;
    State m_state = State::unknown;
    QString m_path;
    QString m_daemonName;
    bool m_hadAdapter = false;
    int m_generation = 0;
};
