#pragma once

#include <QImage>
#include <QString>

// The QR code of the text's UTF-8 bytes (level M, byte mode, four-module quiet zone), black on white,
// scaled with nearest-neighbour sampling to exactly side x side pixels. A null image when the text cannot be
// encoded or side is not positive. The image records its number of modules across, so a screen can draw
// it again at a whole number of pixels a module (qrModuleGrid).
QImage makeQRImage(const QString &text, int side);

// One pixel a module, quiet zone included: the modules read back from an image makeQRImage made (each at
// the pixel nearest its centre). Any other image is taken to be one pixel a module already.
QImage qrModuleGrid(const QImage &image);
