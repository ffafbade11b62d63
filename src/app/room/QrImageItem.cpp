#include "app/room/QrImageItem.h"

#include "room/QRImage.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace {
// Fewer device pixels a module than this and scanners lose the code.
constexpr int minimumPixelsPerModule = 2;
} // namespace

QrImageItem::QrImageItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setSmooth(false);
}

void QrImageItem::setImage(const QImage &image)
{
    if (image == m_image && image.text() == m_image.text())
        return;
    m_image = image;
    m_grid = image.isNull() ? QImage() : qrModuleGrid(image);
    emit imageChanged();
    scaleChanged();
    update();
}

qreal QrImageItem::devicePixelRatio() const
{
    return window() ? window()->effectiveDevicePixelRatio() : 1.0;
}

qreal QrImageItem::minimumSide() const
{
    return m_minimumSide;
}

int QrImageItem::pixelsPerModule() const
{
    return m_pixelsPerModule;
}

void QrImageItem::scaleChanged()
{
    const qreal dpr = devicePixelRatio();
    const qreal minimum = modules() > 0 ? std::ceil(minimumPixelsPerModule * modules() / dpr) : 0;
    if (!qFuzzyCompare(minimum + 1, m_minimumSide + 1)) {
        m_minimumSide = minimum;
        emit minimumSideChanged();
    }
    const int available = int(std::floor(qMin(width(), height()) * dpr + 1e-6));
    const int perModule = modules() > 0 ? available / modules() : 0;
    if (perModule != m_pixelsPerModule) {
        m_pixelsPerModule = perModule;
        emit pixelsPerModuleChanged();
    }
}

void QrImageItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        scaleChanged();
}

void QrImageItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    scaleChanged();
}

void QrImageItem::paint(QPainter *painter)
{
    if (m_grid.isNull())
        return;
    // In device pixels, so each module is a whole number of them.
    const qreal dpr = painter->device()->devicePixelRatio();
    const int perModule = qMax(1, int(std::floor(qMin(width(), height()) * dpr + 1e-6)) / modules());
    const int side = perModule * modules();
    const QRect target(int((width() * dpr - side) / 2), int((height() * dpr - side) / 2), side, side);
    painter->save();
    painter->scale(1 / dpr, 1 / dpr);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(target, m_grid);
    painter->restore();
}
