#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The soft shadow of a rounded rectangle the size of this item, drawn without the shape itself,
// so a translucent shape laid over it keeps its own opacity. The blurred corners are rendered
// once into a small image and stretched as a nine-patch, which every scene graph backend draws
// cheaply, the software one included. Put it under the shape: a sibling before it, or a child
// with a negative z.
class Shadow : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(qreal horizontalOffset READ horizontalOffset WRITE setHorizontalOffset NOTIFY horizontalOffsetChanged)
    Q_PROPERTY(qreal verticalOffset READ verticalOffset WRITE setVerticalOffset NOTIFY verticalOffsetChanged)

public:
    explicit Shadow(QQuickItem *parent = nullptr);

    // The shadow's colour and opacity.
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    // The blur radius in points: about two standard deviations of the Gaussian.
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    // The casting shape's corner radius, at most half its shorter side.
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    qreal horizontalOffset() const { return m_dx; }
    void setHorizontalOffset(qreal offset);
    qreal verticalOffset() const { return m_dy; }
    void setVerticalOffset(qreal offset);

    // The nine-patch for a shape of the given size in device pixels: the image, and where its
    // stretchable middle row and column begin and end.
    struct Patch
    {
        QImage image;
        int left = 0, top = 0, right = 0, bottom = 0; // unstretched border widths in pixels
        int margin = 0; // how far the blur reaches beyond the shape, in pixels
    };
    static Patch makePatch(QSize shape, qreal cornerRadius, qreal blurRadius, const QColor &color);

signals:
    void colorChanged();
    void radiusChanged();
    void cornerRadiusChanged();
    void horizontalOffsetChanged();
    void verticalOffsetChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QColor m_color = QColor(0, 0, 0, 64);
    qreal m_radius = 8;
    qreal m_cornerRadius = 0;
    qreal m_dx = 0;
    qreal m_dy = 0;
};
