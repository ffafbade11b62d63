#pragma once

#include <QImage>
#include <QString>

// The QR code of the text's UTF-8 bytes (level M, byte mode, four-module quiet zone), black on white,
// scaled with nearest-neighbour sampling to exactly side x side pixels. A null image when the text cannot be
// encoded or side is not positive.
QImage makeQRImage(const QString &text, int side);
