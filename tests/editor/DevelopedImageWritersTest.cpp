// The writers of developed images read back with libtiff and libheif, and what a failed write
// leaves behind: nothing.
#include "editor/DevelopedImageWriters.h"
#include "editor/ExportColor.h"

#include "ExportTestSupport.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <libheif/heif.h>
#include <tiffio.h>

#include <memory>
#include <vector>

namespace {

using namespace fq;
using fq::test::folderEntries;
using fq::test::ScopedFileSizeLimit;

// Makes four-channel pixels that tell their position: red grows with the column, green with the
// row, and blue mixes both, so a shifted row or a swapped strip cannot pass a comparison.
std::vector<uint16_t> gradient(int width, int height)
{
    std::vector<uint16_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint16_t *p = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
            // Spreads the columns over the full range: with 301 columns, column 150 gets 150 *
            // 65535 / 300 = 32767 and the last one 65535. The max keeps a single column from
            // dividing by zero.
            p[0] = uint16_t(x * 65535 / std::max(width - 1, 1));
            p[1] = uint16_t(y * 65535 / std::max(height - 1, 1));
            // Wraps at 16 bits: column 300 of row 976 gives 992852, which is stored as 9812.
            // Neighbouring rows therefore differ strongly, which also makes the data harder to
            // compress.
            p[2] = uint16_t((x * 131 + y * 977) & 0xFFFF);
            p[3] = 1234; // never written
        }
    return pixels;
}

// Fields start at zero, so a tag the file lacks shows up as a failed comparison and not as a
// random value.
struct TiffContents {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0;
    QByteArray icc;
    std::vector<uint16_t> rgb;
};

// Reads the whole file into memory and returns nothing if it cannot be opened or a row fails to
// decode, so a damaged strip is not mistaken for black pixels.
std::optional<TiffContents> readTiff(const QString &path)
{
    std::unique_ptr<TIFF, void (*)(TIFF *)> tiff(
        TIFFOpen(QFile::encodeName(path).constData(), "r"), TIFFClose);
    if (!tiff)
        return std::nullopt;
    TiffContents c;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &c.width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &c.height);
    TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &c.bits);
    TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &c.samples);
    TIFFGetField(tiff.get(), TIFFTAG_COMPRESSION, &c.compression);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &c.photometric);
    uint32_t iccSize = 0;
    void *iccData = nullptr;
    // Copied at once, since the memory is libtiff's and goes away with the handle.
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccSize, &iccData) && iccData)
        c.icc = QByteArray(static_cast<const char *>(iccData), qsizetype(iccSize));
    // Sized for 16-bit samples packed without row padding, so pixel i starts at i times the sample
    // count.
    c.rgb.resize(std::size_t(c.width) * c.height * c.samples);
    const std::size_t rowValues = std::size_t(c.width) * c.samples;
    for (uint32_t y = 0; y < c.height; ++y)
        if (TIFFReadScanline(tiff.get(), c.rgb.data() + y * rowValues, y) < 0)
            return std::nullopt;
    return c;
}

