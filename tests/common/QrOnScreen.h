#pragma once

#include <QImage>
#include <QRect>

// How a QR code looks in a picture of the screen. `grid` is the code at one pixel a module, quiet zone
// included (qrModuleGrid). The answer is the number of pixels a module measures in `shot` inside `area`
// (pixels of the picture) when every module there is the same square of whole pixels, in pure black or
// white, in the grid's colour; 0 otherwise (uneven modules, resampled grey edges, another code, none).
int qrPixelsPerModule(const QImage &shot, const QRect &area, const QImage &grid);

class QQuickItem;

// The same for a QR item on screen (an item with the `image` property of makeQRImage's code): measured in
// a picture of its window, inside the item's rectangle.
int qrPixelsPerModuleOnScreen(QQuickItem *qr);
