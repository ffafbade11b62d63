#pragma once

#include <QImage>
#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Draws a QR code with a whole number of device pixels a module, centred in the item, so a camera
// sees square modules of equal size at any screen scale (1.25 and 1.5 included). The code is drawn
// from a texture made at the window's device pixels and placed on whole device pixels, so the scene
// graph never resamples it. The image is one that makeQRImage made (read back module by module), or
// one pixel a module. minimumSide is the smallest side that gives two device pixels a module at the
// window's scale, which scanners need.
class QrImageItem : public QQuickItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(QrImage)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(int modules READ modules NOTIFY imageChanged)
    Q_PROPERTY(qreal minimumSide READ minimumSide NOTIFY minimumSideChanged)
    // Device pixels a module as drawn now; 0 with no image.
    Q_PROPERTY(int pixelsPerModule READ pixelsPerModule NOTIFY pixelsPerModuleChanged)

public:
    explicit QrImageItem(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    bool hasImage() const { return !m_image.isNull(); }
    int modules() const { return m_grid.width(); }
    qreal minimumSide() const { return m_minimumSide; }
    int pixelsPerModule() const { return m_pixelsPerModule; }

signals:
    void imageChanged();
    void minimumSideChanged();
    void pixelsPerModuleChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    qreal devicePixelRatio() const;
    void scaleChanged();
    void followWindow(QQuickWindow *window);
    void checkPlacement();

    QImage m_image;
    QImage m_grid;
    qreal m_minimumSide = 0;
    int m_pixelsPerModule = 0;
    // What the scene graph node was last made from: a new grid needs a new texture, and a move on
    // the screen (an ancestor's animation) a new snap to the device pixel grid.
    bool m_gridChanged = false;
    QPointF m_placedAt;
    QMetaObject::Connection m_frames;
};
