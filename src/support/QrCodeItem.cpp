#include "support/QrCodeItem.h"

#include <QPainter>
#include <qrencode.h>

#include <memory>

namespace {

// Level M, byte mode, four-module quiet zone, black on white, nearest-neighbour to side x side.
QImage qrImage(const QString &text, int side)
{
    constexpr int quietZone = 4;
    if (side <= 0 || text.isEmpty())
        return {};
    const QByteArray bytes = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int modules = code->width + 2 * quietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    for (int y = 0; y < side; ++y) {
        uchar *line = image.scanLine(y);
        const int my = int((qint64(y) * 2 + 1) * modules / (qint64(side) * 2)) - quietZone;
        for (int x = 0; x < side; ++x) {
            const int mx = int((qint64(x) * 2 + 1) * modules / (qint64(side) * 2)) - quietZone;
            const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width
                && (code->data[size_t(my) * size_t(code->width) + size_t(mx)] & 1);
            line[x] = dark ? 0 : 255;
        }
    }
    return image;
}

} // namespace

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
    m_image = qrImage(m_text, m_side);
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
    const qreal s = qMin(width(), height());
    const QRectF target((width() - s) / 2, (height() - s) / 2, s, s);
    painter->drawImage(target, m_image);
}
