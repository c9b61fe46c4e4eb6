// The thumbnail develop renderer: inputs from plain values, decode, framing and output formats.
#include "develop/DevelopLog.h"
#include "develop/core/DevelopExecution.h"
#include "develop/core/FQRawDevelopRenderer.h"
#include "develop/rawbridge/RawBridge.h"
#include "ofx/FQOFXHost.h"
#include "support/DngWriter.h"
#include "support/IccTestProfiles.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace fq {
namespace {

using test::wideGamutProfile;

// Gives each renderer test a temporary folder and a record of the log lines. Several tests check
// that record as closely as the image, because a step that fails leaves the develop intact and
// only the log tells.
class RendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setDevelopLogSinkForTesting([this](const QString &line) { m_log << line; });
    }
    // The sink writes to m_log of this fixture, so it is removed before the fixture is destroyed.
    void TearDown() override { setDevelopLogSinkForTesting({}); }

    // A 40 × 20 JPEG, left half red and right half blue, with an optional EXIF orientation.
    QString writeJpeg(const QString &name, QImageIOHandler::Transformations transformation,
        QColor left = Qt::red, QColor right = Qt::blue)
    {
        QImage image(40, 20, QImage::Format_RGB32);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                image.setPixelColor(x, y, x < 20 ? left : right);
        const QString path = m_dir.filePath(name);
        QImageWriter writer(path, "jpeg");
        // Keeps compression errors small, since tests compare decoded colours within a few levels.
        writer.setQuality(100);
        // Stored as the EXIF orientation; the pixels themselves are written unturned, 40 × 20.
        writer.setTransformation(transformation);
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return path;
    }

    QTemporaryDir m_dir;
    QStringList m_log;
};

TEST_F(RendererTest, InputsAreClampedAndBakedOnlyWhenNeeded)
{
    FQDevelopThumbnailRequest request;
    // The list may be shorter than the twelve slots; those not given stay 0. The second value,
    // 500, is above the range and is cut to 100.
    request.adjustments = { 2.0, 500 };
    FQAdjustValues inputs = FQThumbnailDevelopInputs(request);
    EXPECT_EQ(inputs.adjust[0], 2.0f);
    EXPECT_EQ(inputs.adjust[1], 100.0f);
    for (int i = 2; i < 12; ++i)
        EXPECT_EQ(inputs.adjust[i], 0.0f);

    // Slot 5 accepts no positive value, so 50 becomes 0.
    request.adjustments = { 0, 0, 0, 0, 0, 50 };
    EXPECT_EQ(FQThumbnailDevelopInputs(request).adjust[5], 0.0f) << "saturation only goes down";

    // Points are x, y pairs. (0,0) and (1,1) alone form the identity, so no curve needs to be
    // baked.
    request.toneCurve = { 0, 0, 1, 1 };
    EXPECT_FALSE(FQThumbnailDevelopInputs(request).curveOn);
    // Five numbers do not make whole pairs, so the curve is ignored.
    request.toneCurve = { 0, 0, 0.5, 0.7, 1 };
    EXPECT_FALSE(FQThumbnailDevelopInputs(request).curveOn);
    // Three whole points with the middle raised from 0.5 to 0.7: a curve that changes something
    // and is switched on.
    request.toneCurve = { 0, 0, 0.5, 0.7, 1, 1 };
    EXPECT_TRUE(FQThumbnailDevelopInputs(request).curveOn);

    request.lutPath = m_dir.filePath("missing.cube");
    request.lutDomain = 3;
    inputs = FQThumbnailDevelopInputs(request);
    // A table that cannot be read is no error; the develop goes on without it.
    EXPECT_FALSE(inputs.lutImage);
    EXPECT_EQ(inputs.lutDomain, 0) << "no table: the domain argument is not used";
}

