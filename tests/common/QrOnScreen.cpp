#include "QrOnScreen.h"

#include "room/QRImage.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
bool isDark(QRgb pixel) { return qGray(pixel) < 128; }
// Far from the middle: a resampled edge between black and white is grey.
bool isPure(QRgb pixel) { return qGray(pixel) < 32 || qGray(pixel) > 223; }

// The smallest rectangle holding every dark pixel of `image` inside `area`.
QRect darkBounds(const QImage &image, const QRect &area)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (isDark(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}
} // namespace

int qrPixelsPerModule(const QImage &shot, const QRect &area, const QImage &grid)
{
    const QImage picture = shot.convertToFormat(QImage::Format_RGB32);
    const QRect inside = area & picture.rect();
    const QRect dark = darkBounds(picture, inside);
    const QRect gridDark = darkBounds(grid, grid.rect());
    if (dark.isEmpty() || gridDark.isEmpty() || dark.width() % gridDark.width() != 0)
        return 0;
    const int perModule = dark.width() / gridDark.width();
    if (dark.height() != perModule * gridDark.height())
        return 0;
    // Every pixel of the code, quiet zone included, against the module it falls in.
    const QRect code(dark.topLeft() - gridDark.topLeft() * perModule, grid.size() * perModule);
    if (!inside.contains(code))
        return 0;
    for (int y = code.top(); y <= code.bottom(); ++y)
        for (int x = code.left(); x <= code.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            const QRgb module = grid.pixel((x - code.left()) / perModule, (y - code.top()) / perModule);
            if (!isPure(pixel) || isDark(pixel) != isDark(module))
                return 0;
        }
    return perModule;
}

int qrPixelsPerModuleOnScreen(QQuickItem *qr)
{
    if (!qr || !qr->window())
        return 0;
    const QImage shot = qr->window()->grabWindow();
    if (shot.isNull())
        return 0;
    // The software renderer's grab has the window's pixels but does not always say so.
    const qreal dpr = qreal(shot.width()) / qr->window()->width();
    const QRectF area = qr->mapRectToScene(qr->boundingRect());
    return qrPixelsPerModule(shot, QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect(),
                             qrModuleGrid(qr->property("image").value<QImage>()));
}
