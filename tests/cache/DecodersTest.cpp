// The raster decoders with hostile files, the vector-document renderers and the placeholder.
#include "CacheTestSupport.h"

#include "cache/ImageIODecoder.h"
#include "cache/VectorDocumentRenderer.h"
#include "develop/core/PQEncoding.h"
#include "develop/proxy/HeicWriter.h"

#include <QtCore/QBuffer>
#include <QtGui/QColorSpace>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace fq {
namespace {

// Makes small image and document files in a temporary folder, decodes them and checks the size,
// depth, colour and sharpness of the result. The helpers come first: one encodes through Qt, one
// writes TIFF through libtiff, one assembles a PDF by hand, and two draw and compare pictures for
// the JPEG measurements. The decoding tests build their own folder and share no state, so their
// order does not matter. Damaged or missing input has to come back as a null image or an empty map
// of levels. The last test swaps a static alert hook and has to put it back.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A format that Qt has no writer for writes nothing, so the result stays empty; the sniffing
    // test takes an empty array as the sign to skip that case.
    image.save(&buffer, format);
    return bytes;
}

// An RGBA TIFF of 8 or 16 bits per sample, in strips, written with libtiff (Qt's TIFF writer is an
// optional plugin).
QString writeTiff(const QString &path, const QImage &image, int bits)
{
    // Both formats keep four interleaved samples in the order red, green, blue, alpha with
    // straight alpha, which is the layout the tags below announce, so rows can be handed to
    // libtiff as they are.
    const QImage rgba = image.convertToFormat(bits == 16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    EXPECT_NE(tiff, nullptr);
    // The check above is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value; this return keeps the null handle away from the libtiff calls.
    if (!tiff)
        return path;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(rgba.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(rgba.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    // RGB accounts for three of the four samples, so the fourth has to be declared. Unassociated
    // means the colours are not multiplied by alpha, as in the Qt formats chosen above.
    const uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    // Eight rows a strip make six strips of the 48-row test pictures, so a reader has to join
    // several. The tags have to be set before the first row is written.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(8));
    // libtiff takes a non-const buffer, hence the cast. Rows go in ascending order, and a failed
    // write returns -1.
    for (int y = 0; y < rgba.height(); ++y)
        EXPECT_GE(TIFFWriteScanline(tiff, const_cast<uchar *>(rgba.constScanLine(y)), uint32_t(y), 0), 0);
    // Closing writes what is still buffered and the directory; before this the file cannot be read
    // back.
    TIFFClose(tiff);
    return path;
}

// A minimal PDF with one page; the numbers are written by hand, so offsets are computed here.
QByteArray onePagePdf(const QString &pageExtras)
{
    // An object's number is its place in this list plus one, so "2 0 R" means the second entry.
    // Inserting or reordering entries breaks the references, including /Root 1 and /Contents 4.
    QList<QByteArray> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] " + pageExtras.toLatin1() + " /Contents 4 0 R >>",
    };
    // Fills the lower left quarter of the 600 x 800 page with red. The length is taken from these
    // 25 bytes and leaves out the newline before endstream.
    const QByteArray content = "1 0 0 rg 0 0 300 400 re f";
    objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is noted before the object is appended, so it points at the object's number.
        // The header is 9 bytes long, so the first offset is 9, written below as 0000000009.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = pdf.size();
    // Entry 0 is the head of the free list and counts too: four objects give a table of five
    // entries, and the trailer's /Size has to agree.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // A table entry has to be exactly 20 bytes, since readers find it by multiplication: ten
    // digits, a space, five digits, a space, the letter, a space and the newline.
    for (const int offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Two files carry the extension of another format, so a decoder that trusted the name would fail
// on them. The long edge of 400 is asked down to 200, which makes 300 rows 150.
TEST(DecodersTest, FormatsAreSniffedByContent)
{
    test::CacheFolder folder;
    const QImage source = test::patternImage(400, 300);
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        { "png-as.jpg", encoded(source, "PNG") },
        { "jpeg-as.png", encoded(source, "JPEG") },
        { "tiff.tif", encoded(source, "TIFF") },
        { "gif.gif", encoded(source, "GIF") },
        { "bmp.bmp", encoded(source, "BMP") },
    };
    for (const Case &c : cases) {
        if (c.bytes.isEmpty())
            continue; // a Qt writer plugin that is not installed
        const QString file = folder.writeBytes(QString::fromLatin1(c.name), c.bytes);
        const QImage image = ImageIODecoder::decodeThumbnail(file, 200);
        EXPECT_EQ(image.size(), QSize(200, 150)) << c.name;
        EXPECT_TRUE(ImageIODecoder::canDecode(file)) << c.name;
    }
}

TEST(DecodersTest, SixteenBitPngAndJpegScaling)
{
    test::CacheFolder folder;
    const QString png = folder.path(QStringLiteral("deep.png"));
    // Qt writes a 64-bit image as a PNG of 16 bits per channel, which is the deep input wanted
    // here.
    test::patternImage(640, 480, QImage::Format_RGBA64).save(png, "PNG");
    EXPECT_EQ(ImageIODecoder::decodeThumbnail(png, 320).size(), QSize(320, 240));
    const QString jpeg = folder.writeJpeg(QStringLiteral("big.jpg"), test::patternImage(4000, 3000));
    // The sizes are asked for out of order and come back under ascending keys. 4000 x 3000 at 2048
    // gives 3000 * 2048 / 4000 = 1536 rows.
    const auto levels = ImageIODecoder::decodeLevels(jpeg, { 256, 2048, 1024 });
    EXPECT_EQ(levels.keys(), (QList<int> { 256, 1024, 2048 }));
    EXPECT_EQ(levels.value(2048).size(), QSize(2048, 1536));
    // An image smaller than the largest size is stored under it and enlarged below it.
    const QString small = folder.writeJpeg(QStringLiteral("small.jpg"), test::patternImage(800, 600));
    // With an 800-pixel source the entry for 2048 keeps its 800 pixels, while the entry for 1024
    // is enlarged by 1.28. A caller cannot take the key for the real width.
    const auto quirk = ImageIODecoder::decodeLevels(small, { 2048, 1024 });
    EXPECT_EQ(quirk.value(2048).width(), 800);
    EXPECT_EQ(quirk.value(1024).width(), 1024);
}

// A picture with what a reduced decode loses first: fine stripes, sharp edges and grain.
QImage detailedPhoto(int width, int height)
{
    QImage image = test::patternImage(width, height);
    QPainter painter(&image);
    // One black column in three over the left third. At level 820 of 2400 the period of 3 pixels
    // shrinks to about one, too fine to be drawn, so a resize without filtering shows false
    // patterns here.
    for (int x = 0; x < width / 3; x += 3)
        painter.fillRect(QRect(x, height / 2, 1, height / 4), Qt::black);
    painter.setBrush(QColor(40, 160, 90));
    painter.drawEllipse(QPoint(width * 2 / 3, height / 3), width / 8, height / 6);
    // The painter has to let go of the image before its rows are edited directly below.
    painter.end();
    // The seed is fixed and the standard defines this generator's sequence, so the grain is the
    // same in every run and the measured floors stay comparable.
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The remainder 0 to 16 becomes -8 to 8. One value serves the three channels, so the
            // grain changes brightness. Without the clamp 250 + 8 = 258 would be cut to its low
            // byte and turn into 2.
            const int n = int(random() % 17) - 8;
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    return image;
}

// Peak signal-to-noise ratio in dB over the three colour channels; higher means closer. A
// difference of 5 everywhere gives a mean square of 25 and 10 * log10(65025 / 25), about 34.2 dB.
// The loops take their bounds from the first picture, so both must have the same size.
double psnr(const QImage &a, const QImage &b)
{
    // RGB32 gives one QRgb per pixel, which the row casts below need.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            for (const int d : { qRed(p[col]) - qRed(q[col]), qGreen(p[col]) - qGreen(q[col]), qBlue(p[col]) - qBlue(q[col]) })
                squares += d * d;
        }
    }
    const double mean = squares / (3.0 * x.width() * x.height());
    // Identical pictures would divide by zero, so they get a fixed high score.
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// A JPEG is decoded at the smallest eighth of its size that still covers the level and resized
// from there (three eighths for 820 of 2400, as for the 2048 level of a 6000-pixel photo): the
// level stays close to one resized from the whole decode. The floors are 1.5 dB under what this
// decoder measures; resizing without filtering loses 3 to 8 dB.
// Levels drawn smaller are sRGB whatever the picture's own space: a wide-gamut picture's colours
// are converted, not relabelled; a picture without a space is taken as sRGB.
TEST(DecodersTest, ScaledLevelsAreDrawnIntoSRGB)
{
    QImage wide(64, 48, QImage::Format_RGB32);
    wide.fill(QColor(200, 100, 50));
    wide.setColorSpace(QColorSpace::DisplayP3);
    // Halving a picture of one colour leaves no detail to filter, so a changed value can come from
    // the colour conversion alone.
    const QImage scaled = ImageIODecoder::scaleImage(wide, 32);
    ASSERT_EQ(scaled.size(), QSize(32, 24));
    EXPECT_EQ(scaled.colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(scaled.format(), QImage::Format_RGBA8888_Premultiplied);
    const QColor expected = wide.convertedToColorSpace(QColorSpace::SRgb).pixelColor(0, 0);
    const QColor got = scaled.pixelColor(16, 12);
    // Without this check the comparisons below would also pass for a picture that was relabelled
    // and not converted.
    EXPECT_NE(expected, QColor(200, 100, 50)) << "the two spaces differ for this colour";
    EXPECT_NEAR(got.red(), expected.red(), 2);
    EXPECT_NEAR(got.green(), expected.green(), 2);
    EXPECT_NEAR(got.blue(), expected.blue(), 2);

    QImage plain(64, 48, QImage::Format_RGB32);
    plain.fill(QColor(200, 100, 50));
    const QImage plainScaled = ImageIODecoder::scaleImage(plain, 32);
    EXPECT_EQ(plainScaled.colorSpace(), QColorSpace(QColorSpace::SRgb));
    // With no space to convert from, the values must pass through unchanged, so the comparison is
    // exact where the converted picture is allowed a difference of 2.
    EXPECT_EQ(plainScaled.pixelColor(16, 12), QColor(200, 100, 50));
}

TEST(DecodersTest, ReducedJpegDecodeStaysCloseToTheFullDecode)
{
    test::CacheFolder folder;
    const QString jpeg = folder.writeJpeg(QStringLiteral("detail.jpg"), detailedPhoto(2400, 1600));
    // A size of 0 asks for the whole picture without resizing.
    const QImage full = ImageIODecoder::decodeThumbnail(jpeg, 0);
    ASSERT_EQ(full.size(), QSize(2400, 1600));
    // By the rule of eighths, 512 is made from 600 pixels, 820 from 900, 1024 from 1200 and 1700
    // from 1800. The floors belong to this picture and its grain, so a change to either calls for
    // new measurements.
    const struct {
        int level;
        double floor;
    } cases[] = { { 512, 34.5 }, { 820, 37.0 }, { 1024, 30.8 }, { 1700, 32.7 } };
    for (const auto &c : cases) {
        const QImage reduced = ImageIODecoder::decodeThumbnail(jpeg, c.level);
        ASSERT_EQ(std::max(reduced.width(), reduced.height()), c.level);
        // The reference takes the exact size of the reduced picture, rounding included, because
        // the comparison needs equal sizes.
        const QImage reference = full.scaled(reduced.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(psnr(reduced, reference), c.floor) << c.level;
    }
}

TEST(DecodersTest, SixteenBitTiffKeepsItsPrecision)
{
    test::CacheFolder folder;
    QImage source = test::patternImage(64, 48, QImage::Format_RGBA64);
    // A value that no 8-bit channel holds.
    const QRgba64 fine = QRgba64::fromRgba64(0x1234, 0x5678, 0x9ABC, 0xFFFF);
    reinterpret_cast<QRgba64 *>(source.scanLine(10))[20] = fine;
    // The size asked for equals the long edge, so no resize mixes the marked pixel with its
    // neighbours.
    const QImage decoded = ImageIODecoder::decodeThumbnail(writeTiff(folder.path(QStringLiteral("deep.tif")), source, 16), 64);
    ASSERT_EQ(decoded.size(), QSize(64, 48));
    EXPECT_EQ(decoded.depth(), 64);
    // Through 8 bits 0x1234 would come back as 0x1212. The converted image is a temporary, so the
    // pixel is copied out within the same statement.
    const QRgba64 got = reinterpret_cast<const QRgba64 *>(
        decoded.convertToFormat(QImage::Format_RGBA64).constScanLine(10))[20];
    EXPECT_EQ(got, fine);
    // 8-bit TIFFs still go through the 8-bit reader.
    const QImage shallow = ImageIODecoder::decodeThumbnail(
        writeTiff(folder.path(QStringLiteral("shallow.tif")), source, 8), 64);
    EXPECT_EQ(shallow.size(), QSize(64, 48));
    EXPECT_EQ(shallow.depth(), 32);
}

// A 10-bit PQ HEIC (as the editor exports it) is shown in SDR from its light, not from its codes
// read as sRGB, which draw it flat and grey.
TEST(DecodersTest, PqHeicIsToneMappedToSdr)
{
    test::CacheFolder folder;
    const int width = 64, height = 64;
    std::vector<uint16_t> pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Left half diffuse white, right half 18 % grey, in scene-linear Rec. 709.
            const float v = x < width / 2 ? 1.0f : 0.18f;
            // Four 16-bit samples belong to a pixel, so pixel (x, y) starts at (y * width + x) *
            // 4.
            FQHDREncodeLinearToPQ16(v, v, v, &pixels[(std::size_t(y) * width + x) * 4]);
        }
    const QString path = folder.path(QStringLiteral("export.heic"));
    // The writer reports an error as text; an empty string means that the file was written.
    ASSERT_EQ(heic::write10BitPQ(path, pixels.data(), width, height, 90, true), QString());
    const QImage decoded = ImageIODecoder::decodeThumbnail(path, 64).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), QSize(width, height));
    // Both samples lie 24 pixels from the edge between the halves at x = 32, so compression around
    // the edge does not reach them.
    const QRgb white = decoded.pixel(8, 32);
    const QRgb grey = decoded.pixel(56, 32);
    EXPECT_GE(qGreen(white), 235) << "diffuse white is white, not " << qGreen(white);
    // The sRGB curve takes 0.18 to about 0.461, and 0.461 * 255 is about 118.
    EXPECT_NEAR(qGreen(grey), 118, 8) << "18 % grey is middle grey";
    EXPECT_NEAR(qRed(grey), qBlue(grey), 4) << "neutral stays neutral";
}

