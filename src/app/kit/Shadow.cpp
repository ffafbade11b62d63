/*
 * Draws a blurred rounded rectangle as a scene graph item. makePatch() renders a small image in
 * device pixels, cachedPatch() shares it between items of equal look, and updatePaintNode()
 * uploads it as a texture and spreads it over nine image nodes. The corners and borders keep their
 * size while the middle is stretched, so a large shadow needs only a small image. Setters and
 * geometry changes just request a repaint; the patch is replaced only when its key differs.
 */
#include "app/kit/Shadow.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// One separable Gaussian pass over a single-channel image, along x or along y.
void blurPass(const std::vector<float> &in, std::vector<float> &out, int w, int h, const std::vector<float> &kernel,
              bool alongX)
{
    const int reach = int(kernel.size()) / 2;
    const int len = alongX ? w : h;
    const int lines = alongX ? h : w;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < len; ++i) {
            float sum = 0;
            for (int k = -reach; k <= reach; ++k) {
                const int j = i + k;
                // Samples outside the image count as zero, which fits a shape surrounded by an
                // empty margin.
                if (j < 0 || j >= len)
                    continue;
                // Reads the unblurred neighbours, so in and out must be different vectors.
                sum += kernel[k + reach] * (alongX ? in[line * w + j] : in[j * w + line]);
            }
            (alongX ? out[line * w + i] : out[i * w + line]) = sum;
        }
    }
}

// Everything the pixels of a patch depend on, in device pixels. Sixteenths make the comparison
// exact and let nearly equal values share a patch: a radius of 8 at pixel ratio 1.5 is kept as 192
// and drawn as 12.
struct PatchKey
{
    QSize shape;
    int corner; // in 1/16 pixels
    int blur;   // in 1/16 pixels
    QRgb color;
    bool operator==(const PatchKey &) const = default;
};

size_t qHash(const PatchKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.shape.width(), k.shape.height(), k.corner, k.blur, k.color);
}

// Shadows share their patches; a handful of distinct shapes exist at any time, so the cache
// is only emptied when something (a size animation of an unstretchable shape) keeps adding.
std::shared_ptr<const Shadow::Patch> cachedPatch(const PatchKey &key)
{
    static QMutex mutex;
    static QHash<PatchKey, std::shared_ptr<const Shadow::Patch>> cache;
    // Windows may render on threads of their own, so lookup and insertion are guarded together.
    // The lock is also held while a patch is made, so two threads asking for the same key build it
    // once.
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        // Clearing drops only the cache's own references; a patch that a caller still holds stays
        // alive through its shared_ptr.
        if (cache.size() >= 256)
            cache.clear();
        it = cache.insert(key, std::make_shared<const Shadow::Patch>(Shadow::makePatch(
                                   key.shape, key.corner / 16.0, key.blur / 16.0, QColor::fromRgba(key.color))));
    }
    return *it;
}

// The shadow's node: nine image nodes over one texture, which this node owns.
class ShadowNode : public QSGNode
{
public:
    // What the present texture was made from; updatePaintNode() compares it to decide on a
    // rebuild.
    PatchKey key{};
    std::unique_ptr<QSGTexture> texture;
    // Copied from the patch, in device pixels, because the patch is not kept after the texture is
    // made.
    int left = 0, top = 0, right = 0, bottom = 0, margin = 0;
    QSGImageNode *cells[9] = {};
};

} // namespace

Shadow::Shadow(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph does not call updatePaintNode().
    setFlag(ItemHasContents);
}

void Shadow::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void Shadow::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void Shadow::setCornerRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_cornerRadius))
        return;
    m_cornerRadius = radius;
    emit cornerRadiusChanged();
    update();
}

void Shadow::setHorizontalOffset(qreal offset)
{
    if (qFuzzyCompare(offset, m_dx))
        return;
    m_dx = offset;
    emit horizontalOffsetChanged();
    // The offsets are not part of PatchKey, so this repaint moves the nine cells and keeps the
    // texture.
    update();
}

