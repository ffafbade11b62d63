#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QUrl>

class QDBusMessage;

// Files chosen in the desktop's own chooser through the desktop portal (FileChooser.OpenFile with
// several items allowed). Where there is no portal, or it has no chooser, it says so and the caller
// draws one of its own.
class PortalFileChooser : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        chosen,      // the user chose files (urls holds them, in the chooser's order)
        cancelled,   // the user cancelled, or close() ended the chooser
        unavailable, // no portal chooser answered: choose another way
    };
    Q_ENUM(Outcome)

    explicit PortalFileChooser(const QDBusConnection &bus, QObject *parent = nullptr);
    ~PortalFileChooser() override;

    // Asks for one or more files. parentWindow is the portal's window identifier ("x11:<hex id>", or
    // "" when there is none to give); folder is where the chooser opens (may be empty). finished()
    // follows exactly once per open(); an open() while one is running is ignored.
    void open(const QString &parentWindow, const QString &title, const QString &folder);
    // Ends a running request: the portal's chooser closes and finished(cancelled) follows at once.
    void close();
    bool isOpen() const { return m_open; }

    // The portal's identifier of a window on this display ("" when it has none for it).
    static QString parentWindowId(quintptr winId, const QString &platformName);

signals:
    void finished(PortalFileChooser::Outcome outcome, const QList<QUrl> &urls);

public slots:
    // Connected by name over D-Bus, which only calls public slots.
    void onResponse(const QDBusMessage &message);

private:
    void watch(const QString &handle);
    void unwatch();
    void finish(Outcome outcome, const QList<QUrl> &urls = {});

    QDBusConnection m_bus;
    QString m_handle;
    bool m_open = false;
    quint64 m_request = 0;
};
