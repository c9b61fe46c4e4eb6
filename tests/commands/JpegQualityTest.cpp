// The quality a JPEG was saved with, recovered from its tables for files from two encoders.
#include "commands/JpegQuality.h"

#include "JpegFixtures.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImageWriter>

#include <turbojpeg.h>

namespace fq {
namespace {

// Qt's JPEG writer is the second encoder; the buffer collects the whole file as bytes.
QByteArray savedByQt(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

TEST(JpegQualityTest, EstimatesTheQualityEachEncoderWasGiven)
{
    const QImage picture = test::structuredPicture(48, 32);
    // libjpeg scales its base tables by 5000 / quality percent below 50 and by 200 - 2 * quality
    // from there: 49 gives 102, 50 gives 100, 51 gives 98. At 100 the scale is 0 and every entry
    // is raised to 1.
    for (const int quality : { 1, 5, 10, 25, 49, 50, 51, 75, 85, 90, 92, 95, 99, 100 }) {
        EXPECT_EQ(estimateJpegQuality(savedByQt(picture, quality)), quality) << "Qt, quality " << quality;
        EXPECT_EQ(estimateJpegQuality(test::encodeJpeg(picture, TJSAMP_444, quality)), quality) << "4:4:4, quality " << quality;
        // A grey file has no chrominance table, so the luminance table must be enough.
        EXPECT_EQ(estimateJpegQuality(test::encodeJpeg(picture, TJSAMP_GRAY, quality)), quality) << "grey, quality " << quality;
    }
}

TEST(JpegQualityTest, NothingForBytesWithoutTables)
{
    const QByteArray good = test::encodeJpeg(test::structuredPicture(16, 16), TJSAMP_420, 80);
    // 40 bytes cannot hold one 64-entry table. The last case keeps the tables, stops right before
    // the SOS marker FF DA, and still must give nothing.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "empty", QByteArray() },
        { "not a JPEG", QByteArray("\x89PNG\r\n\x1A\n0000", 12) },
        { "header cut short", good.left(40) },
        { "no scan", good.left(good.indexOf("\xFF\xDA")) },
    };
    for (const auto &each : cases)
        EXPECT_EQ(estimateJpegQuality(each.bytes), std::nullopt) << each.name;
}

} // namespace
} // namespace fq
