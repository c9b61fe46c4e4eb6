/*
 * Checks how develop settings that arrive as text or as optional camera-raw fields turn into the
 * numbers, lists and flags used for developing. The curve, wheel and HSL parsers are fed literal
 * strings and compared with the flat number lists they return, an empty optional meaning there is
 * nothing to apply. Plug-in parameters go the whole way round, from map to text to map, since both
 * directions must agree on escaping and on what counts as a number. The last tests fill a settings
 * struct and follow its fallbacks into slider values, the crop rectangle and the combined inputs.
 * The tests share no state, so their order does not matter.
 */
#include "develop/XMPDevelopInputs.h"
#include "develop/RawColorProfiles.h"

#include <gtest/gtest.h>

using namespace fq;

namespace {

// Keeps a missing attribute apart from a present one: a null pointer becomes an empty optional,
// while other pointers become a string, so one table can list both kinds of input.
std::optional<QString> text(const char *value)
{
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

} // namespace

TEST(XMPDevelopInputsTest, ToneCurveTexts)
{
    struct Case {
        const char *text;
        std::optional<std::vector<float>> expected;
    };
    // Results are flat x,y pairs. With semicolons the text is a list of points: an empty segment
    // is skipped, but a segment such as "0.5" or "x,1" rejects the whole curve, and fewer than two
    // points give none. Without semicolons it holds five y values at even steps, so
    // "0,0.2,0.5,0.8,1" gets x = 0, 0.25, 0.5, 0.75 and 1. There an unreadable entry is dropped
    // before counting, which is why six entries with one "x" still pass and four numbers fail. The
    // point -1,2 is clamped to 0,1.
    const Case cases[] = {
        { nullptr, std::nullopt },
        { "", std::nullopt },
        { "0.0,0.1;0.5,0.6;1,0.9", std::vector<float> { 0, 0.1f, 0.5f, 0.6f, 1, 0.9f } },
        { "0.0,0.1;0.5;1,1", std::nullopt },
        { "0.0,0.1;;1,1;", std::vector<float> { 0, 0.1f, 1, 1 } },
        { "0,0.2,0.5,0.8,1",
            std::vector<float> { 0, 0, 0.25f, 0.2f, 0.5f, 0.5f, 0.75f, 0.8f, 1, 1 } },
        { "0,0.2,0.5,0.8", std::nullopt },
        { "0,x,0.2,0.5,0.8,1",
            std::vector<float> { 0, 0, 0.25f, 0.2f, 0.5f, 0.5f, 0.75f, 0.8f, 1, 1 } },
        { "-1,2;0.5,0.5", std::vector<float> { 0, 1, 0.5f, 0.5f } },
        { "0.5,0.5;", std::nullopt }, // one point
        { "0,0;x,1;1,1", std::nullopt },
    };
    // The label stands in for a null text, because streaming a null char pointer is undefined.
    for (const Case &c : cases)
        EXPECT_EQ(parseToneCurve(text(c.text)), c.expected) << (c.text ? c.text : "(absent)");
}

TEST(XMPDevelopInputsTest, ColorWheelTexts)
{
    EXPECT_FALSE(parseColorWheels(text("")));
    EXPECT_FALSE(parseColorWheels(text("1,2,3")));
    // Sixteen numbers are the least shown to be accepted; the list is then filled up to 19 with
    // 0.12, 0.22 and 0.22.
    const auto sixteen = parseColorWheels(text("0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1"));
    ASSERT_TRUE(sixteen);
    ASSERT_EQ(sixteen->size(), 19u);
    EXPECT_EQ((*sixteen)[16], 0.12);
    EXPECT_EQ((*sixteen)[17], 0.22);
    EXPECT_EQ((*sixteen)[18], 0.22);
    // One number more replaces just the first of the three defaults, so index 17 keeps 0.22.
    const auto seventeen = parseColorWheels(text("0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1,0.3"));
    EXPECT_EQ((*seventeen)[16], 0.3);
    EXPECT_EQ((*seventeen)[17], 0.22);
    // The unreadable entry takes no slot. Without it there are 12 zeros, 4 ones, then 0.1, 0.2 and
    // 0.3, which makes 19, and the two nines are cut off. Had "bad" kept a place, index 18 would
    // hold 0.2.
    const auto many = parseColorWheels(text("0,0,0,0,0,0,0,bad,0,0,0,0,0,1,1,1,1,0.1,0.2,0.3,9,9"));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->size(), 19u);
    EXPECT_EQ((*many)[18], 0.3);
}