TEST(DevelopedImageWritersTest, WritesA16BitLZWTIFFWithItsProfile)
{
    QTemporaryDir dir;
    const int w = 301, h = 977; // several strips, the last one short
    const std::vector<uint16_t> pixels = gradient(w, h);
    const QByteArray icc = FQSRGBICCData();
    // An empty profile would make the comparison further down pass for a file that carries none.
    ASSERT_FALSE(icc.isEmpty());
    const QString destination = dir.filePath(QStringLiteral("a_dev.tif"));
    // The return value is the path really used, which equals the request because the folder is
    // empty.
    EXPECT_EQ(FQWriteTIFF16(pixels.data(), w, h, icc, destination), destination);

    const std::optional<TiffContents> c = readTiff(destination);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->width, uint32_t(w));
    EXPECT_EQ(c->height, uint32_t(h));
    EXPECT_EQ(c->bits, 16);
    EXPECT_EQ(c->samples, 3);
    EXPECT_EQ(c->compression, COMPRESSION_LZW);
    EXPECT_EQ(c->photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(c->icc, icc);
    bool same = true;
    // The source steps by four values and the file by three, so the fourth channel is left out of
    // the comparison. The loop ends at the first difference.
    for (std::size_t i = 0; i < std::size_t(w) * h && same; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            same = same && c->rgb[i * 3 + k] == pixels[i * 4 + k];
    EXPECT_TRUE(same);
    // One entry means the temporary file was renamed or removed.
    EXPECT_EQ(folderEntries(dir.path()), QStringList { QStringLiteral("a_dev.tif") });
}

TEST(DevelopedImageWritersTest, ATIFFWrittenWhileItsRowsArriveHoldsThemAll)
{
    QTemporaryDir dir;
    const int w = 1500, h = 1000; // strips of 116 rows
    const std::vector<uint16_t> pixels = gradient(w, h);
    // Starts as zeros, so a strip taken before its rows were announced would be stored black and
    // found below.
    std::vector<uint16_t> arriving(pixels.size(), 0);
    const QString destination = dir.filePath(QStringLiteral("b_dev.tif"));
    // The writer receives the buffer's address now and reads it later, so the vector must not be
    // resized or freed before the writer is finished.
    std::unique_ptr<FQTIFF16Writer> writer
        = FQTIFF16Writer::open(arriving.data(), w, h, {}, destination);
    ASSERT_TRUE(writer);
    // Rows become final in uneven steps, as bands of a develop do.
    for (int rows : { 0, 115, 117, 512, 600, 999 }) {
        // The steps fall around the strip borders: 115 is one row short of the first strip, 117
        // one past it, 512 completes four strips (464 rows), 600 five and 999 eight.
        std::copy(pixels.begin(), pixels.begin() + std::ptrdiff_t(rows) * w * 4, arriving.begin());
        // The argument is the total of finished rows from the top, not the number added since the
        // last call.
        writer->rowsReady(rows);
    }
    std::copy(pixels.begin(), pixels.end(), arriving.begin());
    // Row 999 was never announced; finish takes the remaining rows as ready and writes the short
    // ninth strip of 72 rows.
    EXPECT_EQ(writer->finish(), destination);
    const std::optional<TiffContents> c = readTiff(destination);
    ASSERT_TRUE(c);
    // Comparing the sizes first keeps the loop inside the buffer if the file has other dimensions.
    bool same = c->rgb.size() == std::size_t(w) * h * 3;
    for (std::size_t i = 0; i < std::size_t(w) * h && same; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            same = same && c->rgb[i * 3 + k] == pixels[i * 4 + k];
    EXPECT_TRUE(same);

    // A writer dropped half way leaves nothing of itself.
    std::unique_ptr<FQTIFF16Writer> dropped = FQTIFF16Writer::open(
        pixels.data(), w, h, {}, dir.filePath(QStringLiteral("c_dev.tif")));
    ASSERT_TRUE(dropped);
    // By then six strips of 116 rows are complete, so the writer is dropped with work behind it
    // and without finish.
    dropped->rowsReady(700);
    dropped.reset();
    EXPECT_EQ(folderEntries(dir.path()), QStringList { QStringLiteral("b_dev.tif") });
}

TEST(DevelopedImageWritersTest, WritesA10BitPQHEICWithItsColourBox)
{
    QTemporaryDir dir;
    const int w = 96, h = 64;
    std::vector<uint16_t> pixels(std::size_t(w) * h * 4);
    // One flat colour keeps the loss of the lossy coding small enough for a narrow tolerance.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 40000;
        pixels[i + 1] = 30000;
        pixels[i + 2] = 20000;
        pixels[i + 3] = 65535;
    }
    const QString destination = dir.filePath(QStringLiteral("a_dev_hdr.heic"));
    ASSERT_EQ(FQWriteHEIC10PQ(pixels.data(), w, h, destination), destination);

    std::unique_ptr<heif_context, void (*)(heif_context *)> context(
        heif_context_alloc(), heif_context_free);
    ASSERT_EQ(heif_context_read_from_file(
                  context.get(), QFile::encodeName(destination).constData(), nullptr)
                  .code,
        heif_error_Ok);
    heif_image_handle *rawHandle = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(context.get(), &rawHandle).code, heif_error_Ok);
    // Wrapped right after the call, so that a failing ASSERT further down still releases it. It is
    // declared after the context and thus released before it.
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(
        rawHandle, heif_image_handle_release);
    EXPECT_EQ(heif_image_handle_get_width(handle.get()), w);
    EXPECT_EQ(heif_image_handle_get_height(handle.get()), h);
    EXPECT_EQ(heif_image_handle_get_luma_bits_per_pixel(handle.get()), 10);
    heif_color_profile_nclx *nclx = nullptr;
    ASSERT_EQ(heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code, heif_error_Ok);
    ASSERT_TRUE(nclx);
    // In the standard code points, 9, 16 and 9 mean BT.2020 primaries, the PQ curve and the
    // BT.2020 non-constant luminance matrix.
    EXPECT_EQ(int(nclx->color_primaries), 9);
    EXPECT_EQ(int(nclx->transfer_characteristics), 16);
    EXPECT_EQ(int(nclx->matrix_coefficients), 9);
    EXPECT_EQ(nclx->full_range_flag, 1);
    // Freed by hand, which works because the checks since the allocation succeeded are EXPECTs
    // that do not return, apart from the null check.
    heif_nclx_color_profile_free(nclx);

    // The codes survive the lossy round trip closely: 10-bit values of the 16-bit ones.
    heif_image *rawImage = nullptr;
    ASSERT_EQ(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                  heif_chroma_interleaved_RRGGBB_LE, nullptr)
                  .code,
        heif_error_Ok);
    std::unique_ptr<heif_image, void (*)(const heif_image *)> image(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t *plane
        = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    ASSERT_TRUE(plane);
    // A pixel takes 6 bytes, three channels of two. Rows are stepped by the stride libheif
    // reports, as it may be larger than the width times 6.
    const uint8_t *centre = plane + std::size_t(h / 2) * std::size_t(stride) + (w / 2) * 6;
    // Scales 16-bit codes to 10 bits, giving 624, 468 and 312.
    const int expected[3] = { 40000 * 1023 / 65535, 30000 * 1023 / 65535, 20000 * 1023 / 65535 };
    // The low byte comes first in this layout. Six steps of 1023 are allowed for the coding loss.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(centre[c * 2] | (centre[c * 2 + 1] << 8), expected[c], 6) << c;
    EXPECT_EQ(folderEntries(dir.path()), QStringList { QStringLiteral("a_dev_hdr.heic") });
}

