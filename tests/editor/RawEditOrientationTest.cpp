// The orientation the application gives a file turns everything the editor makes of it: the
// picture, the snapshots the history and the presets take, and the TIFF and HEIC exports.
#include "EditorTestSupport.h"

#include "develop/core/Geometry.h"
#include "support/MainQueuePump.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <functional>

namespace fq {
namespace {

// SetUp sends a marked picture through the fake sources into a view while an orientation provider
// answers the case's code. Each test then takes one product of that view, reads its four corners
// through a small pixel reader and compares the brightest two with the case's row. The picture
// tests need only the drained queue, while the export tests go through save() and decode the
// written file. The enumerators double as indexes into the corner values, so their order must
// match the order markedCorners reads them in.
enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };

// The sides differ so that a quarter turn shows in the size as well, 64 x 48 becoming 48 x 64.
constexpr int kWidth = 64, kHeight = 48, kBlock = 12;

// A dark landscape picture with a bright block in its top-left corner and a grey one in its
// top-right corner: where the two land tells every turn and mirror apart.
FQImage markedPicture()
{
    auto image = HalfImage::create(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint16_t *row = image->mutableRow(y);
        for (int x = 0; x < kWidth; ++x) {
            const bool top = y < kBlock;
            // The conditions group as (top and left), then (top and right): columns 0 to 11 get
            // 0.9, columns 52 to 63 get 0.35, and all the rest 0.02.
            const float value = top && x < kBlock ? 0.9f : top && x >= kWidth - kBlock ? 0.35f : 0.02f;
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = FQFloatToHalf(value);
            row[x * 4 + 3] = kHalfOne;
        }
    }
    return image;
}

// The brightest and the second brightest corner of a picture, `level` reading one pixel.
std::pair<Corner, Corner> markedCorners(int width, int height, const std::function<float(int, int)> &level)
{
    // Reads a little inside the edge yet well within a block: 3 pixels for 64 x 48, and 1 for a 32
    // x 24 snapshot, whose blocks are 6 wide. The lower bound keeps a tiny picture from giving 0.
    const int inset = std::max(1, std::min(width, height) / 16);
    const std::array<float, 4> values { level(inset, inset), level(width - 1 - inset, inset),
        level(inset, height - 1 - inset), level(width - 1 - inset, height - 1 - inset) };
    std::array<int, 4> order { 0, 1, 2, 3 };
    // The two dark corners may tie and sort either way, which is harmless because only the first
    // two places are returned.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return values[a] > values[b]; });
    return { Corner(order[0]), Corner(order[1]) };
}

// The provider is a plain function that can capture nothing, so the case's code reaches it through
// this variable.
int g_orientation = 1;
int answerOrientation(const char *)
{
    return g_orientation;
}

// One row of the table. Code 6, for example, is a clockwise quarter turn: the top-left block lands
// top right, the top-right one bottom right, and the sides swap.
struct OrientationCase {
    int code;
    bool swapped;
    Corner bright; // where the top-left corner lands
    Corner grey; // where the top-right corner lands
};

// Each EXIF orientation as the file's reader would draw it.
constexpr OrientationCase kCases[] = {
    { 1, false, TopLeft, TopRight },
    { 2, false, TopRight, TopLeft },
    { 3, false, BottomRight, BottomLeft },
    { 4, false, BottomLeft, BottomRight },
    { 5, true, TopLeft, BottomLeft },
    { 6, true, TopRight, BottomRight },
    { 7, true, BottomRight, TopRight },
    { 8, true, BottomLeft, TopLeft },
};

class RawEditOrientationTest : public ::testing::TestWithParam<OrientationCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        g_orientation = GetParam().code;
        // The provider must be in place before the view is made and stay until the queue has
        // drained. It is global, so it is taken away again before the test body runs.
        FQSetOrientationProvider(&answerOrientation);
        // The picture goes in unturned, with its unturned size; any turn seen later was made by
        // the editor.
        f.sources->full = { markedPicture(), kWidth, kHeight, QString() };
        f.make(dir.filePath(QStringLiteral("IMG_0001.dng")));
        f.q.drain();
        FQSetOrientationProvider(nullptr);
    }

    int expectedWidth() const { return GetParam().swapped ? kHeight : kWidth; }
    int expectedHeight() const { return GetParam().swapped ? kWidth : kHeight; }

    // Runs a save of the mode and answers the file it wrote.
    QString save(int mode)
    {
        f.view->saveDevelopedInMode(mode);
        // Read straight after the start, since the save may still be running; the file is looked
        // for only once isSaving() has turned false.
        const QString destination = f.view->lastExportDestination();
        EXPECT_TRUE(test::pumpMainQueueUntil([this] { return !f.view->isSaving(); }, std::chrono::minutes(1)));
        EXPECT_TRUE(QFile::exists(destination)) << f.view->status().toStdString();
        return destination;
    }

    // Declared before the view so that it is destroyed after it, and the folder outlasts whatever
    // the view still holds.
    QTemporaryDir dir;
    test::ViewFixture f;
};

