#include "app/room/QrImageItem.h"

#include "room/QRImage.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>

namespace {
// Fewer device pixels a module than this and scanners lose the code.
constexpr int minimumPixelsPerModule = 2;

// Whole device pixels that fit in `side` points at `dpr`; the small tolerance keeps 124 x 1.25 at 155.
int devicePixels(qreal side, qreal dpr)
{
    return int(std::floor(side * dpr + 1e-6));
}
} // namespace

QrImageItem::QrImageItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void QrImageItem::setImage(const QImage &image)
{
    if (image == m_image && image.text() == m_image.text())
        return;
    m_image = image;
    m_grid = image.isNull() ? QImage() : qrModuleGrid(image).convertToFormat(QImage::Format_RGB32);
    m_gridChanged = true;
    emit imageChanged();
    scaleChanged();
    update();
}

qreal QrImageItem::devicePixelRatio() const
{
    return window() ? window()->effectiveDevicePixelRatio() : 1.0;
}

void QrImageItem::scaleChanged()
{
    const qreal dpr = devicePixelRatio();
    const qreal minimum = modules() > 0 ? std::ceil(minimumPixelsPerModule * modules() / dpr) : 0;
    if (!qFuzzyCompare(minimum + 1, m_minimumSide + 1)) {
        m_minimumSide = minimum;
        emit minimumSideChanged();
    }
    const int perModule = modules() > 0 ? devicePixels(qMin(width(), height()), dpr) / modules() : 0;
    if (perModule != m_pixelsPerModule) {
        m_pixelsPerModule = perModule;
        emit pixelsPerModuleChanged();
    }
}

void QrImageItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        followWindow(value.window);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) {
        scaleChanged();
        update();
    }
}

void QrImageItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    scaleChanged();
    update();
}

void QrImageItem::followWindow(QQuickWindow *window)
{
    disconnect(m_frames);
    // Runs while the scene is synchronised (the GUI thread waits), before dirty items are updated,
    // so a code whose ancestor moved is snapped again in the same frame.
    if (window)
        m_frames = connect(window, &QQuickWindow::beforeSynchronizing, this, &QrImageItem::checkPlacement,
                           Qt::DirectConnection);
}

void QrImageItem::checkPlacement()
{
    if (isVisible() && !m_grid.isNull() && mapToScene(QPointF()) != m_placedAt)
        update();
}

QSGNode *QrImageItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    QQuickWindow *win = window();
    const qreal dpr = devicePixelRatio();
    const int available = devicePixels(qMin(width(), height()), dpr);
    if (m_grid.isNull() || !win || available < modules()) {
        delete node;
        return nullptr;
    }
    const int side = available / modules() * modules();
    if (!node) {
        node = win->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Nearest);
    }
    if (m_gridChanged || !node->texture() || node->texture()->textureSize() != QSize(side, side)) {
        const QImage drawn = m_grid.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        node->setTexture(win->createTextureFromImage(drawn));
        m_gridChanged = false;
    }

    // Centred, with the top left corner on a whole device pixel: texels then meet pixels one to one.
    // Under a scale or rotation (an animation on its way) there is no such corner: centred only.
    const qreal logicalSide = side / dpr;
    QPointF corner((width() - logicalSide) / 2, (height() - logicalSide) / 2);
    const QPointF origin = mapToScene(QPointF());
    const QPointF unitX = mapToScene(QPointF(1, 0)) - origin;
    const QPointF unitY = mapToScene(QPointF(0, 1)) - origin;
    if (qFuzzyCompare(unitX.x(), 1) && qFuzzyIsNull(unitX.y()) && qFuzzyIsNull(unitY.x()) && qFuzzyCompare(unitY.y(), 1)) {
        const QPointF device = (origin + corner) * dpr;
        corner = QPointF(std::round(device.x()), std::round(device.y())) / dpr - origin;
    }
    m_placedAt = origin;
    node->setRect(QRectF(corner, QSizeF(logicalSide, logicalSide)));
    node->setSourceRect(QRectF(0, 0, side, side));
    return node;
}