void Shadow::setVerticalOffset(qreal offset)
{
    if (qFuzzyCompare(offset, m_dy))
        return;
    m_dy = offset;
    emit verticalOffsetChanged();
    update();
}

Shadow::Patch Shadow::makePatch(QSize shape, qreal cornerRadius, qreal blurRadius, const QColor &color)
{
    Patch p;
    // Limited to half the shorter side, where the ends become half circles: on a shape 40 pixels
    // high, a radius of 100 is drawn as 20.
    const qreal corner = std::clamp(cornerRadius, 0.0, std::min(shape.width(), shape.height()) / 2.0);
    const qreal sigma = std::max(blurRadius, 0.0) / 2;
    // Three sigmas hold nearly all of a Gaussian's weight, so the blur fades out within this
    // border.
    p.margin = int(std::ceil(3 * sigma));
    // Past the corner and the blur's reach every row (column) of the shadow is the same, so a
    // long side is drawn one pixel long and stretched; a short one is drawn whole.
    const int settled = int(std::ceil(corner)) + p.margin;
    // Gives the length to draw and the fixed borders on both sides. Example with corner 8 and blur
    // 8: sigma is 4, the margin 12 and settled 20, so the limit is 41. A width of 200 is drawn as
    // 41 with borders of 32, making an image of 65 with one pixel between them. A height of 40 is
    // drawn whole, and its image of 64 is halved into 32 and 32.
    const auto axis = [&](int length, int &lead, int &trail) {
        if (length > 2 * settled + 1) {
            lead = trail = p.margin + settled;
            return 2 * settled + 1;
        }
        lead = (length + 2 * p.margin) / 2;
        trail = length + 2 * p.margin - lead;
        return length;
    };
    const int w = axis(shape.width(), p.left, p.right);
    const int h = axis(shape.height(), p.top, p.bottom);
    const int iw = w + 2 * p.margin;
    const int ih = h + 2 * p.margin;

    QImage mask(iw, ih, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The block ends the painter before the mask's pixels are read.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(p.margin, p.margin, w, h), corner, corner);
    }
    // Floats keep the result of the first pass from being rounded to 8 bits before the second.
    std::vector<float> a(size_t(iw) * ih), b(a.size());
    for (int y = 0; y < ih; ++y) {
        // Fetched line by line, because QImage pads its lines to a multiple of four bytes.
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < iw; ++x)
            a[size_t(y) * iw + x] = line[x] / 255.0f;
    }
    // Without a blur sigma is zero and the weights would divide by it, so the sharp mask is used
    // as it is.
    if (p.margin > 0) {
        std::vector<float> kernel(size_t(2 * p.margin + 1));
        float total = 0;
        for (int i = -p.margin; i <= p.margin; ++i)
            total += kernel[size_t(i + p.margin)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        // The cut-off weights do not add up to 1 by themselves; scaling them keeps the inside of a
        // large shape at full opacity.
        for (float &k : kernel)
            k /= total;
        // Two passes give the two-dimensional blur at far less cost: with a margin of 12, a pixel
        // takes 25 samples twice instead of 625. The second pass writes back into a, which is read
        // below.
        blurPass(a, b, iw, ih, kernel, true);
        blurPass(b, a, iw, ih, kernel, false);
    }

    p.image = QImage(iw, ih, QImage::Format_ARGB32_Premultiplied);
    const QRgb rgb = color.rgb();
    for (int y = 0; y < ih; ++y) {
        auto *line = reinterpret_cast<QRgb *>(p.image.scanLine(y));
        for (int x = 0; x < iw; ++x) {
            // Coverage scales the colour's own alpha, so 0.5 with alpha 128 gives 64. The clamp
            // catches sums that rounding has pushed past 1.
            const int alpha = std::clamp(int(std::lround(a[size_t(y) * iw + x] * color.alpha())), 0, 255);
            line[x] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha));
        }
    }
    return p;
}

void Shadow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move needs no repaint, as the cells are placed in the item's own coordinates.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void Shadow::itemChange(ItemChange change, const ItemChangeData &data)
{
    // Patches are made in device pixels, so another pixel ratio calls for another patch.
    if (change == ItemDevicePixelRatioHasChanged)
        update();
    QQuickItem::itemChange(change, data);
}