TEST(XMPDevelopInputsTest, HSLTexts)
{
    // A curve that stays at 0.5 changes nothing and counts as absent.
    EXPECT_FALSE(parseHSLCurves(text("3:0,0.5|1,0.5")));
    // Curve numbers run from 0 to 5, so 6 is ignored like the segments without a usable number,
    // and nothing is left to return.
    EXPECT_FALSE(parseHSLCurves(text("6:0,0.2;x:0,0.2;:0,0.2;nocolon")));
    const auto two = parseHSLCurves(text("2:0.0000,0.5000|1.0000,0.6000"));
    ASSERT_TRUE(two);
    // The list holds six curves in order, each as its point count followed by its pairs: 0 and 0
    // for the first two, then 2 with (0, 0.5) and (1, 0.6), then three more zeros.
    EXPECT_EQ(*two, (std::vector<double> { 0, 0, 2, 0, 0.5, 1, 0.6, 0, 0, 0 }));
    // A later segment replaces an earlier one; bad points are dropped; values are clamped.
    const auto replaced = parseHSLCurves(text("1:0,0.9;1:0,2|bad|0.5,0.5,0.5|1,0.5"));
    ASSERT_TRUE(replaced);
    // Curve 1 keeps two points: 0,2 is clamped to (0, 1), and the three-number entry is dropped
    // along with "bad".
    EXPECT_EQ(*replaced, (std::vector<double> { 0, 2, 0, 1, 1, 0.5, 0, 0, 0, 0 }));
}

TEST(XMPDevelopInputsTest, PluginParameterTextRoundTrips)
{
    OFXParams params;
    params[QStringLiteral("amount")] = { 1.5 };
    params[QStringLiteral("mode")] = { QStringLiteral("12") };
    params[QStringLiteral("a,b")] = { QStringLiteral("x;y") };
    params[QStringLiteral("empty")] = {};
    const QString formatted = formatOFXParams(params);
    // Keys come out sorted, separators are escaped and the empty list is left out. The string "12"
    // has its first character written as %31, so that parsing gives back a string and not the
    // number 12.
    EXPECT_EQ(formatted, QStringLiteral("a%2Cb=x%3By;amount=1.5;mode=%312"));
    // The empty list left no trace in the text, so it has to go before the maps can be equal.
    params.erase(QStringLiteral("empty"));
    EXPECT_EQ(parseOFXParams(formatted), params);

    OFXParams numbers;
    numbers[QStringLiteral("k")]
        = { -0.00001, 2.0, std::numeric_limits<double>::infinity(), 0.12345 };
    // Numbers carry at most four decimals without trailing zeros. A tiny negative becomes 0 and
    // not -0, and infinity is written as 0.
    EXPECT_EQ(formatOFXParams(numbers), QStringLiteral("k=0,2,0,0.1235"));
}

// The plug-in host takes every parameter as a list, one value per component; a lone value that
// comes back from a palette or a view reads as a list of one.
TEST(XMPDevelopInputsTest, PluginParameterMapsHoldLists)
{
    const QString text = QStringLiteral("mode=Soft;radius=3;tint=1,0.5,0.25");
    const QVariantMap map = ofxParameterMap(parseOFXParams(text));
    EXPECT_EQ(map.value(QStringLiteral("radius")), QVariantList { 3.0 });
    EXPECT_EQ(map.value(QStringLiteral("mode")), QVariantList { QStringLiteral("Soft") });
    EXPECT_EQ(map.value(QStringLiteral("tint")), (QVariantList { 1.0, 0.5, 0.25 }));
    // The text comes back unchanged only because its keys are already in sorted order.
    EXPECT_EQ(formatOFXParams(ofxParamsFromMap(map)), text);
    const QVariantMap scalars { { QStringLiteral("radius"), 3 }, { QStringLiteral("mode"), QStringLiteral("Soft") } };
    EXPECT_EQ(formatOFXParams(ofxParamsFromMap(scalars)), QStringLiteral("mode=Soft;radius=3"));
}

