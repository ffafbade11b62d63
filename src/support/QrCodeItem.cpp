/*
 * Keeps a QR image in step with the text and side and paints it. Both setters end in rebuild,
 * which stores the image, so paint only has to scale it and saveImage writes it at its generated
 * size.
 */
#include "support/QrCodeItem.h"

#include "room/QRImage.h"

#include <QPainter>

QrCodeItem::QrCodeItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setSmooth(false);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    rebuild();
}

void QrCodeItem::setSide(int side)
{
    if (side == m_side)
        return;
    m_side = side;
    emit sideChanged();
    rebuild();
}

void QrCodeItem::rebuild()
{
    const bool had = hasImage();
    m_image = m_text.isEmpty() ? QImage() : makeQRImage(m_text, m_side);
    // A new image can replace an old one while hasImage stays true, so that is signalled too. Only
    // going from none to none is silent.
    if (had != hasImage() || had)
        emit imageChanged();
    update();
}

bool QrCodeItem::saveImage(const QString &path) const
{
    return !m_image.isNull() && m_image.save(path, "PNG");
}

void QrCodeItem::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The largest centred square: an item of 300 by 200 gets a side of 200 at (50, 0).
    const qreal s = qMin(width(), height());
    const QRectF target((width() - s) / 2, (height() - s) / 2, s, s);
    painter->drawImage(target, m_image);
}
