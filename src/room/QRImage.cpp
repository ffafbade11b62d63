/*
 * Draws a QR code at a requested pixel size and can reduce that image to one pixel a module again.
 * The two directions are linked by the module count stored in the image's text, and both map
 * centres with the same integer arithmetic.
 */
#include "room/QRImage.h"

#include <qrencode.h>

#include <memory>
#include <vector>

namespace {
constexpr int quietZone = 4;
// Where the image keeps its number of modules across.
const QString modulesKey = QStringLiteral("QR modules");
} // namespace

QImage makeQRImage(const QString &text, int side)
{
    if (side <= 0)
        return {};
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library choose the symbol size; the deleter frees the code on every
    // return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};

    const int modules = code->width + 2 * quietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    // Nearest-neighbour: each pixel takes the module under its centre.
    std::vector<int> moduleAt(static_cast<size_t>(side));
    // For 21 modules plus the quiet zone, 29 across 290 pixels, pixel 45 gives 91 * 29 / 580 = 4,
    // less 4, so module 0. Quiet-zone pixels fall outside 0 to width - 1.
    for (int px = 0; px < side; ++px)
        moduleAt[size_t(px)] = int((qint64(px) * 2 + 1) * modules / (qint64(side) * 2)) - quietZone;
    for (int y = 0; y < side; ++y) {
        uchar *line = image.scanLine(y);
        const int my = moduleAt[size_t(y)];
        for (int x = 0; x < side; ++x) {
            const int mx = moduleAt[size_t(x)];
            bool dark = false;
            // Only the lowest bit holds the colour; the others are the library's own flags.
            if (mx >= 0 && my >= 0 && mx < code->width && my < code->width)
                dark = code->data[size_t(my) * size_t(code->width) + size_t(mx)] & 1;
            line[x] = dark ? 0 : 255;
        }
    }
    image.setText(modulesKey, QString::number(modules));
    return image;
}

QImage qrModuleGrid(const QImage &image)
{
    const int modules = image.text(modulesKey).toInt();
    const int side = image.width();
    // With fewer pixels than modules some modules were never drawn, so the image is returned
    // unchanged.
    if (modules <= 0 || modules > side || image.height() != side)
        return image;
    QImage grid(modules, modules, QImage::Format_Grayscale8);
    if (grid.isNull())
        return {};
    // The pixel nearest module m's centre; with side >= modules it lies inside module m.
    const auto pixelOf = [side, modules](int m) { return int((qint64(m) * 2 + 1) * side / (qint64(modules) * 2)); };
    // The inverse of the drawing step: with 290 pixels and 29 modules, module 4 is read at pixel 9
    // * 290 / 58 = 45.
    for (int my = 0; my < modules; ++my) {
        uchar *line = grid.scanLine(my);
        for (int mx = 0; mx < modules; ++mx)
            line[mx] = qGray(image.pixel(pixelOf(mx), pixelOf(my))) < 128 ? 0 : 255;
    }
    return grid;
}
