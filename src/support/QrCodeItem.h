#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The QR code of `text`, made at `side` pixels and drawn scaled to the item without
// interpolation, so every module keeps hard edges. Draws nothing when no code can be made.
class QrCodeItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(int side READ side WRITE setSide NOTIFY sideChanged FINAL)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged FINAL)

public:
    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int side() const { return m_side; }
    void setSide(int side);
    bool hasImage() const { return !m_image.isNull(); }
    QImage image() const { return m_image; }

    // Saves the generated image (not the scaled drawing) as PNG; false when there is none.
    Q_INVOKABLE bool saveImage(const QString &path) const;

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void sideChanged();
    void imageChanged();

private:
    void rebuild();

    QString m_text;
    int m_side = 360;
    QImage m_image;
};