TEST(XMPDevelopInputsTest, PluginParameterParsingEdges)
{
    // Entries without "=" or without a key are dropped, and the later k2 wins. An empty value
    // stays in its list as an empty string, so later components keep their positions. Escapes are
    // decoded in keys too (%41 is A) and as UTF-8, while the malformed %zz and %4 stay as written.
    const OFXParams parsed = parseOFXParams(
        QStringLiteral("noequals;=1;k=;x=1,,abc,-2e1,+.5;%41=%zz%4;k2=1;k2=2;u=%C3%A9"));
    OFXParams expected;
    expected[QStringLiteral("k")] = { QString() };
    expected[QStringLiteral("x")] = { 1.0, QString(), QStringLiteral("abc"), -20.0, 0.5 };
    expected[QStringLiteral("A")] = { QStringLiteral("%zz%4") };
    expected[QStringLiteral("k2")] = { 2.0 };
    expected[QStringLiteral("u")] = { QString::fromUtf8("é") };
    EXPECT_EQ(parsed, expected);
    EXPECT_TRUE(looksNumericOFXValue(QStringLiteral("-1.5")));
    EXPECT_FALSE(looksNumericOFXValue(QStringLiteral(" 1")));
    EXPECT_FALSE(looksNumericOFXValue(QStringLiteral("1,5")));
    EXPECT_FALSE(looksNumericOFXValue(QStringLiteral("nan")));
    EXPECT_EQ(percentEncodeOFXText(QStringLiteral("a=b\n")), QStringLiteral("a%3Db%0A"));
    // The minus is escaped although it separates nothing: "-3" would otherwise be read back as a
    // number.
    EXPECT_EQ(percentEncodeOFXText(QStringLiteral("-3")), QStringLiteral("%2D3"));
}

TEST(XMPDevelopInputsTest, DevelopValuesAndCrop)
{
    CameraRawSettings s;
    s.exposure = 0.5;
    s.exposure2012 = 1.25;
    s.temperature = 5500;
    s.tint = 18;
    s.incrementalTemperature = 30;
    s.incrementalTint = -10;
    auto values = developValuesFromSettings(s);
    ASSERT_EQ(values.size(), 12u);
    EXPECT_EQ(values[0], 1.25);
    EXPECT_EQ(values[1], 30.0) << "the slider is relative, not another application's kelvin";
    EXPECT_EQ(values[2], -10.0);
    // Exposure falls back in steps: 1.25 from the 2012 field, then 0.5 from the older one, then 0.
    s.exposure2012.reset();
    EXPECT_EQ(developValuesFromSettings(s)[0], 0.5);
    s.exposure.reset();
    EXPECT_EQ(developValuesFromSettings(s)[0], 0.0);

    CameraRawSettings c;
    c.cropLeft = 0.1;
    c.cropTop = 0.2;
    c.cropRight = 0.9;
    c.cropBottom = 0.8;
    // Four edges alone do not make a crop; until the flag is set the default rectangle is
    // returned.
    EXPECT_EQ(normalizedCrop(c), RawCropRect {});
    c.hasCrop = true;
    EXPECT_EQ(normalizedCrop(c), (RawCropRect { 0.1f, 0.2f, 0.9f, 0.8f }));
    // This leaves a width of 0.0005, too thin to be used, and the crop is dropped as a whole.
    c.cropRight = 0.1005;
    EXPECT_EQ(normalizedCrop(c), RawCropRect {});
    c.cropRight = 0.9;
    // An edge outside the image is not clamped, it voids the crop, and so does a missing edge
    // below.
    c.cropLeft = -0.01;
    EXPECT_EQ(normalizedCrop(c), RawCropRect {});
    c.cropLeft = 0.1;
    c.cropBottom.reset();
    EXPECT_EQ(normalizedCrop(c), RawCropRect {});
}

TEST(XMPDevelopInputsTest, InputsFromSettings)
{
    const RawDevelopInputs neutral = RawDevelopInputs::makeFromMetadata(std::nullopt);
    EXPECT_EQ(neutral.values, std::vector<double>(12, 0.0));
    EXPECT_FALSE(neutral.iccPath);
    EXPECT_TRUE(neutral.preserveHighlights && neutral.preserveColors && neutral.lutEnabled
        && neutral.wheelsEnabled && neutral.hslEnabled && neutral.ofxEnabled);
    EXPECT_FALSE(neutral.printSimulation || neutral.cmykSimulation || neutral.denoise);
    EXPECT_FALSE(neutral.toneCurve || neutral.colorWheels || neutral.hslCurves || neutral.ofxParams
        || neutral.lutPath || neutral.lutName || neutral.ofxPlugin);

    CameraRawSettings s;
    // A present but null string must end up as absent, so that later code has one case to test and
    // not two.
    s.lutPath = QString();
    s.ofxParams = QString();
    s.ofxPlugin = QStringLiteral("fx");
    // This profile name stands for no file, so no ICC path results.
    s.cameraProfile = QStringLiteral("Embedded");
    s.fqStraighten = 2.5;
    const RawDevelopInputs inputs = RawDevelopInputs::makeFromMetadata(s);
    EXPECT_FALSE(inputs.lutPath);
    EXPECT_FALSE(inputs.ofxParams);
    EXPECT_EQ(inputs.ofxPlugin, QStringLiteral("fx"));
    EXPECT_FALSE(inputs.iccPath);
    EXPECT_EQ(inputs.straighten, 2.5f);
}
