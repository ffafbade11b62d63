#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQuickImageProvider>

// Serves the room's invite QR image to QML as "image://invite/<revision>". The feed copies the
// store's image on the main thread whenever it changes and bumps the revision, so an Image
// bound to the revision reloads exactly when the invite changes.
class InviteImageProvider : public QQuickImageProvider
{
public:
    InviteImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    void setImage(const QImage &image)
    {
        QMutexLocker lock(&m_mutex);
        m_image = image;
    }

    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        QMutexLocker lock(&m_mutex);
        if (size)
            *size = m_image.size();
        return m_image;
    }

private:
    QMutex m_mutex;
    QImage m_image;
};

// Watches an object with an "inviteQR" image property and its "inviteQRChanged" signal.
class InviteImageFeed : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY revisionChanged)

public:
    InviteImageFeed(InviteImageProvider *provider, QObject *parent = nullptr) : QObject(parent), m_provider(provider)
    {
    }

    void setRoom(QObject *room)
    {
        if (m_room)
            disconnect(m_room, nullptr, this, nullptr);
        m_room = room;
        if (room)
            connect(room, SIGNAL(inviteQRChanged()), this, SLOT(refresh()));
        refresh();
    }

    int revision() const { return m_revision; }
    bool hasImage() const { return m_hasImage; }

public slots:
    void refresh()
    {
        const QImage image = m_room ? m_room->property("inviteQR").value<QImage>() : QImage();
        m_provider->setImage(image);
        m_hasImage = !image.isNull();
        ++m_revision;
        emit revisionChanged();
    }

signals:
    void revisionChanged();

private:
    InviteImageProvider *m_provider;
    QPointer<QObject> m_room;
    int m_revision = 0;
    bool m_hasImage = false;
};
