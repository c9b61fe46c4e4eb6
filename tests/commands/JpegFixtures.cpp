/*
 * Computes a picture from the pixel coordinates alone and compresses it in memory through
 * turbojpeg, so equal arguments give tests equal input without image files.
 */
#include "JpegFixtures.h"

#include <turbojpeg.h>

namespace fq::test {

QImage structuredPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBX8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * x + y * 3) % 256, ((x / 5 + y / 3) % 2) * 200 + y % 50));
    return image;
}

QByteArray encodeJpeg(const QImage &image, int subsampling, int quality)
{
    // TJPF_RGBX below reads four bytes per pixel, so other formats are converted first.
    const QImage pixels = image.convertToFormat(QImage::Format_RGBX8888);
    tjhandle handle = tjInitCompress();
    unsigned char *output = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, pixels.constBits(), pixels.width(), int(pixels.bytesPerLine()),
        pixels.height(), TJPF_RGBX, &output, &size, subsampling, quality, 0);
    // The bytes are copied before tjFree releases the buffer; a failed compression gives an empty
    // array.
    QByteArray bytes = result == 0 ? QByteArray(reinterpret_cast<const char *>(output), qsizetype(size)) : QByteArray();
    tjFree(output);
    tjDestroy(handle);
    return bytes;
}

} // namespace fq::test
