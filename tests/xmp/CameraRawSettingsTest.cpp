/*
 * Checks the Camera Raw settings record on its own, with no XMP read or written. The tests set
 * fields directly and then ask for what the record derives from them: effective values, adjustment
 * flags, the crop summary and the rotation. A theme throughout is that an optional field counts by
 * being present, not by its value, so a stored zero differs from nothing. The last two tests cover
 * the table that links attribute names to fields and the lookup by name built on it.
 */
#include "xmp/CameraRawSettings.h"

#include "xmp/CameraRawFields.h"
#include "xmp/XMPVocabulary.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

#include <cmath>
#include <limits>

namespace fq {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(CameraRawSettingsTest, DefaultRecordHoldsTheToneDefaultsOnly)
{
    const CameraRawSettings s;
    EXPECT_FALSE(s.exposure);
    // Pointers to the members let one loop check them all. The assertion comes first because
    // reading an empty optional is undefined.
    for (const std::optional<double> *tone : { &s.exposure2012, &s.contrast, &s.contrast2012,
             &s.highlights, &s.highlights2012, &s.shadows, &s.shadows2012, &s.whites, &s.whites2012,
             &s.blacks, &s.blacks2012, &s.clarity, &s.clarity2012, &s.dehaze, &s.texture }) {
        ASSERT_TRUE(tone->has_value());
        EXPECT_EQ(**tone, 0.0);
    }
    EXPECT_EQ(s.brightness, 50.0);
    EXPECT_FALSE(s.hasSettings);
    EXPECT_FALSE(s.hasCrop);
    EXPECT_FALSE(s.temperature || s.whiteBalance || s.cropTop || s.toneCurve || s.lutEnabled
        || s.orientation);