TEST(DecodersTest, HostileFilesGiveNullNeverCrash)
{
    test::CacheFolder folder;
    const QByteArray jpeg = encoded(test::patternImage(800, 600), "JPEG");
    // A JPEG header announcing 60000 x 60000 pixels: refused before any buffer is made.
    QByteArray huge = jpeg;
    // The size sits in the frame header: two marker bytes, two of length and one of precision,
    // then the height at +5 and the width at +7. 0xEA60 is 60000. The check below stops the test
    // before a missing marker, index -1, could shift these writes.
    const int sof = huge.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    huge[sof + 5] = char(0xEA);
    huge[sof + 6] = char(0x60);
    huge[sof + 7] = char(0xEA);
    huge[sof + 8] = char(0x60);
    // Here the height alone becomes 0; the width stays at 800.
    QByteArray zeroSize = jpeg;
    zeroSize[sof + 5] = 0;
    zeroSize[sof + 6] = 0;
    // The literals with zero bytes need their length given, or the array would end at the first
    // zero. "\x18" is split from "ftyp" because the f would otherwise be read as another hex
    // digit.
    const QList<std::pair<const char *, QByteArray>> cases {
        { "empty.jpg", QByteArray() },
        { "truncated.jpg", jpeg.left(300) },
        { "huge.jpg", huge },
        { "zero.jpg", zeroSize },
        { "text.png", QByteArray("not an image at all") },
        { "riff.webp", QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) },
        { "ftyp.heic", QByteArray("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24) },
        { "tiff.tif", QByteArray("II*\0\x08\0\0\0\x01\0", 10) },
    };
    for (const auto &[name, bytes] : cases) {
        const QString file = folder.writeBytes(QString::fromLatin1(name), bytes);
        // Both entry points are tried, since one answers with a null image and the other with an
        // empty map.
        EXPECT_TRUE(ImageIODecoder::decodeThumbnail(file, 256).isNull()) << name;
        EXPECT_TRUE(ImageIODecoder::decodeLevels(file, { 256 }).isEmpty()) << name;
    }
    EXPECT_TRUE(ImageIODecoder::decodeThumbnail(folder.path(QStringLiteral("missing.jpg")), 256).isNull());
    EXPECT_TRUE(ImageIODecoder::decodeLevelFile(folder.path(QStringLiteral("missing.heic"))).isNull());
}

TEST(VectorDocumentsTest, PdfPagesHonourRotationAndLevels)
{
    test::CacheFolder folder;
    const QString plain = folder.writeBytes(QStringLiteral("page.pdf"), onePagePdf(QString()));
    // 600 x 800 points with a long edge of 1024 give 600 * 1024 / 800 = 768 columns. The quarter
    // turn below swaps the two sides, and the crop box makes the page square.
    EXPECT_EQ(renderPDFFirstPage(plain, 1024).size(), QSize(768, 1024));
    const QString rotated = folder.writeBytes(QStringLiteral("rotated.pdf"), onePagePdf(QStringLiteral("/Rotate 90")));
    EXPECT_EQ(renderPDFFirstPage(rotated, 1024).size(), QSize(1024, 768));
    const QString cropped = folder.writeBytes(
        QStringLiteral("cropped.pdf"), onePagePdf(QStringLiteral("/CropBox [0 0 300 300]")));
    EXPECT_EQ(renderPDFFirstPage(cropped, 512).size(), QSize(512, 512));

    // A size of 0 is left out of the answer without spoiling the valid size beside it.
    auto levels = decodeVectorDocumentLevels(plain, { 0, 8 });
    EXPECT_EQ(levels.keys(), QList<int> { 8 });
    levels = decodeVectorDocumentLevels(plain, { 8192 });
    // The long edge stops at 4096, yet the result is still filed under the 8192 that was asked
    // for.
    EXPECT_EQ(std::max(levels.value(8192).width(), levels.value(8192).height()), 4096);
    EXPECT_TRUE(decodeVectorDocumentLevels(plain, {}).isEmpty());
    EXPECT_TRUE(renderPDFFirstPage(folder.writeBytes(QStringLiteral("bad.pdf"), "%PDF-1.4 junk"), 256).isNull());
}

TEST(VectorDocumentsTest, SvgEpsAndPlaceholder)
{
    test::CacheFolder folder;
    const QString svg = folder.writeText(QStringLiteral("shape.svg"),
        QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 100'>"
                       "<rect width='200' height='100' fill='blue'/></svg>"));
    const QImage rendered = renderQuickLookThumbnail(svg, 512);
    EXPECT_EQ(rendered.size(), QSize(512, 256));
    // This EPS is a header with nothing to draw, and it yields no levels.
    const QString eps = folder.writeText(QStringLiteral("art.eps"), QStringLiteral("%!PS-Adobe-3.0 EPSF-3.0\n"));
    EXPECT_TRUE(decodeVectorDocumentLevels(eps, { 256 }).isEmpty());

    // The tile's side is held between 32 and 1024: 16 is raised to 32, and 2000 is lowered to 1024
    // further down.
    const QImage tile = makeVectorPlaceholder(svg, 16);
    EXPECT_EQ(tile.size(), QSize(32, 32));
    // 7.04 is 0.44 of the size passed in, 16, and not of the 32 the tile is raised to. The five
    // letters below get 0.16 of theirs.
    EXPECT_DOUBLE_EQ(vectorPlaceholderFontSize(QStringLiteral("SVG"), 16), 7.04);
    EXPECT_DOUBLE_EQ(vectorPlaceholderFontSize(QStringLiteral("TIFFS"), 100), 16);
    // The path has no extension and no file was written there; a tile comes back all the same.
    EXPECT_EQ(makeVectorPlaceholder(folder.path(QStringLiteral("noext")), 2000).size(), QSize(1024, 1024));
    EXPECT_NEAR(tile.pixelColor(0, 0).red(), 41, 1);
    EXPECT_NEAR(tile.pixelColor(0, 0).blue(), 46, 1);
}

TEST(VectorDocumentsTest, EditorsRefuseVectorDocuments)
{
    QString shown;
    // The hook keeps a reference to the local string, so it has to be reset before this test
    // returns.
    VectorDocumentAlert::present.set([&](const QString &title, const QString &) { shown = title; });
    // The upper-case extension is recognised, and the title shows the file name without its
    // folder.
    EXPECT_TRUE(alertIfVectorDocument(QStringLiteral("/x/Doc.PDF")));
    EXPECT_EQ(shown, QStringLiteral("Doc.PDF is a vector document"));
    // Emptied so that the last check can tell whether the hook was called for the raw file.
    shown.clear();
    EXPECT_FALSE(alertIfVectorDocument(QStringLiteral("/x/a.dng")));
    EXPECT_TRUE(shown.isEmpty());
    VectorDocumentAlert::present.resetForTesting();
}

} // namespace
} // namespace fq
