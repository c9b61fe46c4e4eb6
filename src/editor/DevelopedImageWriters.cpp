// TIFF and HEIC writers of developed images; see DevelopedImageWriters.h.
#include "editor/DevelopedImageWriters.h"

#include "editor/DevelopedFileNames.h"

#include "develop/proxy/HeicWriter.h"
#include "platform/files/NewFile.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

namespace fq {

namespace {

// Strips of about 1 MiB of packed RGB.
constexpr std::size_t kStripBytes = std::size_t(1) << 20;
// Past this many uncompressed bytes the 32-bit offsets of classic TIFF may not reach.
constexpr std::size_t kClassicTIFFLimit = std::size_t(3) << 30;

bool encodeTIFF16(const QString &path, const uint16_t *rgba16, int width, int height,
    const QByteArray &icc)
{
    const std::size_t packedRow = std::size_t(width) * 3;
    const bool big = packedRow * 2 * std::size_t(height) > kClassicTIFFLimit;
    std::unique_ptr<TIFF, void (*)(TIFF *)> tiff(
        TIFFOpen(QFile::encodeName(path).constData(), big ? "w8" : "w"), TIFFClose);
    if (!tiff)
        return false;
    const uint32_t rowsPerStrip
        = uint32_t(std::clamp<std::size_t>(kStripBytes / (packedRow * 2), 1, std::size_t(height)));
    TIFF *t = tiff.get();
    if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width))
        || !TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height))
        || !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16))
        || !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3))
        || !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB))
        || !TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
        || !TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
        || !TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT))
        || !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip))
        return false;
    if (!icc.isEmpty()
        && !TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData()))
        return false;

    std::unique_ptr<uint16_t[]> packed(
        new (std::nothrow) uint16_t[packedRow * std::size_t(rowsPerStrip)]);
    if (!packed)
        return false;
    uint32_t strip = 0;
    for (int y0 = 0; y0 < height; y0 += int(rowsPerStrip), ++strip) {
        const int rows = std::min(int(rowsPerStrip), height - y0);
        const std::size_t pixels = std::size_t(rows) * std::size_t(width);
        const uint16_t *in = rgba16 + std::size_t(y0) * std::size_t(width) * 4;
        for (std::size_t i = 0; i < pixels; ++i) {
            packed[i * 3 + 0] = in[i * 4 + 0];
            packed[i * 3 + 1] = in[i * 4 + 1];
            packed[i * 3 + 2] = in[i * 4 + 2];
        }
        if (TIFFWriteEncodedStrip(t, strip, packed.get(), tmsize_t(pixels * 3 * 2)) < 0)
            return false;
    }
    // TIFFClose writes the directory but cannot report a failure: flush it first.
    return TIFFFlush(t) == 1;
}

// Writes through a hidden temporary beside destination and publishes the result.
std::optional<QString> writeNewFile(
    const QString &destination, const std::function<bool(const QString &path)> &encode)
{
    Expected<NewFile, int> file = NewFile::createBeside(destination);
    if (!file)
        return std::nullopt;
    if (!encode(file.value().temporaryPath()))
        return std::nullopt;
    Expected<QString, int> published = file.value().publish(
        [&destination](int index) { return developedNameAfter(destination, index); });
    if (!published)
        return std::nullopt;
    return published.value();
}

} // namespace

std::optional<QString> FQWriteTIFF16(const uint16_t *rgba16, int width, int height,
    const QByteArray &icc, const QString &destination)
{
    if (!rgba16 || width < 1 || height < 1)
        return std::nullopt;
    return writeNewFile(destination, [&](const QString &path) {
        return encodeTIFF16(path, rgba16, width, height, icc);
    });
}

std::optional<QString> FQWriteHEIC10PQ(
    const uint16_t *rgba16, int width, int height, const QString &destination)
{
    return writeNewFile(destination, [&](const QString &path) {
        const QString error = heic::write10BitPQ(path, rgba16, width, height,
            kDevelopedHEICQuality, /*withOutputProfile=*/true);
        if (error.isEmpty())
            return true;
        qWarning().noquote() << QStringLiteral("[FQWriteHEIC10PQ] writeHEIF10 failed: %1").arg(error);
        return false;
    });
}

} // namespace fq
