// Level generation end to end, the level writer, and the pixel operations.
#include "CacheTestSupport.h"

#include "cache/ImageIODecoder.h"
#include "cache/ImageOps.h"
#include "cache/LevelWriter.h"
#include "cache/MultiResolutionCache.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QBuffer>
#include <QtCore/QDirIterator>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include <libheif/heif.h>

#include <thread>

namespace fq {
namespace {

using Resolution = CacheResolution;

// Hidden files are listed too, so a leftover temporary file, whose name starts with a dot, shows
// up. Names sort as text, which puts 1024.heic and 2048.heic before 256.heic in the expected
// lists.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Turns the callback interface into a blocking call for the tests. An empty level list asks for
// all four levels. A wait that runs out gives an empty map, so the size check that follows in each
// test fails instead of hanging.
LevelURLs generateLevels(MultiResolutionCache &cache, const QString &image, QList<Resolution> levels = {})
{
    // Shared with the answer, which may come after a wait that gave up; four levels have taken
    // over a minute beside other programs' work on every core.
    const auto done = std::make_shared<test::Waiter<LevelURLs>>();
    cache.generateCaches(image, levels, CacheLane::Visible, 0, true, [done](const LevelURLs &urls) { done->set(urls); });
    return done->wait(std::chrono::minutes(5)).value_or(LevelURLs());
}

TEST(GenerationTest, JpegGivesFourHeicLevelsAndOneRecord)
{
    test::CacheFolder folder;
    const QString image = folder.writeJpeg(QStringLiteral("big.jpg"), test::patternImage(3000, 2000));
    const LevelURLs urls = generateLevels(*folder.cache, image);
    ASSERT_EQ(urls.size(), 4);
    // The long side takes the level's size and the short side is cut to a whole number: 256 * 2000
    // / 3000 = 170.67 becomes 170, and 2048 * 2000 / 3000 = 1365.33 becomes 1365. The rows must
    // stand in the order of allResolutions().
    const QSize expected[] = { { 256, 170 }, { 512, 341 }, { 1024, 682 }, { 2048, 1365 } };
    int i = 0;
    for (const Resolution level : MultiResolutionCache::allResolutions()) {
        const QImage decoded = ImageIODecoder::decodeLevelFile(urls.value(level));
        EXPECT_EQ(decoded.size(), expected[i++]) << static_cast<int>(level);
        // The marked corner stays top left.
        const QColor corner = decoded.pixelColor(2, 2);
        // Bounds and not an exact colour, because the pixels have been through two lossy
        // encodings, JPEG and then HEIC.
        EXPECT_GT(corner.red(), 180);
        EXPECT_LT(corner.green(), 90);
    }
    // Comparing the whole listing also proves that no temporary file is left beside the four
    // levels and the record.
    EXPECT_EQ(folderEntries(folder.cache->imageFolder(image)),
        (QStringList { QStringLiteral("1024.heic"), QStringLiteral("2048.heic"), QStringLiteral("256.heic"),
            QStringLiteral("512.heic"), QStringLiteral("metadata.json") }));
    for (const Resolution level : MultiResolutionCache::allResolutions())
        EXPECT_TRUE(folder.cache->isCacheValid(image, level, XMPTransformState::neutral));
    // Valid levels answer at once, on the caller's thread.
    bool immediate = false;
    // The flag is read right after the call returns, so an answer delivered later would leave it
    // false and fail the test.
    folder.cache->generateCaches(image, {}, CacheLane::Visible, 0, false, [&](const LevelURLs &again) {
        immediate = again.size() == 4;
    });
    EXPECT_TRUE(immediate);
    // With every level present, the best one is the largest.
    EXPECT_EQ(folder.cache->bestCachedLevelURL(image), folder.cache->neutralLevelURL(image, Resolution::Large));
    const auto entries = folder.cache->cacheEntries(image);
    ASSERT_EQ(entries.size(), 4);
    EXPECT_TRUE(entries[0].exists);
    EXPECT_GT(entries[0].bytes, 0);
}

// The file's EXIF orientation and the sidecar's tiff:Orientation, which wins, both turn the
// levels a batch makes.
TEST(GenerationTest, TheFilesAndTheSidecarsOrientationTurnTheLevels)
{
    // A 600 x 400 picture makes a 256 x 170 tiny level, and a quarter turn swaps the sides to 170
    // x 256. The sampled point (2, 2) then moves to x = 170 - 1 - 2 = 167 for a clockwise turn, or
    // to y = 256 - 1 - 2 = 253 for a counter-clockwise one.
    const struct {
        const char *name;
        std::optional<int> exif;
        const char *sidecar; // tiff:Orientation; none: no sidecar
        QSize tiny;
        QPoint corner; // where the marked top-left corner lands
    } cases[] = {
        { "exif6.jpg", 6, nullptr, { 170, 256 }, { 167, 2 } }, // clockwise: top right
        { "sidecar6.jpg", std::nullopt, "6", { 170, 256 }, { 167, 2 } },
        { "sidecar8-exif6.jpg", 6, "8", { 170, 256 }, { 2, 253 } }, // counter-clockwise: bottom left
        { "sidecar1-exif6.jpg", 6, "1", { 256, 170 }, { 2, 2 } },
    };
    test::CacheFolder folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString image = folder.writeJpeg(name, test::patternImage(600, 400));
        // The EXIF value is written into the finished JPEG, so the stored pixels stay unturned and
        // the turn has to come from level generation.
        if (c.exif)
            test::CacheFolder::setExifOrientation(image, *c.exif);
        if (c.sidecar)
            folder.writeSidecar(name, QStringLiteral(" tiff:Orientation='%1'").arg(QLatin1String(c.sidecar)));
        // The sidecar state may be remembered from before the file was written. Dropping it makes
        // the next request read the sidecar of this case.
        XMPSidecarManager::invalidateMemo(image);
        const LevelURLs urls = generateLevels(*folder.cache, image, { Resolution::Tiny, Resolution::Small });
        ASSERT_EQ(urls.size(), 2);
        const QImage tiny = ImageIODecoder::decodeLevelFile(urls.value(Resolution::Tiny));
        EXPECT_EQ(tiny.size(), c.tiny);
        const QColor corner = tiny.pixelColor(c.corner);
        EXPECT_GT(corner.red(), 180);
        EXPECT_LT(corner.green(), 90);
    }
}

TEST(GenerationTest, DisplayP3SourceIsConvertedOnce)
{
    test::CacheFolder folder;
    QImage p3 = test::patternImage(1200, 800);
    // This only tags the pixels as Display P3 and leaves their values alone. Converting them is
    // left to level generation.
    p3.setColorSpace(QColorSpace::DisplayP3);
    const QString image = folder.writeJpeg(QStringLiteral("p3.jpg"), p3);
    // A precondition: the profile must survive the JPEG and the decoder. Without it the sRGB check
    // below would pass even if nothing had been converted.
    ASSERT_TRUE(ImageIODecoder::decodeThumbnail(image, 256).colorSpace() == QColorSpace(QColorSpace::DisplayP3));
    // Called directly, without the queue, so the result comes back on this thread with either the
    // levels or the error.
    const auto result = folder.cache->generateMissingLevels(
        image, MultiResolutionCache::allResolutions(), XMPTransformState::neutral);
    ASSERT_TRUE(result);
    // 1200 px is below the large level: it is stored as it is.
    EXPECT_EQ(ImageIODecoder::decodeLevelFile(result.value().value(Resolution::Large).url).width(), 1200);
    const QImage small = ImageIODecoder::decodeLevelFile(result.value().value(Resolution::Small).url);
    EXPECT_TRUE(small.colorSpace() == QColorSpace(QColorSpace::SRgb));
}

TEST(GenerationTest, DamagedJpegWritesNothing)
{
    test::CacheFolder folder;
    QByteArray bytes;
    {
        // The inner scope closes the buffer before its byte array is cut.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        test::patternImage(800, 600).save(&buffer, "JPEG");
    }
    // The first 200 bytes hold no more than the start of the JPEG headers. The file still begins
    // like a JPEG, but the zeros that follow contain no picture data.
    bytes = bytes.left(200);
    const QString image = folder.writeBytes(QStringLiteral("broken.jpg"), bytes + QByteArray(300000, '\0'));
    const auto result = folder.cache->generateMissingLevels(
        image, MultiResolutionCache::allResolutions(), XMPTransformState::neutral);
    ASSERT_FALSE(result);
    // All four levels were asked for and the error names 2048, so the failure is reported for the
    // largest one.
    EXPECT_EQ(result.error().localizedDescription(), QStringLiteral("Failed to generate thumbnail for size 2048"));
    // Neither a level nor metadata.json may remain. A folder that was not created at all also
    // lists as empty.
    EXPECT_TRUE(folderEntries(folder.cache->imageFolder(image)).isEmpty());
    // The single-level path must fail as well, and its error has to say that decoding was the
    // cause.
    const auto single = folder.cache->generateLevel(image, Resolution::Tiny, XMPTransformState::neutral);
    ASSERT_FALSE(single);
    EXPECT_TRUE(single.error().isDecodeFailure());
}

TEST(GenerationTest, LargerLevelStandsInAndDevelopStateNamesTheVariant)
{
    test::CacheFolder folder;
    const QString image = folder.writeJpeg(QStringLiteral("dev.jpg"), test::patternImage(2400, 1600));
    // The crop runs from 0.1 to 0.6 of the width, which keeps half of it, and covers the full
    // height.
    folder.writeSidecar(QStringLiteral("dev.jpg"), QStringLiteral(" crs:HasCrop='True' crs:CropLeft='0.1' crs:CropTop='0' crs:CropRight='0.6' crs:CropBottom='1'"));
    XMPSidecarManager::invalidateMemo(image);
    const XMPTransformState state = folder.cache->xmpTransform(image);
    ASSERT_TRUE(state.hasCrop);
    // A crop alone changes geometry and not tones, so this state takes the path without develop
    // filters.
    ASSERT_FALSE(state.needsDevelop());
    const auto large = folder.cache->generateMissingLevels(image, { Resolution::Large }, state);
    ASSERT_TRUE(large);
    // The suffix stands between the size and the extension, so levels of different edits do not
    // share a file name.
    const QString suffix = folder.cache->levelSuffix(image, state);
    EXPECT_TRUE(large.value().value(Resolution::Large).url.endsWith(QStringLiteral("2048") + suffix + QStringLiteral(".heic")));
    // The crop applies to the decoded level: half the width of 2048 x 1365.
    const QImage largeImage = ImageIODecoder::decodeLevelFile(large.value().value(Resolution::Large).url);
    EXPECT_EQ(largeImage.size(), QSize(1024, 1365));
    // A smaller level comes from the valid larger one, already cropped.
    const auto single = folder.cache->generateLevel(image, Resolution::Small, state);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single.value().flag);
    // The cropped 1024 x 1365 level is fitted into 512: 512 * 1024 / 1365 = 384.09, cut to 384.
    // Applying the crop a second time would give about half that width.
    EXPECT_EQ(ImageIODecoder::decodeLevelFile(single.value().url).size(), QSize(384, 512));
}

