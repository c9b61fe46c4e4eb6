/*
 * Checks how the inspector turns a map of image properties into display text. The nested groups
 * "{TIFF}", "{Exif}", "{ExifAux}" and "{GPS}" and the top-level keys go into sections(), which
 * yields titled lists of rows. Most tests look up a row by its label and compare its text, while
 * shutterText, focalLengthText and pixelSizeText are also called directly. Much of the checking
 * concerns what is left out: an unusable value gives no text, and then no row. allMetadataRows is
 * the separate, unselective listing of the same map.
 */
#include "inspector/EXIFFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fq {
namespace {

using namespace exifFormat;

// Gives the value of the first row with this key, in whichever section it stands. The marker
// "<absent>" keeps a missing row apart from a row whose value is empty, a difference the lens
// check below depends on.
QString rowValue(const QList<EXIFSection> &sections, const QString &key)
{
    for (const EXIFSection &section : sections)
        for (const EXIFRow &row : section.rows)
            if (row.key == key)
                return row.value;
    return QStringLiteral("<absent>");
}

QVariantMap withExif(const QVariantMap &exif)
{
    return { { QStringLiteral("{Exif}"), exif } };
}

TEST(EXIFFormatTest, ShutterTexts)
{
    // Short times become a fraction with a rounded denominator: 1 / 0.3 = 3.33 gives "1/3s". At
    // 0.5 the text is already decimal, so the switch lies above 0.3 and no higher than 0.5.
    const struct {
        double seconds;
        const char *text;
    } cases[] = { { 0.004, "1/250s" }, { 0.3, "1/3s" }, { 0.5, "0.5s" }, { 2.5, "2.5s" }, { 1.0 / 8000, "1/8000s" } };
    for (const auto &c : cases)
        EXPECT_EQ(shutterText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    // 1e-300 is positive and finite, but its reciprocal of 1e300 is far beyond any integer
    // denominator, so it is refused like zero, negative and non-finite times.
    for (double bad : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e-300 })
        EXPECT_FALSE(shutterText(bad)) << bad;
    EXPECT_EQ(rowValue(sections(withExif({ { QStringLiteral("ExposureTime"), 0.0 } })), QStringLiteral("Shutter")),
        QStringLiteral("<absent>"));
}

TEST(EXIFFormatTest, FocalLengthComparesTruncatedAndShowsRounded)
{
    EXPECT_EQ(focalLengthText(50, 50), QStringLiteral("50 mm"));
    // 4.25 truncates to 4, which differs from 26, so the equivalent is added.
    EXPECT_EQ(focalLengthText(4.25, 26), QStringLiteral("4 mm (26 mm eq.)"));
    // 49.6 truncates to 49, which differs from 50, so the equivalent appears although both numbers
    // are then shown as 50.
    EXPECT_EQ(focalLengthText(49.6, 50), QStringLiteral("50 mm (50 mm eq.)"));
    EXPECT_EQ(focalLengthText(35, std::nullopt), QStringLiteral("35 mm"));
    EXPECT_FALSE(focalLengthText(std::numeric_limits<double>::quiet_NaN(), 50));
}

TEST(EXIFFormatTest, SectionsInOrderWithOnlyTheirRows)
{
    const QVariantMap props {
        { QStringLiteral("PixelWidth"), 6000 },
        { QStringLiteral("PixelHeight"), 4000 },
        { QStringLiteral("Orientation"), 6 },
        { QStringLiteral("Depth"), 8 },
        { QStringLiteral("{TIFF}"), QVariantMap { { QStringLiteral("Make"), QStringLiteral("Canon") } } },
        { QStringLiteral("{Exif}"),
            QVariantMap { { QStringLiteral("FNumber"), 2.8 },
                { QStringLiteral("ISOSpeedRatings"), QVariantList { 400, 800 } },
                { QStringLiteral("ExposureBiasValue"), -0.33 },
                { QStringLiteral("LensModel"), QString() },
                { QStringLiteral("DateTimeOriginal"), QStringLiteral("2024:05:01 10:00:00") } } },
        { QStringLiteral("{ExifAux}"), QVariantMap { { QStringLiteral("LensSerialNumber"), QStringLiteral("123") } } },
        { QStringLiteral("{GPS}"),
            QVariantMap { { QStringLiteral("Latitude"), 48.8584 }, { QStringLiteral("Longitude"), 2.2945 } } },
    };
    const QList<EXIFSection> all = sections(props);
    QStringList titles;
    for (const EXIFSection &section : all)
        titles.append(section.title);
    // Sections come in a fixed display order, whereas the map itself is sorted by key.
    EXPECT_EQ(titles, (QStringList { "Camera", "Exposure", "Image", "Date", "GPS" }));
    EXPECT_EQ(rowValue(all, "Camera"), QStringLiteral("Canon"));
    // Compare the blank "Make" in EdgeRows, which gives no row at all.
    EXPECT_EQ(rowValue(all, "Lens"), QString()) << "an empty lens text still gives a row";
    EXPECT_EQ(rowValue(all, "Lens s/n"), QStringLiteral("123"));
    EXPECT_EQ(rowValue(all, "Aperture"), QStringLiteral("ƒ/2.8"));
    // The ISO value is a list, of which the first entry is shown.
    EXPECT_EQ(rowValue(all, "ISO"), QStringLiteral("400"));
    EXPECT_EQ(rowValue(all, "Exp. comp."), QStringLiteral("-0.3 EV"));
    EXPECT_EQ(rowValue(all, "Orientation"), QStringLiteral("90° CW"));
    EXPECT_EQ(rowValue(all, "Depth"), QStringLiteral("8-bit"));
    EXPECT_EQ(rowValue(all, "Captured"), QStringLiteral("2024:05:01 10:00:00"));
    EXPECT_EQ(rowValue(all, "Position"), QStringLiteral("48.85840° N, 2.29450° E"));
    // 6000 × 4000 is 24,000,000 pixels, hence 24.0 MP.
    EXPECT_EQ(pixelSizeText(props), QStringLiteral("6000 × 4000 · 24.0 MP"));
}

TEST(EXIFFormatTest, EdgeRows)
{
    EXPECT_EQ(rowValue(sections({ { "{TIFF}", QVariantMap { { "Model", "X100V" } } } }), "Camera"), "X100V");
    // A make of blanks gives no row, and a section left without rows is not listed.
    EXPECT_TRUE(sections({ { "{TIFF}", QVariantMap { { "Make", "  " } } } }).isEmpty());
    EXPECT_EQ(rowValue(sections(withExif({ { "ExposureBiasValue", 0.0 } })), "Exp. comp."), "<absent>");
    EXPECT_EQ(rowValue(sections(withExif({ { "ExposureBiasValue", 0.7 } })), "Exp. comp."), "+0.7 EV");
    // Orientation 1 is the upright default and gets no row; 9 lies outside the EXIF range of 1 to
    // 8 and is shown as the bare number.
    EXPECT_EQ(rowValue(sections({ { "Orientation", 1 } }), "Orientation"), "<absent>");
    EXPECT_EQ(rowValue(sections({ { "Orientation", 9 } }), "Orientation"), "9");
    // A value of the wrong kind counts as absent.
    EXPECT_EQ(rowValue(sections(withExif({ { "FNumber", "2.8" } })), "Aperture"), "<absent>");
    EXPECT_TRUE(sections({ { "{Exif}", QStringLiteral("not a group") } }).isEmpty());
    // A fractional pixel count is refused rather than rounded.
    EXPECT_FALSE(pixelSizeText({ { "PixelWidth", 10.5 }, { "PixelHeight", 10 } }));
}

TEST(EXIFFormatTest, AllMetadataFlattensOneLevelSortedByCodePoint)
{
    const QVariantMap props {
        { "PixelWidth", 10 },
        { "{Exif}", QVariantMap { { "FNumber", 2.8 }, { "ISOSpeedRatings", QVariantList { 100 } } } },
        { "ColorModel", "RGB" },
    };
    const QList<EXIFRow> rows = allMetadataRows(props);
    // "{" is U+007B, after all ASCII letters, so group entries follow the plain keys. A nested
    // list stays one row, written in parentheses.
    const QList<EXIFRow> expected {
        { "ColorModel", "RGB" },
        { "PixelWidth", "10" },
        { "{Exif} · FNumber", "2.8" },
        { "{Exif} · ISOSpeedRatings", "(100)" },
    };
    EXPECT_EQ(rows, expected);
}

} // namespace
} // namespace fq