TEST(DevelopedImageWritersTest, AFailedWriteLeavesNoFileAndNoTemporary)
{
    QTemporaryDir dir;
    // Several strips, so that the write fails with strips still compressing.
    const int w = 1024, h = 1024;
    const std::vector<uint16_t> pixels = gradient(w, h);
    std::optional<QString> tiff, heic;
    {
        // Ends with the block, before the folder is inspected. The TIFF has about 6 MB of samples,
        // far beyond 4096 bytes.
        const ScopedFileSizeLimit limit(4096);
        tiff = FQWriteTIFF16(
            pixels.data(), w, h, FQSRGBICCData(), dir.filePath(QStringLiteral("a_dev.tif")));
        // Uses the first 256 * 256 pixels of the larger buffer as a picture of its own; the image
        // looks cut up, but only the failure counts.
        heic = FQWriteHEIC10PQ(
            pixels.data(), 256, 256, dir.filePath(QStringLiteral("a_dev_hdr.heic")));
    }
    EXPECT_FALSE(tiff);
    EXPECT_FALSE(heic);
    // Neither a partial export nor a temporary file may remain.
    EXPECT_EQ(folderEntries(dir.path()), QStringList());
    // A folder that does not exist gets nothing either.
    EXPECT_FALSE(FQWriteTIFF16(
        pixels.data(), w, h, {}, dir.filePath(QStringLiteral("missing/a_dev.tif"))));
}

} // namespace