TEST(LevelWriterTest, TemporaryNamesTenBitPathAndFailures)
{
    test::CacheFolder folder;
    const QString level = folder.path(QStringLiteral("2048.heic"));
    const QString temporary = LevelWriter::temporaryLevelURL(level);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\.2048\\.heic\\.tmp-[0-9A-F]{8}$")).match(temporary).hasMatch()) << temporary.toStdString();

    QImage deep = test::patternImage(300, 200).convertToFormat(QImage::Format_RGBA64);
    int tenBitCalls = 0;
    // Counts the calls and passes them on to the real encoder. The hook is static and captures a
    // local by reference, so it has to be replaced before this test ends.
    LevelWriter::setTenBitEncoderForTesting([&](const QString &path, const QImage &image) {
        ++tenBitCalls;
        return LevelWriter::encode10Bit(path, image);
    });
    ASSERT_TRUE(LevelWriter::writeLevelFile(deep, level, Resolution::Large, false));
    EXPECT_EQ(tenBitCalls, 1);
    // Two writes that must leave the count at 1: a deep image for the small level, then an
    // ordinary 8-bit image for the large one.
    ASSERT_TRUE(LevelWriter::writeLevelFile(deep, folder.path(QStringLiteral("512.heic")), Resolution::Small, false));
    ASSERT_TRUE(LevelWriter::writeLevelFile(test::patternImage(300, 200), level, Resolution::Large, false));
    EXPECT_EQ(tenBitCalls, 1) << "only deep images of the medium and large levels";
    // A refusal falls back to 8 bits under the same temporary name.
    LevelWriter::setTenBitEncoderForTesting([](const QString &, const QImage &) { return QStringLiteral("refused"); });
    ASSERT_TRUE(LevelWriter::writeLevelFile(deep, folder.path(QStringLiteral("1024.heic")), Resolution::Medium, true));
    // An empty function removes the hook. Left in place, it would also act on the tests that run
    // later in this process.
    LevelWriter::setTenBitEncoderForTesting({});
    EXPECT_EQ(ImageIODecoder::decodeLevelFile(folder.path(QStringLiteral("1024.heic"))).size(), QSize(300, 200));

    // The hook's result stands for errno, and any value but 0 would mean a failed rename. The 2
    // must come back as the error's code and in its text.
    LevelWriter::setRenameForTesting([](const QString &, const QString &) { return 2; });
    const auto failed = LevelWriter::writeLevelFile(test::patternImage(64, 64), level, Resolution::Large, false);
    // Removed before the assertion below, because a failing ASSERT leaves the test at once and
    // would keep the fake rename installed.
    LevelWriter::setRenameForTesting({});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().domain, QStringLiteral("POSIX"));
    EXPECT_EQ(failed.error().code, 2);
    EXPECT_EQ(failed.error().localizedDescription(), QStringLiteral("rename di 2048.heic fallito (errno 2)"));
    EXPECT_FALSE(failed.error().isDecodeFailure());
    // Covers both failure paths above: the refused 10-bit encode and the failed rename must each
    // clear their temporary file.
    for (const QString &name : folderEntries(folder.path(QString())))
        EXPECT_FALSE(name.contains(QStringLiteral(".tmp-"))) << name.toStdString();
}

