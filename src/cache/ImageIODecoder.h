// Raster image decoding for the level cache and its callers: one downscaled, upright image of a
// file, a quick "can it be opened" test, and a set of level images from one decode. The decoder
// is chosen by the file's content, not its extension: JPEG through libjpeg-turbo with DCT
// scaling, PNG, GIF, BMP and ICO through Qt, TIFF through libtiff, WebP through libwebp, HEIC and
// AVIF through libheif, and camera raw files through the raw bridge's half-size decode.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <mutex>

namespace fq {

// Any thread; decoders share no state. Failures print one line to standard output and answer a
// null image: a damaged, truncated, empty or oversized file never crashes the program.
class ImageIODecoder
{
public:
    ImageIODecoder() = delete;

    // Images above this many pixels are refused before any pixel buffer is allocated.
    static constexpr qint64 maxPixels = 400'000'000;
    static constexpr int maxSide = 65'535;

    enum class Format { Unknown, Jpeg, Png, Tiff, WebP, Heif, Gif, Bmp, Ico, Raw };
    // The format the file's first bytes announce; Raw for a camera-raw extension with a TIFF or
    // vendor header.
    static Format sniff(const QByteArray &head, const QString &path);

    static std::mutex &lock();
    // Guarded by lock().
    static bool &isInitialized();

    // Under the lock: sets the flag when clear and prints the initialisation message; answers
    // whether it did.
    static bool initialize();
    // Under the lock: clears the flag when set and prints the shutdown message.
    static bool shutdown();

    // The image with its long edge at most maxPixelSize, its EXIF orientation applied, in the
    // colour space the file declares (QImage::colorSpace; not converted).
    static QImage decodeThumbnail(const QString &path, int maxPixelSize);
    // Whether a decoder recognises the file and reads its dimensions.
    static bool canDecode(const QString &path);
    // The largest size decoded once, every other size drawn from the next larger one (also when
    // that enlarges). Empty on failure.
    static QMap<int, QImage> decodeLevels(const QString &path, QList<int> sizes);
    // Redrawn at the long edge (sides truncated), 8-bit sRGB RGBA premultiplied: pixels in another
    // declared colour space are converted.
    static QImage scaleImage(const QImage &image, int longEdge);

    // Whether an HEIF file holds more than a standard picture: a main image of more than 8 bits a
    // sample, or an HDR gain map beside it. Reads the file's boxes, no pixels; false for any
    // other file and for one that does not open.
    static bool heifHasHDRContent(const QString &path);

    // A level file (HEIC) decoded whole; null when it does not decode.
    static QImage decodeLevelFile(const QString &path);
};

} // namespace fq