    EXPECT_EQ(s.effectiveExposure(), 0.0);
    // The zeros above are present values, so even an untouched record reports tone adjustments.
    EXPECT_TRUE(s.hasToneAdjustments());
    EXPECT_FALSE(s.hasColorAdjustments());
}

// The 2012 value is used if present, then the older one, and with neither the result is empty.
TEST(CameraRawSettingsTest, EffectiveValuesPreferProcess2012)
{
    CameraRawSettings s;
    s.shadows = 30.0;
    EXPECT_EQ(s.effectiveShadows(), 0.0); // the default 2012 value wins
    s.shadows2012.reset();
    EXPECT_EQ(s.effectiveShadows(), 30.0);
    s.shadows.reset();
    EXPECT_FALSE(s.effectiveShadows());

    s.highlights2012 = -20.0;
    s.highlights = 10.0;
    EXPECT_EQ(s.effectiveHighlights(), -20.0);
    s.exposure = 0.7;
    // Without this reset the default 0.0 would hide the 0.7.
    s.exposure2012.reset();
    EXPECT_EQ(s.effectiveExposure(), 0.7);
}

TEST(CameraRawSettingsTest, ToneAndColorAdjustmentFlags)
{
    CameraRawSettings s;
    for (std::optional<double> *tone : { &s.exposure2012, &s.contrast, &s.contrast2012,
             &s.highlights, &s.highlights2012, &s.shadows, &s.shadows2012, &s.whites, &s.whites2012,
             &s.blacks, &s.blacks2012, &s.clarity, &s.clarity2012, &s.dehaze, &s.texture })
        tone->reset();
    EXPECT_FALSE(s.hasToneAdjustments()); // brightness does not count
    // A zero is enough, because presence decides.
    s.dehaze = 0.0;
    EXPECT_TRUE(s.hasToneAdjustments());

    CameraRawSettings color;
    // "As Shot" in exactly this spelling is the white balance that does not count as an
    // adjustment.
    color.whiteBalance = QStringLiteral("As Shot");
    EXPECT_FALSE(color.hasColorAdjustments());
    color.whiteBalance = QStringLiteral("Custom");
    EXPECT_TRUE(color.hasColorAdjustments());
    color.whiteBalance = QStringLiteral("as shot"); // exact comparison
    EXPECT_TRUE(color.hasColorAdjustments());
    CameraRawSettings vibrance;
    vibrance.vibrance = 0;
    EXPECT_TRUE(vibrance.hasColorAdjustments());
}

TEST(CameraRawSettingsTest, CropSummary)
{
    struct Case {
        const char *name;
        bool hasCrop;
        std::optional<double> top, left, bottom, right, angle;
        std::optional<QString> expected;
    };
    const QString times = QStringLiteral(" \u00D7 ");
    // Width comes first: 0.875 - 0.125 gives 75%, and the height 0.75 - 0.125 = 0.625 is cut to
    // 62%. The right edge 0.57 gives 56% because 0.57 * 100 falls just below 57 in floating point.
    // An angle of 0.04 is not zero, so it is mentioned although it prints as 0.0. A missing or
    // non-finite edge, or a size too large for 64 bits, gives no summary, while a NaN angle only
    // drops the rotation.
    const Case cases[] = {
        { "plain", true, 0.125, 0.125, 0.75, 0.875, {},
            QStringLiteral("75%") + times + QStringLiteral("62%") },
        { "rotated", true, 0.125, 0.125, 0.75, 0.875, 2.5,
            QStringLiteral("75%") + times + QStringLiteral("62%, rotated 2.5\u00B0") },
        { "zero angle", true, 0.125, 0.125, 0.75, 0.875, 0.0,
            QStringLiteral("75%") + times + QStringLiteral("62%") },
        { "tiny angle", true, 0.0, 0.0, 1.0, 1.0, 0.04,
            QStringLiteral("100%") + times + QStringLiteral("100%, rotated 0.0\u00B0") },
        { "truncates", true, 0.0, 0.0, 1.0, 0.57, {},
            QStringLiteral("56%") + times + QStringLiteral("100%") },
        { "negative size", true, 0.5, 0.5, 0.25, 0.25, {},
            QStringLiteral("-25%") + times + QStringLiteral("-25%") },
        { "no crop flag", false, 0.125, 0.125, 0.75, 0.875, {}, std::nullopt },
        { "edge missing", true, 0.125, {}, 0.75, 0.875, {}, std::nullopt },
        { "NaN edge", true, kNaN, 0.125, 0.75, 0.875, {}, std::nullopt },
        { "infinite edge", true, 0.125, 0.125, 0.75, kInfinity, {}, std::nullopt },
        { "beyond 64 bits", true, 0.0, 0.0, 1.0, 1e300, {}, std::nullopt },
        { "NaN angle", true, 0.125, 0.125, 0.75, 0.875, kNaN,
            QStringLiteral("75%") + times + QStringLiteral("62%") },
    };
    for (const Case &c : cases) {
        CameraRawSettings s;
        s.hasCrop = c.hasCrop;
        s.cropTop = c.top;
        s.cropLeft = c.left;
        s.cropBottom = c.bottom;
        s.cropRight = c.right;
        s.cropAngle = c.angle;
        EXPECT_EQ(s.cropSummary(), c.expected) << c.name;
    }
}

TEST(CameraRawSettingsTest, RotationAngleReadsOrientationCodes)
{
    // Only 3, 6 and 8 are pure rotations. The mirrored orientations 2, 4, 5 and 7, an unknown code
    // and a missing one all read as no rotation.
    const std::pair<std::optional<qint64>, float> cases[] = {
        { 3, 3.1415925f },
        { 6, 1.5707963f },
        { 8, -1.5707963f },
        { 1, 0.0f },
        { 2, 0.0f },
        { 4, 0.0f },
        { 5, 0.0f },
        { 7, 0.0f },
        { 42, 0.0f },
        { {}, 0.0f },
    };
    for (const auto &[orientation, angle] : cases) {
        CameraRawSettings s;
        s.orientation = orientation;
        EXPECT_FLOAT_EQ(s.rotationAngle(), angle);
    }
}

TEST(CameraRawSettingsTest, WritingAnAngleSnapsToARotationCode)
{
    // The angle is brought into one turn and rounded to the nearest quarter. 20.0 less three turns
    // is about 1.15, nearest to 1.57, so code 6; -2.0 becomes about 4.28, nearest to 4.71, so code
    // 8. The first border lies at about 0.785, between 0.7 and 0.8, and 5.6 is close enough to a
    // full turn to give 1. NaN and infinity also give 1.
    const std::pair<float, qint64> cases[] = {
        { -1.5707963f, 8 },
        { 0.09f, 1 },
        { 1.0f, 6 },
        { 0.0f, 1 },
        { -0.0f, 1 },
        { 3.1415925f, 3 },
        { 4.712389f, 8 },
        { 6.25f, 1 },
        { 0.7f, 1 },
        { 0.8f, 6 },
        { 3.0f, 3 },
        { 4.0f, 8 },
        { 5.6f, 1 },
        { -3.1415925f, 3 },
        { 20.0f, 6 },
        { -2.0f, 8 },
        { std::nanf(""), 1 },
        { std::numeric_limits<float>::infinity(), 1 },
    };
    for (const auto &[angle, code] : cases) {
        CameraRawSettings s;
        s.setRotationAngle(angle);
        EXPECT_EQ(s.orientation, code) << angle;
    }
}

TEST(CameraRawSettingsTest, FieldTableNamesEveryCrsAttributeOnce)
{
    const auto &fields = detail::cameraRawFields();
    ASSERT_EQ(fields.size(), 166u);
    // A set drops repeats, so its size of 166 shows that no name occurs twice. Adding a field
    // means adjusting the totals here, and the other counts if it has the FQ prefix or is read by
    // the parser.
    QSet<QString> names;
    int own = 0;
    int readByParser = 0;
    for (const auto &field : fields) {
        names.insert(QString(field.crsName));
        own += field.crsName.startsWith(QLatin1String("FQ")) ? 1 : 0;
        readByParser += field.readByParser ? 1 : 0;
    }
    EXPECT_EQ(names.size(), 166);
    EXPECT_EQ(own, 25);
    EXPECT_EQ(readByParser, 83);
    for (QLatin1String published : CameraRawProperty::all())
        EXPECT_TRUE(CameraRawSettings::hasField(QString(published))) << published.data();
}

TEST(CameraRawSettingsTest, IsSetFollowsTheFieldBehindAName)
{
    CameraRawSettings s;
    // The older exposure starts empty, while the 2012 one holds its default and therefore counts
    // as set.
    EXPECT_FALSE(s.isSet(u"Exposure"));
    EXPECT_TRUE(s.isSet(u"Exposure2012"));
    EXPECT_FALSE(s.isSet(u"HasCrop"));
    EXPECT_FALSE(s.isSet(u"FQDensity"));
    EXPECT_FALSE(s.isSet(u"exposure2012")); // exact names only
    EXPECT_FALSE(s.isSet(u"NoSuchName"));
    // hasCrop is a plain flag and counts as set only when true. The other two are optional, so 0
    // and false count as set.
    s.hasCrop = true;
    s.density = 0;
    s.lutEnabled = false;
    EXPECT_TRUE(s.isSet(u"HasCrop"));
    EXPECT_TRUE(s.isSet(u"FQDensity"));
    EXPECT_TRUE(s.isSet(u"FQLUTEnabled"));
    EXPECT_FALSE(CameraRawSettings::hasField(u"NoSuchName"));
}

} // namespace
} // namespace fq