// With the threaded render loop this runs on the render thread while the GUI thread is blocked,
// which is why the item's members can be read here without a lock.
QSGNode *Shadow::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<ShadowNode *>(old);
    // With nothing to draw, the node goes together with its cells and texture; a later call builds
    // them again from null.
    if (!window() || width() <= 0 || height() <= 0 || m_color.alpha() == 0) {
        delete node;
        return nullptr;
    }
    const qreal dpr = window()->effectiveDevicePixelRatio();
    // At least one pixel per side: a width of 0.3 at pixel ratio 1 would otherwise round to an
    // empty shape.
    const PatchKey key{QSize(std::max(1, int(std::lround(width() * dpr))), std::max(1, int(std::lround(height() * dpr)))),
                       int(std::lround(m_cornerRadius * dpr * 16)), int(std::lround(m_radius * dpr * 16)),
                       m_color.rgba()};
    if (!node) {
        node = new ShadowNode;
        for (QSGImageNode *&cell : node->cells) {
            cell = window()->createImageNode();
            cell->setFiltering(QSGTexture::Linear);
            node->appendChildNode(cell);
        }
    }
    if (!node->texture || !(node->key == key)) {
        // Holding the shared pointer keeps the patch valid even if another thread empties the
        // cache meanwhile.
        const std::shared_ptr<const Patch> held = cachedPatch(key);
        const Patch &patch = *held;
        node->key = key;
        node->left = patch.left;
        node->top = patch.top;
        node->right = patch.right;
        node->bottom = patch.bottom;
        node->margin = patch.margin;
        // The new texture is set on every cell before the move below deletes the old one, so no
        // cell is left pointing at a freed texture.
        std::unique_ptr<QSGTexture> texture(window()->createTextureFromImage(patch.image));
        for (QSGImageNode *cell : node->cells)
            cell->setTexture(texture.get());
        node->texture = std::move(texture);
    }

    // Three columns and three rows: the borders at their own size, the middle stretched.
    const QSize image = node->texture->textureSize();
    // From device pixels to item units: a margin of 12 at pixel ratio 2 is 6. The target grows by
    // it on every side, so the blur is drawn outside the item's bounds.
    const qreal m = node->margin / dpr;
    const QRectF target(m_dx - m, m_dy - m, width() + 2 * m, height() + 2 * m);
    // Source cuts in texture pixels; for an image 65 wide with borders of 32 they are 0, 32, 33
    // and 65, leaving a one-pixel middle to stretch.
    const qreal sx[4] = {0, qreal(node->left), qreal(image.width() - node->right), qreal(image.width())};
    const qreal sy[4] = {0, qreal(node->top), qreal(image.height() - node->bottom), qreal(image.height())};
    // A short side's patch is drawn whole: split it where its two halves meet, scaled to the
    // item's fractional size.
    const auto split = [dpr](qreal from, qreal length, int lead, int trail, int total, qreal out[4]) {
        out[0] = from;
        out[3] = from + length;
        // True for a side drawn whole, where the borders fill the image, such as 32 and 32 of 64.
        // Both inner cuts then fall on the same point and the middle cell has no extent.
        if (lead + trail >= total) {
            out[1] = out[2] = from + length * lead / total;
        } else {
            // The borders keep their device-pixel size, and the middle takes up whatever length is
            // left.
            out[1] = from + lead / dpr;
            out[2] = out[3] - trail / dpr;
        }
    };
    qreal tx[4], ty[4];
    split(target.left(), target.width(), node->left, node->right, image.width(), tx);
    split(target.top(), target.height(), node->top, node->bottom, image.height(), ty);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            QSGImageNode *cell = node->cells[row * 3 + col];
            cell->setSourceRect(QRectF(QPointF(sx[col], sy[row]), QPointF(sx[col + 1], sy[row + 1])));
            cell->setRect(QRectF(QPointF(tx[col], ty[row]), QPointF(tx[col + 1], ty[row + 1])));
        }
    }
    return node;
}