TEST_F(RendererTest, NothingForAnEmptyRequest)
{
    FQDevelopThumbnailRequest request;
    request.url = writeJpeg("a.jpg", QImageIOHandler::TransformationNone);
    // Zero and negative edges are tried on a file that does exist, so the null image can only come
    // from the size.
    request.longEdge = 0;
    EXPECT_TRUE(FQRawDevelopRenderer::newDevelopedThumbnail(request).isNull());
    request.longEdge = -5;
    EXPECT_TRUE(FQRawDevelopRenderer::newDevelopedThumbnail(request).isNull());
    request.longEdge = 64;
    request.url = m_dir.filePath("missing.jpg");
    EXPECT_TRUE(FQRawDevelopRenderer::newDevelopedThumbnail(request).isNull());
}

TEST_F(RendererTest, AFifoNamedLikeAnImageNeverBlocks)
{
    const QString fifo = m_dir.filePath(QStringLiteral("pipe.jpg"));
    // Opening a FIFO to read would wait for a writer that never comes, so the type has to be
    // checked without blocking, whatever the extension says.
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    FQDevelopThumbnailRequest request;
    request.url = fifo;
    request.longEdge = 64;
    EXPECT_TRUE(FQRawDevelopRenderer::newDevelopedThumbnail(request).isNull());
    // Denoise takes another decoding path, which needs the same protection.
    request.denoise = true;
    EXPECT_TRUE(FQRawDevelopRenderer::newDevelopedThumbnail(request).isNull());
}

TEST_F(RendererTest, OrdinaryImagesKeepTheirToneAndOrientation)
{
    FQDevelopThumbnailRequest request;
    request.url = writeJpeg("grey.jpg", QImageIOHandler::TransformationNone, QColor(128, 128, 128),
        QColor(128, 128, 128));
    request.longEdge = 64;
    const QImage grey = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    ASSERT_FALSE(grey.isNull());
    EXPECT_EQ(grey.format(), QImage::Format_RGBX8888);
    // Decoded to linear light first, so the develop's encoding gives the same grey back.
    EXPECT_NEAR(qRed(grey.pixel(10, 10)), 128, 2);

    // EXIF orientation 6: the decoder turns it upright; an orientation argument of 6 turns it
    // again.
    request.url = writeJpeg("turned.jpg", QImageIOHandler::TransformationRotate90);
    const QImage upright = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    ASSERT_FALSE(upright.isNull());
    // 20 × 40 is the full size of the turned source: an edge of 64 does not enlarge a smaller
    // image.
    EXPECT_EQ(upright.width(), 20);
    EXPECT_EQ(upright.height(), 40);
    EXPECT_GT(qRed(upright.pixel(10, 5)), 200) << "the left (red) half is now on top";
    request.orientation = 6;
    const QImage twice = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    // The second quarter turn makes the image wide again, 40 × 20, which shows that the argument
    // is added to the EXIF turn and does not replace it.
    EXPECT_EQ(twice.width(), 40);
    EXPECT_EQ(twice.height(), 20);
}

TEST_F(RendererTest, OutputDepthFollowsTheLongEdge)
{
    FQDevelopThumbnailRequest request;
    request.url = writeJpeg("depth.jpg", QImageIOHandler::TransformationNone);
    // The threshold is tested from both sides: 1023 still gives 8 bits per channel, 1024 gives 16.
    // The requested edge decides, since the source is only 40 pixels wide.
    request.longEdge = 1023;
    EXPECT_EQ(
        FQRawDevelopRenderer::newDevelopedThumbnail(request).format(), QImage::Format_RGBX8888);
    request.longEdge = 1024;
    const QImage deep = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    EXPECT_EQ(deep.format(), QImage::Format_RGBX64);
    EXPECT_TRUE(deep.colorSpace() == QColorSpace(QColorSpace::SRgb));
}