TEST(LevelWriterTest, TwoConcurrentWritersLeaveOneCompleteFile)
{
    test::CacheFolder folder;
    const QString level = folder.path(QStringLiteral("1024.heic"));
    // The two pictures have opposite shapes, so the size of the final file tells which writer
    // finished last. Any other size, or a failed decode, would mean that their output got mixed.
    std::thread a([&] { (void)LevelWriter::writeLevelFile(test::patternImage(400, 300), level, Resolution::Medium, true); });
    std::thread b([&] { (void)LevelWriter::writeLevelFile(test::patternImage(300, 400), level, Resolution::Medium, true); });
    a.join();
    b.join();
    const QImage result = ImageIODecoder::decodeLevelFile(level);
    EXPECT_TRUE(result.size() == QSize(400, 300) || result.size() == QSize(300, 400));
    EXPECT_EQ(folderEntries(folder.path(QString())), QStringList { QStringLiteral("1024.heic") });
}

// Only a large level encoded while no other encode runs starts x265's threads; one encoded that
// way reads back whole, beside one encoded on its caller's thread.
TEST(LevelWriterTest, OnlyALargeLevelEncodedAloneUsesTheEncodersThreads)
{
    struct Case {
        qint64 pixels;
        int running;
        bool threaded;
    };
    // The running count includes the encode that asks, so 1 means alone. The pixel limit is
    // inclusive: exactly kThreadedEncodePixels gets the threads, and one pixel less does not.
    for (const Case &c : { Case { 2048 * 1365, 1, true }, Case { 2048 * 1365, 2, false },
             Case { 1024 * 683, 1, false }, Case { kThreadedEncodePixels, 1, true }, Case { kThreadedEncodePixels - 1, 1, false } })
        EXPECT_EQ(QByteArray(LevelWriter::x265Pools(c.pixels, c.running)), c.threaded ? QByteArray(kThreadedEncodePools) : QByteArray("none"))
            << c.pixels << " pixels, " << c.running << " running";

    test::CacheFolder folder;
    const QString large = folder.path(QStringLiteral("2048.heic"));
    const QString small = folder.path(QStringLiteral("256.heic"));
    // The writes follow each other, so each encode runs alone. The first has 2048 * 1366 pixels,
    // more than the threaded case above, and the second has 256 * 170, below the limit.
    ASSERT_TRUE(LevelWriter::writeLevelFile(test::patternImage(2048, 1366), large, Resolution::Large, false));
    ASSERT_TRUE(LevelWriter::writeLevelFile(test::patternImage(256, 170), small, Resolution::Tiny, false));
    EXPECT_EQ(ImageIODecoder::decodeLevelFile(large).size(), QSize(2048, 1366));
    EXPECT_EQ(ImageIODecoder::decodeLevelFile(small).size(), QSize(256, 170));
}

