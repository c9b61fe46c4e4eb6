// Quarter turns of a pixel buffer by permuting pixel positions: no resampling, any pixel size.
#pragma once

#include <QtCore/QByteArray>

namespace fq {

struct RotatedPixels {
    int width = 0;
    int height = 0;
    QByteArray data; // rows of width * pixelBytes, no padding
};

// `turns` clockwise quarter turns (any sign; -1 is a counter-clockwise turn).
RotatedPixels rotatePixels(const uchar *pixels, int width, int height, int pixelBytes, qint64 rowBytes, int turns);

} // namespace fq