TEST_F(RendererTest, UnknownPluginAndMissingRawFilterKeepTheDevelop)
{
    FQDevelopThumbnailRequest request;
    request.url = writeJpeg("plain.jpg", QImageIOHandler::TransformationNone);
    request.longEdge = 32;
    // Reference for the comparisons below, which expect exactly the same pixels.
    const QImage plain = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    ASSERT_FALSE(plain.isNull());
    EXPECT_TRUE(m_log.isEmpty());

    request.ofxPlugin = QStringLiteral("com.example.nothing");
    const QImage withPlugin = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    // A plugin that cannot be found costs one log line and nothing else; the developed image is
    // returned as it was.
    EXPECT_EQ(withPlugin, plain);
    ASSERT_EQ(m_log.size(), 1);
    EXPECT_EQ(m_log[0],
        QStringLiteral("[FQRawDevelopRenderer] OFX 'com.example.nothing' fallita: plugin "
                       "'com.example.nothing' not found"));

    // Cleared so that the count below covers the denoise request alone.
    m_log.clear();
    request.ofxPlugin.clear();
    // A JPEG has no raw data for the raw filter, so the renderer falls back to the ordinary decode
    // and names the file in the log.
    request.denoise = true;
    EXPECT_EQ(FQRawDevelopRenderer::newDevelopedThumbnail(request), plain);
    ASSERT_EQ(m_log.size(), 1);
    EXPECT_TRUE(m_log[0].contains(QStringLiteral("plain.jpg")));
}

TEST(PluginHost, RenderCallAnswersWithErrorTexts)
{
    // Four RGBA pixels, 2 × 2 × 4 = 16 floats, all with one value so that any write would show.
    std::vector<float> rgba(2 * 2 * 4, 0.5f);
    const QString id = QStringLiteral("com.example.grain");
    const QString invalid = QStringLiteral("invalid arguments");
    // An empty string would mean success, so errors come back as text. The four calls each break
    // one argument: width, height, pixel pointer and plugin name.
    EXPECT_EQ(FQOFXHost::renderPlugin(id, rgba.data(), 0, 2, nullptr), invalid);
    EXPECT_EQ(FQOFXHost::renderPlugin(id, rgba.data(), 2, -1, nullptr), invalid);
    EXPECT_EQ(FQOFXHost::renderPlugin(id, nullptr, 2, 2, nullptr), invalid);
    EXPECT_EQ(FQOFXHost::renderPlugin(QString(), rgba.data(), 2, 2, nullptr), invalid);
    const QVariantMap params { { QStringLiteral("amount"), 0.3 } };
    // The arguments are valid this time, so the call gets as far as looking up the plugin and
    // fails there.
    EXPECT_EQ(FQOFXHost::renderPlugin(id, rgba.data(), 2, 2, &params),
        QStringLiteral("plugin 'com.example.grain' not found"));
    for (float v : rgba)
        ASSERT_EQ(v, 0.5f) << "the caller's pixels are left alone";
}

TEST_F(RendererTest, ProfileInterpretsTheDevelopedValues)
{
    FQDevelopThumbnailRequest request;
    // One flat colour, so neither scaling nor the sampled position affects the comparison.
    request.url = writeJpeg("colour.jpg", QImageIOHandler::TransformationNone, QColor(40, 160, 90),
        QColor(40, 160, 90));
    request.longEdge = 16;
    const QImage plain = FQRawDevelopRenderer::newDevelopedThumbnail(request);

    const QByteArray icc = wideGamutProfile();
    QFile file(m_dir.filePath("wide.icc"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(icc);
    // Closing flushes the bytes; the renderer opens the file by its path and would otherwise find
    // it incomplete.
    file.close();

    request.profileICCPath = file.fileName();
    const QImage profiled = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    ASSERT_FALSE(profiled.isNull());
    // The same numbers stand for a more saturated green in the wide profile, so red drops when
    // they are converted to sRGB. The margin of 10 levels rules out rounding.
    EXPECT_LT(qRed(profiled.pixel(4, 4)), qRed(plain.pixel(4, 4)) - 10);

    // Too short to be a profile, or a FIFO: ignored silently.
    QFile tiny(m_dir.filePath("tiny.icc"));
    ASSERT_TRUE(tiny.open(QIODevice::WriteOnly));
    // 100 bytes do not even hold the 128-byte ICC header.
    tiny.write(icc.left(100));
    tiny.close();
    request.profileICCPath = tiny.fileName();
    EXPECT_EQ(FQRawDevelopRenderer::newDevelopedThumbnail(request), plain);
    // Unlike a missing plugin, an unusable profile leaves no line in the log.
    EXPECT_TRUE(m_log.isEmpty());
}

TEST_F(RendererTest, EmbeddedProfilesAreHonoured)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(40, 160, 90));
    const QString plainPath = m_dir.filePath("plain.png");
    ASSERT_TRUE(image.save(plainPath));
    // Only attaches the profile and leaves the pixel values alone, so both PNG files hold the same
    // numbers and differ only in what those numbers mean.
    image.setColorSpace(QColorSpace::fromIccProfile(wideGamutProfile()));
    ASSERT_TRUE(image.colorSpace().isValid());
    const QString widePath = m_dir.filePath("wide.png");
    ASSERT_TRUE(image.save(widePath));

    FQDevelopThumbnailRequest request;
    request.longEdge = 16;
    request.url = plainPath;
    const QImage plain = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    request.url = widePath;
    const QImage wide = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(wide.isNull());
    // The untagged file is taken as sRGB and keeps its green of 160.
    EXPECT_NEAR(qGreen(plain.pixel(8, 8)), 160, 2);
    // The embedded profile must have the same effect as one given by path: less red once converted
    // to sRGB.
    EXPECT_LT(qRed(wide.pixel(8, 8)), qRed(plain.pixel(8, 8)) - 10);
}

