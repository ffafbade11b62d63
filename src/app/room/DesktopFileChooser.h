#pragma once

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

class PortalFileChooser;

// The desktop's own file chooser for the room screen, through the portal on the session bus. It
// answers each open() once: chosen(urls), cancelled(), or unavailable() when the desktop has none, so
// the screen draws its own.
class DesktopFileChooser : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit DesktopFileChooser(QObject *parent = nullptr);
    ~DesktopFileChooser() override;

    // window: the room's window, which the chooser is modal to; folder: where it opens.
    Q_INVOKABLE void open(QWindow *window, const QUrl &folder);
    Q_INVOKABLE void close();

signals:
    void chosen(const QVariantList &urls);
    void cancelled();
    void unavailable();

private:
    PortalFileChooser *m_portal;
};
