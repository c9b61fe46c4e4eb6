/*
 * Copies whole pixels into a new, tightly packed buffer. rotatePixels reduces the turn count to 0
 * to 3 and sizes the result; without a turn it copies rows, otherwise it picks the permute
 * instance for the pixel size, which looks up the source of each destination pixel.
 */
#include "commands/PixelRotation.h"

#include <cstring>

namespace fq {
namespace {

template <int N>
void permute(const uchar *pixels, int width, int height, qint64 rowBytes, int turns, uchar *out, int pixelBytes)
{
    // A nonzero N makes the copy size a compile-time constant; N = 0 takes it from pixelBytes.
    const int bytes = N > 0 ? N : pixelBytes;
    const int outWidth = (turns & 1) ? height : width;
    const qint64 outRow = qint64(outWidth) * bytes;
    // Walk the destination row by row so that writes stay sequential.
    const int outHeight = (turns & 1) ? width : height;
    for (int y = 0; y < outHeight; ++y) {
        uchar *target = out + y * outRow;
        for (int x = 0; x < outWidth; ++x, target += bytes) {
            int sx, sy;
            // With width 3 and height 2, one clockwise turn fills destination (0, 0) from source
            // (0, 1), the bottom left pixel.
            switch (turns & 3) {
            case 1: sx = y; sy = height - 1 - x; break; // clockwise
            case 2: sx = width - 1 - x; sy = height - 1 - y; break;
            default: sx = width - 1 - y; sy = x; break; // counter-clockwise
            }
            std::memcpy(target, pixels + sy * rowBytes + qint64(sx) * bytes, size_t(bytes));
        }
    }
}

} // namespace

RotatedPixels rotatePixels(const uchar *pixels, int width, int height, int pixelBytes, qint64 rowBytes, int turns)
{
    RotatedPixels result;
    // Masking also handles negative and large counts: -1 becomes 3 and 5 becomes 1.
    const int t = turns & 3;
    result.width = (t & 1) ? height : width;
    result.height = (t & 1) ? width : height;
    const qint64 outRow = qint64(result.width) * pixelBytes;
    result.data = QByteArray(outRow * result.height, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(result.data.data());
    // Source rows may carry padding up to rowBytes, the result has none, so one copy of the whole
    // buffer won't do.
    if (t == 0) {
        for (int y = 0; y < height; ++y)
            std::memcpy(out + y * outRow, pixels + y * rowBytes, size_t(outRow));
        return result;
    }
    switch (pixelBytes) {
    case 1: permute<1>(pixels, width, height, rowBytes, t, out, pixelBytes); break;
    case 2: permute<2>(pixels, width, height, rowBytes, t, out, pixelBytes); break;
    case 3: permute<3>(pixels, width, height, rowBytes, t, out, pixelBytes); break;
    case 4: permute<4>(pixels, width, height, rowBytes, t, out, pixelBytes); break;
    case 6: permute<6>(pixels, width, height, rowBytes, t, out, pixelBytes); break;
    case 8: permute<8>(pixels, width, height, rowBytes, t, out, pixelBytes); break;
    default: permute<0>(pixels, width, height, rowBytes, t, out, pixelBytes); break;
    }
    return result;
}

} // namespace fq