TEST_P(RawEditOrientationTest, ThePictureIsTurned)
{
    const OrientationCase c = GetParam();
    // The provider is already gone here, so the code must have been kept by the view.
    EXPECT_EQ(f.view->xmpOrientation(), c.code);
    const RawWorkingImages &images = f.view->images();
    EXPECT_EQ(images.imageWidth, expectedWidth());
    EXPECT_EQ(images.imageHeight, expectedHeight());
    const FQImage &raster = images.fullRaster;
    ASSERT_TRUE(raster);
    ASSERT_EQ(raster->width(), expectedWidth());
    ASSERT_EQ(raster->height(), expectedHeight());
    // Channel 1 is green; the blocks are grey, so one channel is enough to rank the corners.
    const auto corners = markedCorners(raster->width(), raster->height(),
        [&](int x, int y) { return halfToFloatFast(raster->pixel(x, y)[1]); });
    EXPECT_EQ(corners, std::pair(c.bright, c.grey));
}

// The history's and the presets' thumbnails are developed snapshots of the picture.
TEST_P(RawEditOrientationTest, SnapshotsAreTurned)
{
    const OrientationCase c = GetParam();
    QImage snapshot;
    f.view->developedSnapshot(32, [&](const QImage &picture) { snapshot = picture; });
    // The callback writes to a local by reference, so the queue is drained before the snapshot is
    // read. The limit of 32 applies to the longer side: 64 x 48 gives 32 x 24, or 24 x 32 when
    // swapped.
    f.q.drain();
    ASSERT_FALSE(snapshot.isNull());
    EXPECT_EQ(snapshot.width(), c.swapped ? 24 : 32);
    EXPECT_EQ(snapshot.height(), c.swapped ? 32 : 24);
    const auto corners = markedCorners(snapshot.width(), snapshot.height(),
        [&](int x, int y) { return float(qGreen(snapshot.pixel(x, y))); });
    EXPECT_EQ(corners, std::pair(c.bright, c.grey));
}

TEST_P(RawEditOrientationTest, TheTIFFIsTurnedAndMarkedUpright)
{
    const OrientationCase c = GetParam();
    const QString path = save(0);
    std::unique_ptr<TIFF, void (*)(TIFF *)> tiff(TIFFOpen(QFile::encodeName(path).constData(), "r"), TIFFClose);
    ASSERT_TRUE(tiff);
    uint32_t width = 0, height = 0;
    uint16_t orientation = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    // The defaulted getter answers top-left when the tag is absent, so an unmarked file passes as
    // well as one marked upright. Any other mark would make a reader turn the pixels twice.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    ASSERT_EQ(int(width), expectedWidth());
    ASSERT_EQ(int(height), expectedHeight());
    EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
    // Three 16-bit samples a pixel, so a 64-pixel row holds 192 values and green sits at x * 3 +
    // 1. The size is asserted first because these buffers depend on it.
    std::vector<std::vector<uint16_t>> rows(height, std::vector<uint16_t>(std::size_t(width) * 3));
    for (uint32_t y = 0; y < height; ++y)
        ASSERT_GE(TIFFReadScanline(tiff.get(), rows[y].data(), y), 0);
    const auto corners = markedCorners(int(width), int(height),
        [&](int x, int y) { return float(rows[std::size_t(y)][std::size_t(x) * 3 + 1]); });
    EXPECT_EQ(corners, std::pair(c.bright, c.grey));
}

TEST_P(RawEditOrientationTest, TheHEICIsTurned)
{
    const OrientationCase c = GetParam();
    const QString path = save(2);
    // The context is declared before the handle and the image, so it is released last.
    std::unique_ptr<heif_context, void (*)(heif_context *)> context(heif_context_alloc(), heif_context_free);
    ASSERT_EQ(heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code,
        heif_error_Ok);
    heif_image_handle *rawHandle = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(context.get(), &rawHandle).code, heif_error_Ok);
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(
        rawHandle, heif_image_handle_release);
    heif_image *rawImage = nullptr;
    // With null options libheif applies any rotation or mirror stored in the file, so the corners
    // are judged as a viewer would show them. The layout asked for is 16-bit little-endian RGB, 6
    // bytes a pixel.
    ASSERT_EQ(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                  heif_chroma_interleaved_RRGGBB_LE, nullptr)
                  .code,
        heif_error_Ok);
    std::unique_ptr<heif_image, void (*)(const heif_image *)> image(rawImage, heif_image_release);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    ASSERT_EQ(width, expectedWidth());
    ASSERT_EQ(height, expectedHeight());
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    ASSERT_TRUE(plane);
    const auto corners = markedCorners(width, height, [&](int x, int y) {
        // The stride counts bytes and may exceed width * 6, so rows are reached through it. For x
        // = 10 green lies in bytes 62 and 63 of the row, low byte first: 0x34, 0x12 reads as
        // 0x1234.
        const uint8_t *green = plane + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 6 + 2;
        return float(green[0] | (green[1] << 8));
    });
    EXPECT_EQ(corners, std::pair(c.bright, c.grey));
}

// Test names may hold only letters, digits and underscores, hence names such as code6.
INSTANTIATE_TEST_SUITE_P(EveryEXIFOrientation, RawEditOrientationTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<OrientationCase> &info) { return "code" + std::to_string(info.param.code); });

} // namespace
} // namespace fq