TEST_F(RendererTest, DecodeSizeFollowsTheRequestedEdge)
{
    test::DngSpec spec;
    spec.scene = [](int x, int, int) { return 0.05 + 0.01 * (x % 7); };
    const QString path = m_dir.filePath(QStringLiteral("sizes.dng"));
    ASSERT_TRUE(test::writeDng(path, spec));
    // Comes back at half size, 32 of 64 pixels, although 1200 was asked for. The edge selects how
    // the raw is decoded; it is no promise about the resulting width.
    RawBridgeImage *half = FQDecodeRawForProxy(path, 1200);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 32);
    // The caller owns the decoded image and has to free it with the bridge's own function.
    rawbridge_image_free(half);
    RawBridgeImage *full = FQDecodeRawForProxy(path, 2048);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 64) << "half size is too small for 2048 px: decoded again at full size";
    rawbridge_image_free(full);
    // A file that cannot be opened gives a null pointer, so there is nothing to free.
    EXPECT_FALSE(FQDecodeRawForProxy(m_dir.filePath("missing.dng"), 256));
}

TEST_F(RendererTest, RawFilesDevelopThroughTheBridge)
{
    test::DngSpec spec;
    spec.width = 64;
    spec.height = 48;
    // Orientation 6 is a quarter turn, so 64 × 48 stands upright as 48 × 64. Scaled to a long edge
    // of 32 that gives the 24 × 32 expected below.
    spec.orientation = 6;
    spec.scene = [](int, int, int) { return 0.18; };
    const QString path = m_dir.filePath(QStringLiteral("grey.dng"));
    ASSERT_TRUE(test::writeDng(path, spec));
    FQDevelopThumbnailRequest request;
    request.url = path;
    request.longEdge = 32;
    const QImage thumbnail = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.width(), 24) << "the bridge delivers the raw upright";
    EXPECT_EQ(thumbnail.height(), 32);
    // Mid grey, linear 0.18, encodes to about 118 of 255.
    const QRgb centre = thumbnail.pixel(12, 16);
    // All three channels are checked against the same value, so a colour cast fails the test as
    // well as a wrong brightness.
    EXPECT_NEAR(qRed(centre), 118, 12);
    EXPECT_NEAR(qGreen(centre), 118, 12);
    EXPECT_NEAR(qBlue(centre), 118, 12);

    // With denoise the platform raw filter (LibRaw's own processing) decodes it, upright too.
    request.denoise = true;
    const QImage denoised = FQRawDevelopRenderer::newDevelopedThumbnail(request);
    ASSERT_FALSE(denoised.isNull());
    EXPECT_EQ(denoised.width(), 24);
    EXPECT_EQ(denoised.height(), 32);
    // The fallback from the raw filter writes a log line, as the JPEG test above shows. An empty
    // log therefore means that the filter itself delivered this image.
    EXPECT_TRUE(m_log.isEmpty()) << m_log.join('\n').toStdString();
}

} // namespace
} // namespace fq
