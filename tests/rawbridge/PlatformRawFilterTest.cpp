// LibRaw's own develop path: linear sRGB levels, highlights above white, orientation, scaling to
// a long edge, failures.
#include "develop/rawbridge/PlatformRawFilter.h"
#include "support/DngWriter.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

using fq::PlatformRawFilter;
using namespace fq::test;

TEST(PlatformRawFilter, RendersLinearSrgbUprightAndScaled)
{
    QTemporaryDir dir;
    DngSpec spec;
    // Stored as 64 x 48 and marked with orientation 6, so the upright picture is 48 x 64.
    spec.width = 64;
    spec.height = 48;
    spec.orientation = 6;
    spec.scene = [](int, int, int) { return 0.5; };
    const QString path = dir.filePath(QStringLiteral("grey.dng"));
    ASSERT_TRUE(writeDng(path, spec));

    // A long edge of 0 means no scaling.
    const auto full = PlatformRawFilter::render(path, { 0, false });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 48);
    EXPECT_EQ(full->height, 64);
    ASSERT_EQ(full->rgba.size(), size_t(48) * 64 * 4);
    // Pixel (24, 32) in rows of 48, four floats each.
    const float *centre = full->rgba.data() + (size_t(32) * 48 + 24) * 4;
    EXPECT_NEAR(centre[0], 0.5f, 0.01f);
    EXPECT_NEAR(centre[1], 0.5f, 0.01f);
    EXPECT_NEAR(centre[2], 0.5f, 0.01f);
    EXPECT_EQ(centre[3], 1.0f);

    // The long edge goes from 64 to 20, and the short one follows as 48 * 20 / 64 = 15.
    const auto small = PlatformRawFilter::render(path, { 20, true });
    ASSERT_TRUE(small);
    EXPECT_EQ(small->height, 20);
    EXPECT_EQ(small->width, 15);
    EXPECT_NEAR(small->rgba[(size_t(10) * 15 + 7) * 4 + 1], 0.5f, 0.02f);
}

TEST(PlatformRawFilter, UnreadableFilesGiveNothing)
{
    QTemporaryDir dir;
    EXPECT_FALSE(PlatformRawFilter::render(dir.filePath(QStringLiteral("missing.dng")), {}));
    // A directory exists as a path but cannot be read as a picture.
    EXPECT_FALSE(PlatformRawFilter::render(dir.path(), {}));
    QFile text(dir.filePath(QStringLiteral("text.dng")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain words, no raw data here at all");
    // Closed before rendering so that the buffered text is really in the file.
    text.close();
    EXPECT_FALSE(PlatformRawFilter::render(text.fileName(), {}));
}

TEST(PlatformRawFilter, KeepsHighlightsAboveWhite)
{
    // As-shot white balance lifts red and blue above the white level: a grey at 0.7 of the
    // sensor's range becomes (1.4, 0.7, 0.875), and a blown white stays at or above 1.0.
    QTemporaryDir dir;
    DngSpec spec;
    spec.width = 96;
    spec.height = 64;
    // The gains are the reciprocals of the neutral: 1 / 0.5 = 2 for red, 1 for green and 1 / 0.8 =
    // 1.25 for blue.
    spec.asShotNeutral = std::array<double, 3> { 0.5, 1.0, 0.8 };
    // The edge lies at x = 48. The pixels read below, at x = 20 and x = 76, are far enough from it
    // that interpolation and denoising do not mix the two halves.
    spec.scene = [](int x, int, int) { return x < 48 ? 0.7 : 1.0; };
    const QString path = dir.filePath(QStringLiteral("bright.dng"));
    ASSERT_TRUE(writeDng(path, spec));
    for (const bool denoise : { false, true }) {
        const auto image = PlatformRawFilter::render(path, { 0, denoise });
        ASSERT_TRUE(image);
        // The pointer leads into this pass's image and must not be kept beyond it.
        const auto at = [&](int x, int y) {
            return image->rgba.data() + (size_t(y) * image->width + x) * 4;
        };
        const float *grey = at(20, 32);
        EXPECT_NEAR(grey[0], 1.4f, 0.03f) << denoise;
        EXPECT_NEAR(grey[1], 0.7f, 0.015f) << denoise;
        EXPECT_NEAR(grey[2], 0.875f, 0.02f) << denoise;
        const float *white = at(76, 32);
        for (int c = 0; c < 3; ++c)
            EXPECT_GE(white[c], 0.99f) << denoise << " " << c;
        // Red alone must go well past 1.0, which shows that highlights are not cut at white after
        // the gain.
        EXPECT_GT(white[0], 1.5f) << denoise;
    }
}

TEST(PlatformRawFilter, TruncatedRawGivesNothing)
{
    QTemporaryDir dir;
    DngSpec spec;
    spec.compression = DngCompression::LosslessJpeg;
    spec.tileWidth = 32;
    spec.tileHeight = 24;
    // A repeating ramp from 0.2 to 0.49 gives the compressor changing values instead of a flat
    // area.
    spec.scene = [](int x, int, int) { return 0.2 + 0.01 * (x % 30); };
    const QByteArray whole = buildDng(spec);
    QFile file(dir.filePath(QStringLiteral("cut.dng")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Cuts off as many bytes as half of the image data takes up. A picture decoded only in part
    // must not be returned, neither at full size nor scaled down.
    file.write(whole.left(whole.size() - dngImageDataSize(spec) / 2));
    file.close();
    EXPECT_FALSE(PlatformRawFilter::render(file.fileName(), { 0, true }));
    EXPECT_FALSE(PlatformRawFilter::render(file.fileName(), { 16, false }));
}
