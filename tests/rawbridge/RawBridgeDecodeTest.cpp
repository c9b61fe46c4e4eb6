// Decodes of generated DNGs through the bridge's flat interface: routes, sizes, crop, colour,
// orientation, EXIF summary and failures.
#include "develop/rawbridge/DecodePipeline.h"
#include "develop/rawbridge/RawBridge.h"
#include "support/DngWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <thread>

using fq::rawbridge::DecodeRoute;
using namespace fq::test;

namespace {

// Generates DNG files, decodes them through the bridge's flat functions and compares the returned
// pixels and metadata with what went in. A DngSpec describes the file and its scene function
// supplies the expected values; write() stores it in the test's temporary directory and decode()
// returns the image in an owning pointer, null on failure. Where a tolerance would hide a
// difference, a second decode serves as the reference and the two buffers are compared bit for
// bit. Looping tests reuse file names, so each file is decoded before the next write to the same
// path. routeOf() calls the worker below the flat interface to learn which route a decode took.
struct ImageDeleter {
    void operator()(RawBridgeImage *image) const { rawbridge_image_free(image); }
};
using ImagePtr = std::unique_ptr<RawBridgeImage, ImageDeleter>;

// GoogleTest builds a new fixture object for each test, so tests share no files through m_dir and
// may reuse the same names.
class RawBridgeDecodeTest : public ::testing::Test
{
protected:
    // A failed write is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value; the path comes back either way and the test goes on. Two calls with the
    // default name share one path, so tests that want distinct files pass their own names.
    QString write(const DngSpec &spec, const QString &name = QStringLiteral("test.dng"))
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(writeDng(path, spec));
        return path;
    }
    static ImagePtr decode(const QString &path, bool half = false)
    {
        // The encoded name is a temporary that lives until the end of this full expression, so the
        // pointer handed to the bridge stays valid for the whole call.
        return ImagePtr(rawbridge_decode(QFile::encodeName(path).constData(), half ? 1 : 0));
    }
    // Runs a separate decode just to read its route. If that decode fails, the EXPECT has already
    // failed the test, so the General returned as a fallback cannot make a failed decode pass
    // unnoticed.
    static DecodeRoute routeOf(const QString &path, bool half)
    {
        const auto decoded
            = fq::rawbridge::develop_worker(QFile::encodeName(path).constData(), half);
        EXPECT_TRUE(decoded);
        return decoded ? decoded->route : DecodeRoute::General;
    }
    static const float *pixel(const RawBridgeImage &image, int x, int y)
    {
        // Pixels are row by row with three floats each: in an image 50 wide, (2, 1) starts at
        // float (50 + 2) * 3 = 156. Widening to size_t comes before the multiplication so large
        // images do not overflow int. Coordinates are not checked, so callers must stay inside the
        // image.
        return image.pixels + (size_t(y) * size_t(image.width) + size_t(x)) * 3;
    }
    // Mean of each channel over the central half of the image, away from demosaic borders.
    static std::array<double, 3> centreMean(const RawBridgeImage &image)
    {
        std::array<double, 3> sum {};
        int n = 0;
        // Integer division sets the window: a 64 x 48 image is averaged over x 16 to 47 and y 12
        // to 35, 768 pixels in all.
        for (int y = image.height / 4; y < image.height * 3 / 4; ++y)
            for (int x = image.width / 4; x < image.width * 3 / 4; ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum[c] += pixel(image, x, y)[c];
        // An image too small to have a central half leaves n at 0; dividing by at least 1 then
        // gives zeros instead of NaN.
        for (double &s : sum)
            s /= std::max(n, 1);
        return sum;
    }

    // Deletes the directory and the files in it when the fixture is destroyed.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(RawBridgeDecodeTest, BadPathsGiveNull)
{
    EXPECT_EQ(rawbridge_decode(nullptr, 0), nullptr);
    EXPECT_EQ(rawbridge_decode("", 0), nullptr);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and no continuation byte.
    EXPECT_EQ(rawbridge_decode("/tmp/\xC3\x28.dng", 0), nullptr); // invalid UTF-8
    EXPECT_EQ(rawbridge_decode("/nonexistent/file.dng", 1), nullptr);
    EXPECT_EQ(rawbridge_probe(nullptr), 0);
    EXPECT_EQ(rawbridge_probe(""), 0);
    // These three bytes would decode to U+D800, a surrogate that UTF-8 does not allow.
    EXPECT_EQ(rawbridge_probe("/tmp/\xED\xA0\x80.dng"), 0); // encoded surrogate

    // A directory, an empty file and a text file are not raws.
    EXPECT_EQ(rawbridge_decode(QFile::encodeName(m_dir.path()).constData(), 0), nullptr);
    QFile empty(m_dir.filePath("empty.dng"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_EQ(decode(empty.fileName()), nullptr);
    QFile text(m_dir.filePath("notes.dng"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a raw file at all, just some words\n");
    text.close();
    EXPECT_EQ(decode(text.fileName()), nullptr);
    EXPECT_EQ(rawbridge_probe(QFile::encodeName(text.fileName()).constData()), 0);

    // A FIFO named like a raw file must not block the caller.
    const QByteArray fifo = QFile::encodeName(m_dir.filePath(QStringLiteral("pipe.dng")));
    // Opening a FIFO for reading normally waits until a writer appears, and none ever does here. A
    // regression would therefore hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_EQ(rawbridge_decode(fifo.constData(), 0), nullptr);
    EXPECT_EQ(rawbridge_probe(fifo.constData()), 0);
    EXPECT_EQ(rawbridge_extract_preview(fifo.constData(), nullptr), nullptr);

    // Freeing null must do nothing. It is called directly because unique_ptr skips its deleter for
    // a null pointer, so ImagePtr never exercises this case.
    rawbridge_image_free(nullptr);
}

TEST_F(RawBridgeDecodeTest, ProbeRecognisesDng)
{
    const QString path = write(DngSpec {});
    EXPECT_EQ(rawbridge_probe(QFile::encodeName(path).constData()), 1);
}

TEST_F(RawBridgeDecodeTest, BayerGeneralRouteMapsWhiteLevelToOne)
{
    DngSpec spec;
    spec.width = 64;
    spec.height = 48;
    // A non-zero black level makes the subtraction visible: a raw code of 10035 must become (10035
    // - 512) / (16383 - 512) = 0.6, while leaving black in would give about 0.613, outside the
    // tolerance.
    spec.blackLevel = 512;
    spec.whiteLevel = 16383;
    spec.scene
        = [](int, int, int channel) { return channel == 0 ? 0.6 : (channel == 1 ? 0.4 : 0.2); };
    const QString path = write(spec);
    const ImagePtr image = decode(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(routeOf(path, false), DecodeRoute::General);
    EXPECT_EQ(image->channels, 3);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    const auto mean = centreMean(*image);
    EXPECT_NEAR(mean[0], 0.6, 0.01);
    EXPECT_NEAR(mean[1], 0.4, 0.01);
    EXPECT_NEAR(mean[2], 0.2, 0.01);
    EXPECT_EQ(image->orientation, 1u);
    EXPECT_FLOAT_EQ(image->wb_multipliers[0], 1.0f);
    // Covers the whole image including the demosaic borders, which centreMean leaves out.
    for (size_t i = 0; i < size_t(image->width) * image->height * 3; ++i)
        ASSERT_GE(image->pixels[i], 0.0f);
}

TEST_F(RawBridgeDecodeTest, BayerHalfSizeUsesSuperpixelRouteAtHalvedCrop)
{
    DngSpec spec;
    spec.width = 80;
    spec.height = 60;
    // The crop is counted from the active area's corner, not the sensor's: x starts at 4 + 6 = 10
    // and y at 2 + 4 = 6, and with a size of 50 x 42 it ends before 60 and 48. These are the
    // bounds the scene tests for.
    spec.activeArea = DngRect { 4, 2, 72, 56 };
    spec.defaultCrop = DngRect { 6, 4, 50, 42 };
    spec.scene = [](int x, int y, int channel) {
        // Outside the crop the scene is bright, so a wrong crop shows in the mean.
        const bool inside = x >= 10 && x < 60 && y >= 6 && y < 48;
        return inside ? (channel == 1 ? 0.3 : 0.5) : 0.95;
    };
    const QString path = write(spec);

    const ImagePtr full = decode(path);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 50);
    EXPECT_EQ(full->height, 42);

    const ImagePtr half = decode(path, true);
    ASSERT_TRUE(half);
    EXPECT_EQ(routeOf(path, true), DecodeRoute::FastHalf);
    EXPECT_EQ(half->width, 25);
    EXPECT_EQ(half->height, 21);
    // Checks each pixel, edges included, because one row or column taken from the 0.95 surround
    // would hardly move a mean. The crop starts at even offsets, so no 2 x 2 cell straddles its
    // edge and the values stay exact.
    for (int y = 0; y < half->height; ++y)
        for (int x = 0; x < half->width; ++x) {
            ASSERT_NEAR(pixel(*half, x, y)[0], 0.5, 0.002) << x << "," << y;
            ASSERT_NEAR(pixel(*half, x, y)[1], 0.3, 0.002) << x << "," << y;
            ASSERT_NEAR(pixel(*half, x, y)[2], 0.5, 0.002) << x << "," << y;
        }
}

TEST_F(RawBridgeDecodeTest, OddActiveAreasAndCropsKeepTheMosaicColours)
{
    // The mosaic's phase follows the active area; an odd origin must not swap red and blue.
    struct Case {
        const char *name;
        std::string pattern;
        std::optional<DngRect> activeArea;
        std::optional<DngRect> defaultCrop;
    };
    // Moving an RGGB mosaic by one column makes it read as GRBG, and by one column and one row as
    // BGGR. The cases put the odd offset in the crop, in the active area and in both, so the phase
    // has to be right for each combination.
    const Case cases[] = {
        { "odd crop", "RGGB", std::nullopt, DngRect { 3, 5, 33, 27 } },
        { "odd active area", "RGGB", DngRect { 1, 3, 61, 43 }, std::nullopt },
        { "odd area and crop", "GRBG", DngRect { 1, 3, 61, 43 }, DngRect { 3, 1, 33, 27 } },
        { "BGGR odd crop", "BGGR", std::nullopt, DngRect { 1, 1, 33, 27 } },
    };
    for (const Case &c : cases) {
        DngSpec spec;
        spec.width = 80;
        spec.height = 60;
        spec.cfaPattern = c.pattern;
        spec.activeArea = c.activeArea;
        spec.defaultCrop = c.defaultCrop;
        // The flat scene makes the mean independent of where the crop lands, so a shift in colour
        // can only come from the mosaic phase. Red and blue lie 0.4 apart, far beyond the 0.01
        // tolerance.
        spec.scene
            = [](int, int, int channel) { return channel == 0 ? 0.6 : (channel == 1 ? 0.4 : 0.2); };
        const QString path = write(spec);
        for (const bool half : { false, true }) {
            const ImagePtr image = decode(path, half);
            ASSERT_TRUE(image) << c.name;
            const auto mean = centreMean(*image);
            EXPECT_NEAR(mean[0], 0.6, 0.01) << c.name << " half " << half;
            EXPECT_NEAR(mean[1], 0.4, 0.01) << c.name << " half " << half;
            EXPECT_NEAR(mean[2], 0.2, 0.01) << c.name << " half " << half;
        }
    }
}

TEST_F(RawBridgeDecodeTest, XTransHalfSizeTakesGeneralRouteAndBoxReduction)
{
    DngSpec spec;
    spec.layout = DngLayout::XTrans;
    spec.cfaPattern = "GGRGGB"
                      "GGBGGR"
                      "BRGRBG"
                      "GGBGGR"
                      "GGRGGB"
                      "RBGBRG";
    // Both sides are odd, so the halving has to round down: 61 x 47 becomes 30 x 23.
    spec.width = 61;
    spec.height = 47;
    spec.scene = [](int, int, int channel) { return channel == 2 ? 0.25 : 0.45; };
    const QString path = write(spec);
    const ImagePtr half = decode(path, true);
    ASSERT_TRUE(half);
    // Superpixels need all three colours in every 2 x 2 cell. The X-Trans pattern repeats over 6 x
    // 6, and its top left cell here is four greens, so half size is reached by a full demosaic
    // followed by reduction.
    EXPECT_EQ(routeOf(path, true), DecodeRoute::General);
    EXPECT_EQ(half->width, 30);
    EXPECT_EQ(half->height, 23);
    const auto mean = centreMean(*half);
    EXPECT_NEAR(mean[0], 0.45, 0.02);
    EXPECT_NEAR(mean[1], 0.45, 0.02);
    EXPECT_NEAR(mean[2], 0.25, 0.02);
}

TEST_F(RawBridgeDecodeTest, XTransAtDemosaicMinimumUsesLibRawXTransDemosaic)
{
    // From 512 pixels on both sides LibRaw's own X-Trans demosaic runs; below it the linear one.
    DngSpec spec;
    spec.layout = DngLayout::XTrans;
    spec.cfaPattern = "GGRGGB"
                      "GGBGGR"
                      "BRGRBG"
                      "GGBGGR"
                      "GGRGGB"
                      "RBGBRG";
    spec.width = 512;
    spec.height = 512;
    spec.scene = [](int, int, int channel) { return channel == 0 ? 0.3 : 0.6; };
    const ImagePtr image = decode(write(spec));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 512);
    const auto mean = centreMean(*image);
    EXPECT_NEAR(mean[0], 0.3, 0.02);
    EXPECT_NEAR(mean[1], 0.6, 0.02);
}

TEST_F(RawBridgeDecodeTest, LinearAndMonochromeRawsDecode)
{
    DngSpec linear;
    linear.layout = DngLayout::LinearRaw;
    linear.width = 24;
    linear.height = 22;
    // Linear data needs no demosaic, so single pixels can be checked tightly: at x = 5 the
    // channels are 0.05, 0.15 and 0.25. The slope along x would also expose a shifted column.
    linear.scene = [](int x, int, int channel) { return 0.1 * channel + 0.01 * x; };
    const ImagePtr rgb = decode(write(linear, QStringLiteral("linear.dng")));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->width, 24);
    EXPECT_NEAR(pixel(*rgb, 5, 3)[0], 0.05, 0.002);
    EXPECT_NEAR(pixel(*rgb, 5, 3)[1], 0.15, 0.002);
    EXPECT_NEAR(pixel(*rgb, 5, 3)[2], 0.25, 0.002);

    DngSpec mono;
    mono.layout = DngLayout::Monochrome;
    mono.width = 24;
    mono.height = 22;
    // A monochrome file has no colour to convert, so the decode must succeed without a matrix.
    mono.colorMatrix1.reset();
    mono.scene = [](int, int, int) { return 0.7; };
    const ImagePtr grey = decode(write(mono, QStringLiteral("mono.dng")), true);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->width, 12);
    EXPECT_EQ(grey->height, 11);
    EXPECT_NEAR(pixel(*grey, 3, 3)[0], 0.7, 0.002);
    // The one grey channel must reach red and blue as the same value.
    EXPECT_FLOAT_EQ(pixel(*grey, 3, 3)[0], pixel(*grey, 3, 3)[2]);
}

TEST_F(RawBridgeDecodeTest, AsShotWhiteBalanceAndHighlightsAboveWhite)
{
    DngSpec spec;
    spec.layout = DngLayout::LinearRaw;
    spec.width = 24;
    spec.height = 22;
    // Multipliers are the reciprocals of the neutral: 1 / 0.5 = 2, 1 / 1 = 1 and 1 / 0.8 = 1.25.
    // The dark half at 0.25 therefore becomes 0.5, 0.25 and 0.3125.
    spec.asShotNeutral = std::array<double, 3> { 0.5, 1.0, 0.8 };
    spec.scene = [](int x, int, int) { return x < 12 ? 0.25 : 1.0; };
    const ImagePtr image = decode(write(spec));
    ASSERT_TRUE(image);
    EXPECT_NEAR(image->wb_multipliers[0], 2.0f, 1e-4);
    EXPECT_NEAR(image->wb_multipliers[1], 1.0f, 1e-4);
    EXPECT_NEAR(image->wb_multipliers[2], 1.25f, 1e-4);
    // A dark grey is white-balanced only.
    EXPECT_NEAR(pixel(*image, 1, 1)[0], 0.5, 0.003);
    EXPECT_NEAR(pixel(*image, 1, 1)[1], 0.25, 0.003);
    EXPECT_NEAR(pixel(*image, 1, 1)[2], 0.3125, 0.003);
    // A clipped white keeps its balanced red above 1.0 and the other channels are lifted toward
    // the common clip value 0.995 * 2 instead of turning magenta.
    EXPECT_NEAR(pixel(*image, 20, 6)[0], 2.0, 0.01);
    // White balance alone would leave green at 1.0 and blue at 1.25 beside a red of 2.0.
    EXPECT_NEAR(pixel(*image, 20, 6)[1], 1.99, 0.01);
    EXPECT_NEAR(pixel(*image, 20, 6)[2], 1.99, 0.01);
}

TEST_F(RawBridgeDecodeTest, OrientationTurnsPixelsAndIsReported)
{
    DngSpec spec;
    spec.layout = DngLayout::LinearRaw;
    spec.width = 32;
    spec.height = 24;
    // Each pixel encodes its own position.
    spec.scene = [](int x, int y, int channel) {
        // Dividing by 64 keeps the largest value at 31 / 64, well below white, so highlight
        // handling cannot disturb the encoded positions.
        return channel == 0 ? x / 64.0 : (channel == 1 ? y / 64.0 : 0.1);
    };
    struct Case {
        std::optional<uint16_t> tag;
        uint32_t reported;
        bool swapped;
    };
    // A missing tag and a tag of 0 are both reported as 1. The value 9 lies outside the EXIF range
    // of 1 to 8: it is reported as found, but the image keeps its unturned size.
    const Case cases[] = { { std::nullopt, 1, false }, { 0, 1, false }, { 3, 3, false },
        { 6, 6, true }, { 8, 8, true }, { 9, 9, false } };
    for (const Case &c : cases) {
        spec.orientation = c.tag;
        const ImagePtr image = decode(write(spec));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->orientation, c.reported) << c.reported;
        EXPECT_EQ(image->width, c.swapped ? 24 : 32);
        EXPECT_EQ(image->height, c.swapped ? 32 : 24);
        // An empty optional compares unequal to 6, so the case without a tag skips this block.
        if (c.tag == 6) {
            // Destination (0, 0) is source (0, H - 1).
            EXPECT_NEAR(pixel(*image, 0, 0)[0], 0.0, 1e-3);
            EXPECT_NEAR(pixel(*image, 0, 0)[1], 23 / 64.0, 1e-3);
        }
    }
}

TEST_F(RawBridgeDecodeTest, ExifSummaryFromFile)
{
    DngSpec spec;
    spec.exif.make = "Fenquill";
    spec.exif.model = "Test Camera";
    // With the usual ISO field absent, the value has to come from isoSpeed.
    spec.exif.isoSpeedRatings.reset();
    spec.exif.isoSpeed = 1600;
    // An f-number of 0/1 is unusable, so the aperture value must stand in. It is an APEX number,
    // which gives 2^(4 / 2) = f/4.
    spec.exif.fNumber = std::make_pair(0u, 1u);
    spec.exif.apertureValue = std::make_pair(4u, 1u);
    spec.exif.exposureTime = std::make_pair(1u, 250u);
    spec.exif.focalLength = std::make_pair(35u, 1u);
    const ImagePtr image = decode(write(spec));
    ASSERT_TRUE(image);
    EXPECT_FLOAT_EQ(image->iso, 1600.0f);
    EXPECT_FLOAT_EQ(image->f_number, 4.0f);
    EXPECT_FLOAT_EQ(image->exposure_time, 0.004f);
    EXPECT_FLOAT_EQ(image->focal_length, 35.0f);
    EXPECT_STREQ(image->make, "Fenquill");
    EXPECT_STREQ(image->model, "Test Camera");
    // The last byte of the 64-byte field must stay a terminator.
    EXPECT_EQ(image->make[63], '\0');
}

TEST_F(RawBridgeDecodeTest, ConcurrentDecodesAgree)
{
    DngSpec spec;
    spec.width = 96;
    spec.height = 80;
    spec.scene
        = [](int x, int y, int channel) { return 0.1 + 0.005 * x + 0.003 * y + 0.05 * channel; };
    const QString path = write(spec);
    const ImagePtr reference = decode(path);
    ASSERT_TRUE(reference);
    const size_t floats = size_t(reference->width) * reference->height * 3;
    bool same[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own array element, which is a separate memory location, so no lock is
    // needed. The checks run after the joins, on the main thread, and the path and reference
    // captured by reference outlive every thread.
    for (bool &s : same)
        threads.emplace_back([&path, &reference, floats, &s] {
            const ImagePtr image = decode(path);
            // A null image or a different width ends the chain before memcmp reads any pixels.
            s = image && image->width == reference->width
                && std::memcmp(image->pixels, reference->pixels, floats * sizeof(float)) == 0;
        });
    for (std::thread &t : threads)
        t.join();
    for (bool s : same)
        EXPECT_TRUE(s);
}

TEST_F(RawBridgeDecodeTest, LargeMosaicDecodesWhole)
{
    // Sensor data, processed image and output all above the size from which the decode maps its
    // buffers in large pages ahead of writing, and the processed image made room for the floats
    // before LibRaw filled it: every row to the last must still carry the scene.
    DngSpec spec;
    spec.width = 2400;
    spec.height = 1760;
    spec.blackLevel = 256;
    spec.whiteLevel = 16383;
    spec.scene = [](int x, int, int channel) {
        return x < 1200 ? (channel == 0 ? 0.6 : (channel == 1 ? 0.4 : 0.2)) : 0.5;
    };
    const QString path = write(spec);
    for (const bool half : { false, true }) {
        const ImagePtr image = decode(path, half);
        ASSERT_TRUE(image) << half;
        ASSERT_EQ(image->width, half ? 1200 : 2400);
        ASSERT_EQ(image->height, half ? 880 : 1760);
        // The values are checked pixel by pixel, not through centreMean, since a block missing
        // from the last rows lies outside its window.
        const int border = half ? 1 : 3; // demosaic edges and the step between the halves
        for (int y = border; y < image->height - border; ++y)
            for (int x = border; x < image->width - border; ++x) {
                // Leaves out the columns where the demosaic mixes both halves of the scene: x 1197
                // to 1203 at full size and 599 to 601 at half size.
                if (std::abs(x - image->width / 2) <= border)
                    continue;
                const bool left = x < image->width / 2;
                const float expected[3]
                    = { left ? 0.6f : 0.5f, left ? 0.4f : 0.5f, left ? 0.2f : 0.5f };
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(pixel(*image, x, y)[c], expected[c], 0.01)
                        << half << " " << x << "," << y << " " << c;
            }
    }
}

TEST_F(RawBridgeDecodeTest, OddLevelsAndCropsNeverGiveBadPixels)
{
    // Metadata a damaged or unusual file may carry: the result is either null or a clean image.
    struct Case {
        const char *name;
        std::function<void(DngSpec &)> edit;
    };
    const Case cases[] = {
        { "black above white",
            [](DngSpec &s) {
                // White minus black is -1000 here, so a plain scaling by that range would turn the
                // signs around.
                s.blackLevel = 5000;
                s.whiteLevel = 4000;
            } },
        { "white zero", [](DngSpec &s) { s.whiteLevel = 0; } },
        { "crop beyond image",
            [](DngSpec &s) {
                s.defaultCrop = DngRect { 40, 30, 100, 100 };
            } },
        { "odd crop",
            [](DngSpec &s) {
                s.defaultCrop = DngRect { 3, 5, 33, 27 };
            } },
        { "odd active area",
            [](DngSpec &s) {
                s.activeArea = DngRect { 1, 3, 61, 43 };
            } },
        { "zero neutral",
            [](DngSpec &s) {
                // A neutral of 0 has no finite reciprocal, so red and blue multipliers cannot be
                // taken from it directly.
                s.asShotNeutral = std::array<double, 3> { 0, 1, 0 };
            } },
        { "singular matrix",
            [](DngSpec &s) {
                // All rows are equal, so the determinant is 0 and the matrix has no inverse.
                s.colorMatrix1 = std::array<double, 9> { 1, 1, 1, 1, 1, 1, 1, 1, 1 };
            } },
        { "other illuminant only", [](DngSpec &s) { s.illuminant1 = 17; } },
        { "orientation 65535", [](DngSpec &s) { s.orientation = 65535; } },
        { "bright scene", [](DngSpec &s) { s.scene = [](int, int, int) { return 5.0; }; } },
    };
    for (const Case &c : cases) {
        DngSpec spec;
        // Set before the edit runs, so that a case can replace the scene as well as the metadata.
        spec.scene = [](int x, int y, int ch) { return 0.2 + 0.01 * ((x + y + ch) % 50); };
        c.edit(spec);
        const QString path = write(spec);
        for (const bool half : { false, true }) {
            const ImagePtr image = decode(path, half);
            // Refusing such a file is an accepted outcome; only an image that is returned gets
            // checked.
            if (!image)
                continue;
            const size_t floats = size_t(image->width) * image->height * 3;
            ASSERT_GT(floats, 0u) << c.name;
            for (size_t i = 0; i < floats; ++i)
                ASSERT_TRUE(std::isfinite(image->pixels[i]) && image->pixels[i] >= 0
                    && image->pixels[i] <= 64)
                    << c.name << " " << i << " " << image->pixels[i];
        }
    }
}

TEST_F(RawBridgeDecodeTest, LosslessJpegTilesDecode)
{
    DngSpec spec;
    spec.compression = DngCompression::LosslessJpeg;
    // 80 x 48 takes three tiles across and two down, 96 x 64 in all, so 16 columns and 16 rows of
    // padding must be dropped.
    spec.tileWidth = 32;
    spec.tileHeight = 32;
    spec.width = 80; // edge tiles padded
    spec.height = 48;
    // One tile to the right moves the pattern by 32 * 7 % 60 = 44 steps and one tile down by 32 *
    // 3 % 60 = 36, so tiles put in each other's place cannot match the reference.
    spec.scene = [](int x, int y, int channel) { return 0.05 + 0.01 * ((x * 7 + y * 3 + channel) % 60); };
    // Only the compression differs between the two specs. Lossless coding must return the same
    // sensor values, so the decoded floats have to be identical, not just close.
    DngSpec plain = spec;
    plain.compression = DngCompression::None;
    const ImagePtr tiled = decode(write(spec, QStringLiteral("tiled.dng")));
    const ImagePtr reference = decode(write(plain, QStringLiteral("plain.dng")));
    ASSERT_TRUE(tiled);
    ASSERT_TRUE(reference);
    ASSERT_EQ(tiled->width, reference->width);
    ASSERT_EQ(tiled->height, reference->height);
    EXPECT_EQ(std::memcmp(tiled->pixels, reference->pixels,
                  size_t(tiled->width) * tiled->height * 3 * sizeof(float)),
        0);
}

TEST_F(RawBridgeDecodeTest, TruncatedRawDataGivesNull)
{
    // A copy cut short inside its image data: the directories still name the whole image, and
    // LibRaw alone would hand over black where the data is missing.
    struct Case {
        const char *name;
        DngLayout layout;
        DngCompression compression;
    };
    const Case cases[] = {
        { "strip", DngLayout::Bayer, DngCompression::None },
        { "linear strip", DngLayout::LinearRaw, DngCompression::None },
        { "jpeg tiles", DngLayout::Bayer, DngCompression::LosslessJpeg },
        { "mono jpeg tiles", DngLayout::Monochrome, DngCompression::LosslessJpeg },
    };
    for (const Case &c : cases) {
        DngSpec spec;
        spec.layout = c.layout;
        spec.compression = c.compression;
        spec.tileWidth = 32;
        spec.tileHeight = 24;
        spec.scene = [](int x, int y, int) { return 0.3 + 0.005 * ((x + y) % 40); };
        const QByteArray whole = buildDng(spec);
        const qsizetype dataSize = dngImageDataSize(spec);
        // The cut below relies on image data that is present and does not fill the whole file.
        ASSERT_GT(dataSize, 0);
        ASSERT_LT(dataSize, whole.size());
        for (const qsizetype keep : { dataSize - 40, dataSize / 2, qsizetype(16), qsizetype(0) }) {
            const QString path = m_dir.filePath(QStringLiteral("cut.dng"));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The image data sits at the end of the file, so everything before it is kept whole.
            // With 10000 bytes of which 8000 are image data, keeping 16 writes the first 2016
            // bytes.
            file.write(whole.left(whole.size() - dataSize + keep));
            // Closing flushes QFile's buffer, so the decode reads the file at its intended length.
            file.close();
            for (const bool half : { false, true })
                EXPECT_EQ(decode(path, half), nullptr)
                    << c.name << " keep " << keep << " half " << half;
        }
        // The whole file still decodes, full and half size.
        const QString path = write(spec, QStringLiteral("whole.dng"));
        // Shows that the nulls above come from the cut and not from the spec itself.
        EXPECT_NE(decode(path), nullptr) << c.name;
        EXPECT_NE(decode(path, true), nullptr) << c.name;
    }
}

TEST_F(RawBridgeDecodeTest, EveryOrientationEqualsTheUprightDecodeTurned)
{
    // The passes write the upright image directly (the general route converts in place when
    // nothing turns): every orientation, full and half size, must give exactly the unturned
    // decode turned afterwards.
    DngSpec spec;
    spec.width = 66;
    spec.height = 46;
    spec.asShotNeutral = std::array<double, 3> { 0.6, 1.0, 0.8 };
    spec.scene = [](int x, int y, int channel) {
        // Neighbouring pixels differ in every direction, so a wrong flip or a shift by one pixel
        // changes the buffer.
        return 0.02 + 0.9 * ((x * 13 + y * 7 + channel * 5) % 97) / 97.0;
    };
    for (const bool half : { false, true }) {
        // The inner loop leaves orientation 8 in the shared spec, so the second pass has to clear
        // it before writing its upright file.
        spec.orientation.reset();
        const ImagePtr upright = decode(write(spec, QStringLiteral("upright.dng")), half);
        ASSERT_TRUE(upright);
        for (uint16_t orientation = 2; orientation <= 8; ++orientation) {
            fq::rawbridge::RgbImage reference(upright->width, upright->height);
            // Copies the upright pixels so that each orientation starts from the same unturned
            // decode; orientImage consumes the image it is given.
            std::memcpy(reference.pixels.data(), upright->pixels,
                size_t(upright->width) * upright->height * 3 * sizeof(float));
            reference = fq::rawbridge::orientImage(std::move(reference), orientation);
            spec.orientation = orientation;
            const ImagePtr turned = decode(write(spec, QStringLiteral("turned.dng")), half);
            ASSERT_TRUE(turned);
            // Orientations 5 to 8 swap the sides: a full size 66 x 46 image comes out as 46 x 66.
            ASSERT_EQ(turned->width, reference.width) << orientation;
            ASSERT_EQ(turned->height, reference.height) << orientation;
            EXPECT_EQ(std::memcmp(turned->pixels, reference.pixels.data(),
                          size_t(reference.width) * reference.height * 3 * sizeof(float)),
                0)
                << "orientation " << orientation << " half " << half;
        }
    }
}

TEST_F(RawBridgeDecodeTest, HalfRecordsHoldTheFloatsRoundedBitForBit)
{
    // The develop core takes the half-float record as its image: every route must give exactly
    // the float decode's values through the one rounding, alpha 1.
    const auto wavy = [](int x, int y, int channel) {
        return 0.001 + 1.4 * ((x * 13 + y * 7 + channel * 5) % 97) / 97.0;
    };
    struct Case {
        const char *name;
        DngLayout layout;
        std::optional<uint16_t> orientation;
        bool half;
    };
    const Case cases[] = {
        { "bayer in place", DngLayout::Bayer, std::nullopt, false },
        { "bayer turned", DngLayout::Bayer, 6, false },
        { "bayer mirrored", DngLayout::Bayer, 2, false },
        { "bayer superpixels turned", DngLayout::Bayer, 8, true },
        { "x-trans", DngLayout::XTrans, std::nullopt, false },
        { "x-trans box-reduced turned", DngLayout::XTrans, 3, true },
        { "linear", DngLayout::LinearRaw, 5, false },
        { "monochrome", DngLayout::Monochrome, std::nullopt, true },
    };
    for (const Case &c : cases) {
        DngSpec spec;
        spec.layout = c.layout;
        // The 36 letters are the six rows of the 6 x 6 pattern in one string.
        if (c.layout == DngLayout::XTrans)
            spec.cfaPattern = "GGRGGBGGBGGRBRGRBGGGBGGRGGRGGBRBGBRG";
        spec.width = 66;
        spec.height = 46;
        spec.orientation = c.orientation;
        // Red is multiplied by 1 / 0.6, about 1.67, so any raw red above 0.6 ends above white and
        // tests the rounding of highlights.
        spec.asShotNeutral = std::array<double, 3> { 0.6, 1.0, 0.8 };
        spec.scene = wavy;
        // Held in a variable because its constData() is passed to the bridge on a later line.
        const QByteArray path = QFile::encodeName(write(spec));
        const ImagePtr floats = decode(QFile::decodeName(path), c.half);
        const ImagePtr halves(rawbridge_decode_rgba_half(path.constData(), c.half ? 1 : 0));
        ASSERT_TRUE(floats) << c.name;
        ASSERT_TRUE(halves) << c.name;
        EXPECT_EQ(halves->channels, 4) << c.name;
        // A record fills only one of its two pixel buffers, and the other stays null.
        EXPECT_EQ(halves->pixels, nullptr) << c.name;
        EXPECT_EQ(floats->rgba_half, nullptr) << c.name;
        ASSERT_EQ(halves->width, floats->width) << c.name;
        ASSERT_EQ(halves->height, floats->height) << c.name;
        EXPECT_EQ(halves->orientation, floats->orientation) << c.name;
        EXPECT_EQ(std::strcmp(halves->model, floats->model), 0) << c.name;
        // Differences are counted and reported once per case, since a wrong rounding could
        // otherwise print thousands of failures.
        size_t mismatches = 0, aboveWhite = 0;
        // The records differ in stride: for pixel 10, blue is float 32 in one and half 42 in the
        // other, with alpha at 43. The half values are compared exactly, without a tolerance.
        for (size_t i = 0; i < size_t(floats->width) * floats->height; ++i) {
            for (int k = 0; k < 3; ++k) {
                const float v = floats->pixels[3 * i + k];
                aboveWhite += v > 1.0f;
                mismatches += halves->rgba_half[4 * i + k] != fq::rawbridge::floatToHalf(v);
            }
            mismatches += halves->rgba_half[4 * i + 3] != fq::rawbridge::kHalfOne;
        }
        EXPECT_EQ(mismatches, 0u) << c.name;
        if (c.layout != DngLayout::Monochrome)
            EXPECT_GT(aboveWhite, 0u) << c.name << ": highlights above white are part of the check";
    }
}