TEST(ImageOpsTest, DownscaleCascadeTruncatesAndNeverEnlarges)
{
    const QImage source = test::patternImage(3000, 2000);
    // 4096 exceeds the 3000 px source and is left out of the result. 1024 comes out as 682 high
    // whether it is made from the source (682.67) or from the 2048 level (682.5), since both are
    // cut down.
    const auto images = downscaleToSizes(source, { 1024, 2048, 4096 });
    EXPECT_FALSE(images.contains(4096));
    EXPECT_EQ(images.value(2048).size(), QSize(2048, 1365));
    EXPECT_EQ(images.value(1024).size(), QSize(1024, 682));
    const QImage square = test::patternImage(1000, 1000);
    // Equal cache keys mean the same pixel data: a size that matches the source returns the image
    // itself, without scaling.
    EXPECT_EQ(downscaleToSizes(square, { 1000, 512 }).value(1000).cacheKey(), square.cacheKey());
}

TEST(ImageOpsTest, CropRotationAndFilterPlan)
{
    XMPTransformState crop;
    crop.hasCrop = true;
    crop.cropLeft = 0.1;
    crop.cropTop = 0.2;
    crop.cropRight = 0.9;
    crop.cropBottom = 0.8;
    // Edges are fractions of the image: (0.9 - 0.1) * 1000 = 800 wide and (0.8 - 0.2) * 500 = 300
    // high.
    EXPECT_EQ(applyTransformToImage(test::patternImage(1000, 500), crop).size(), QSize(800, 300));
    crop.cropLeft = 0.95;
    crop.cropRight = 1.2;
    // The right edge of 1.2 is held to 1, which leaves (1 - 0.95) * 1000 = 50 columns.
    EXPECT_EQ(applyTransformToImage(test::patternImage(1000, 500), crop).width(), 50);
    // With one edge missing the crop is skipped altogether, although hasCrop is still set.
    crop.cropRight.reset();
    EXPECT_EQ(applyTransformToImage(test::patternImage(1000, 500), crop).size(), QSize(1000, 500));

    // Angles are in radians. A quarter turn swaps the sides and a half turn keeps them. An angle
    // that is neither keeps the frame size too.
    EXPECT_EQ(rotateImage(test::patternImage(300, 200), 1.5707964f).size(), QSize(200, 300));
    EXPECT_EQ(rotateImage(test::patternImage(300, 200), 3.1415927f).size(), QSize(300, 200));
    EXPECT_EQ(rotateImage(test::patternImage(300, 200), 0.3f).size(), QSize(300, 200));

    XMPTransformState tones;
    tones.highlights = -100;
    tones.shadows = -100;
    auto filters = adjustmentFilters(tones);
    // Highlights and shadows share one filter. At -100 the highlight amount is 1.0 and the shadow
    // amount is 0.0, so the two values do not follow the same scale.
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0].parameters.value(QStringLiteral("inputHighlightAmount")), 1.0);
    EXPECT_EQ(filters[0].parameters.value(QStringLiteral("inputShadowAmount")), 0.0);
    XMPTransformState whites;
    whites.whites = 20;
    whites.blacks = -20;
    filters = adjustmentFilters(whites);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0].name, QStringLiteral("CIColorControls"));
    EXPECT_TRUE(filters[0].parameters.isEmpty());
    XMPTransformState colour;
    colour.saturation = 20;
    colour.vibrance = 40;
    // The two settings add up: 1 + 0.2 from saturation 20 + 0.2 from vibrance 40 = 1.4.
    // Multiplying them would give 1.44. Vibrance alone gives the 1.2 below.
    EXPECT_DOUBLE_EQ(adjustmentFilters(colour)[0].parameters.value(QStringLiteral("inputSaturation")), 1.4);
    colour.saturation.reset();
    EXPECT_DOUBLE_EQ(adjustmentFilters(colour)[0].parameters.value(QStringLiteral("inputSaturation")), 1.2);
    XMPTransformState exposure;
    exposure.exposure = 0.5f;
    filters = adjustmentFilters(exposure);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0].name, QStringLiteral("CIExposureAdjust"));
    // The applied filters are reported on standard output, so it is captured around this one call.
    // Unset values print as 0.0.
    testing::internal::CaptureStdout();
    const QImage filtered = applyCoreImageAdjustments(test::patternImage(64, 64, QImage::Format_RGBA64), exposure);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("🎨 Applied develop filters: exp=0.5 con=0.0 hi=0.0 sh=0.0 wh=0.0 bl=0.0 sat=0.0 vib=0.0"),
        std::string::npos) << printed;
    // The input has 16 bits per channel and the result has 8, so developing an image also reduces
    // its depth.
    EXPECT_EQ(filtered.format(), QImage::Format_RGBA8888);
}

} // namespace
} // namespace fq
