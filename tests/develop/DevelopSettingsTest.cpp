/*
 * Checks the clipboard payload of develop settings in its JSON form and the rules that decide
 * which parts of it count as edits. Bytes pass through Payload::fromJSONBytes, which yields a
 * whole payload or none plus an error text, and encodedJSON takes a payload back to bytes. The
 * remaining tests build payloads in memory and ask the rounding, mask and neutrality functions
 * about them, mostly on both sides of a limit.
 */
#include "develop/DevelopSettings.h"

#include <gtest/gtest.h>

using namespace fq;
using RawDevelopClipboard::Payload;

namespace {

// A failed decode is recorded without ending the test: the caller then gets a default Payload, so
// its own checks still run and may report further mismatches.
Payload decode(const char *json)
{
    QString error;
    auto payload = Payload::fromJSONBytes(QByteArray(json), &error);
    EXPECT_TRUE(payload.has_value()) << json << " → " << error.toStdString();
    return payload.value_or(Payload());
}

} // namespace

TEST(DevelopSettingsTest, MinimalObjectDecodesToDefaults)
{
    const Payload p = decode(R"({"values": []})");
    EXPECT_TRUE(p.values.empty());
    EXPECT_FALSE(p.profileName);
    EXPECT_TRUE(p.preserveHighlights);
    EXPECT_TRUE(p.preserveColors);
    EXPECT_FALSE(p.printSimulation);
    EXPECT_FALSE(p.cmykSimulation);
    // The curve is a flat list of x, y pairs, here (0, 0) and (1, 1), which is the identity.
    EXPECT_EQ(p.toneCurve, (std::vector<float> { 0, 0, 1, 1 }));
    EXPECT_EQ(p.straighten, 0.0f);
    EXPECT_EQ(p.crop, RawCropRect {});
    EXPECT_EQ(p.lutDomain, 0);
    EXPECT_TRUE(p.lutEnabled && p.ofxEnabled && p.wheelsEnabled && p.hslEnabled);
    EXPECT_TRUE(p.colorWheels.empty());
    EXPECT_TRUE(p.hslCurves.empty());
    EXPECT_FALSE(p.denoise);
}

TEST(DevelopSettingsTest, DecodingFailsAsAWhole)
{
    // Each entry has one defect. A wrong type under an optional key also refuses the whole object;
    // it does not fall back to that key's default.
    const char *bad[] = {
        R"({"profileName":"x","preserveHighlights":true,"toneCurve":[0,0,1,1]})", // no values
        R"({"values":null})",
        R"({"values":[1,"2"]})",
        R"({"values":[],"straighten":"0"})",
        R"({"values":[],"lutDomain":1.5})",
        R"({"values":[],"denoise":1})",
        R"({"values":[],"profileName":3})",
        R"({"values":[],"crop":{"left":0,"top":0,"right":1}})",
        R"({"values":[],"crop":{"left":0,"top":0,"right":1,"bottom":"1"}})",
        R"({"values":[],"toneCurve":[0,0,1e40,1]})", // beyond float
        R"([1,2])",
        R"({"values":[1,]})",
    };
    for (const char *json : bad) {
        // Declared inside the loop so that a message left by an earlier entry cannot satisfy the
        // check for this one.
        QString error;
        EXPECT_FALSE(Payload::fromJSONBytes(QByteArray(json), &error)) << json;
        EXPECT_FALSE(error.isEmpty()) << json;
    }
}

TEST(DevelopSettingsTest, CropIsNormalisedAndNullAndUnknownKeysAreIgnored)
{
    // The width is 0.2005 − 0.2 = 0.0005, too thin to be a crop, so the result is the full frame.
    EXPECT_EQ(
        decode(R"({"values":[],"crop":{"left":0.2,"top":0.1,"right":0.2005,"bottom":0.9}})").crop,
        RawCropRect {});
    // An edge outside the frame discards the crop as a whole; left is not clamped to 0 with the
    // other three edges kept.
    EXPECT_EQ(
        decode(R"({"values":[],"crop":{"left":-0.01,"top":0.1,"right":0.5,"bottom":0.9}})").crop,
        RawCropRect {});
    EXPECT_EQ(
        decode(R"({"values":[],"crop":{"left":0.1,"top":0.2,"right":0.9,"bottom":0.8}})").crop,
        (RawCropRect { 0.1f, 0.2f, 0.9f, 0.8f }));
    // Null stands for an absent key here, although it is refused for "values". A number written as
    // 2.0 passes as an integer, while 1.5 is refused above.
    const Payload p
        = decode(R"({"values":[1],"profileName":null,"future":{"x":1},"lutDomain":2.0})");
    EXPECT_FALSE(p.profileName);
    EXPECT_EQ(p.lutDomain, 2);
}

TEST(DevelopSettingsTest, EncodingIsSortedCompactAndRoundTrips)
{
    // neutral() supplies twelve zero values, so single slots can be assigned by index.
    Payload p = Payload::neutral();
    p.values[0] = 0.1;
    p.toneCurve = { 0, 0.1f, 1, 0.9f };
    p.crop = { 0.1f, 0.2f, 0.9f, 0.8f };
    p.lutName = QStringLiteral("Film Look");
    const QByteArray bytes = *p.encodedJSON();
    // Floats are written in short form, 0.1f as 0.1 and not as its widened double. Strings that
    // were never set leave out their key, as profileName does here.
    EXPECT_EQ(bytes,
        QByteArray(
            R"({"cmykSimulation":false,"colorWheels":[],"crop":{"bottom":0.8,"left":0.1,)"
            R"("right":0.9,"top":0.2},"denoise":false,"hslCurves":[],"hslEnabled":true,)"
            R"("lutDomain":0,"lutEnabled":true,"lutName":"Film Look","ofxEnabled":true,)"
            R"("preserveColors":true,"preserveHighlights":true,"printSimulation":false,)"
            R"("straighten":0,"toneCurve":[0,0.1,1,0.9],"values":[0.1,0,0,0,0,0,0,0,0,0,0,0],)"
            R"("wheelsEnabled":true})"));
    EXPECT_FALSE(bytes.contains("ofxPlugin"));
    const auto back = Payload::fromJSONBytes(bytes);
    ASSERT_TRUE(back);
    // Sorted keys make the bytes depend on the content alone, so comparing encodings stands in for
    // comparing payloads.
    EXPECT_EQ(*back->encodedJSON(), bytes);
}

TEST(DevelopSettingsTest, NonFiniteValueCannotBeEncoded)
{
    Payload p = Payload::neutral();
    // JSON has no notation for NaN, so the encoder returns nothing and callers must test the
    // result before dereferencing it.
    p.values[3] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(p.encodedJSON());
}

TEST(DevelopSettingsTest, RoundedValue)
{
    Payload p;
    // Halves round away from zero, 2.5 to 3 and −2.5 to −3. A value as small as 0.00005 gives no
    // result, just like 0 or an index outside the list.
    p.values = { 2.5, -2.5, 0.00005, 0, 7.49 };
    EXPECT_EQ(p.roundedValue(0), 3);
    EXPECT_EQ(p.roundedValue(1), -3);
    EXPECT_FALSE(p.roundedValue(2));
    EXPECT_FALSE(p.roundedValue(3));
    EXPECT_EQ(p.roundedValue(4), 7);
    EXPECT_FALSE(p.roundedValue(12));
    EXPECT_FALSE(p.roundedValue(-1));
}

TEST(DevelopSettingsTest, EditsMask)
{
    using namespace RawDevelopClipboard;
    // None of these changes is an edit by itself: the wheels are switched off, the profile name
    // counts as a default, and the domain and parameters have no table or plugin to act on.
    Payload p = Payload::neutral();
    p.colorWheels = std::vector<double>(19, 0.0);
    p.colorWheels[0] = 0.5;
    p.wheelsEnabled = false;
    p.profileName = QStringLiteral("sRGB (predefinito)");
    p.lutDomain = 2;
    p.denoise = true;
    p.ofxParams = QStringLiteral("a=1");
    EXPECT_EQ(p.editsMask(), 0);

    p.wheelsEnabled = true;
    EXPECT_EQ(p.editsMask(), EditDevelop);

    // Values past the usual twelve still count as a develop edit.
    Payload thirteenth = Payload::neutral();
    thirteenth.values.push_back(5);
    EXPECT_EQ(thirteenth.editsMask(), EditDevelop);

    Payload all = Payload::neutral();
    all.printSimulation = true;
    all.cmykSimulation = true;
    all.lutPath = QStringLiteral("/x.cube");
    all.ofxPlugin = QStringLiteral("com.example.fx");
    all.straighten = 0.5f;
    all.toneCurve = { 0, 0, 0.5f, 0.6f, 1, 1 };
    EXPECT_EQ(all.editsMask(),
        EditPrintSimulation | EditCMYK | EditLookupTable | EditPlugin | EditGeometry
            | EditToneCurve);
    // The path and plugin name stay in the payload; the enable flags alone remove their bits.
    all.lutEnabled = false;
    all.ofxEnabled = false;
    EXPECT_EQ(all.editsMask() & (EditLookupTable | EditPlugin), 0);
}

TEST(DevelopSettingsTest, NeutralTests)
{
    using namespace RawDevelopClipboard;
    EXPECT_TRUE(isDefaultProfileName(std::nullopt));
    EXPECT_TRUE(isDefaultProfileName(QString()));
    EXPECT_TRUE(isDefaultProfileName(QStringLiteral("Embedded")));
    EXPECT_FALSE(isDefaultProfileName(QStringLiteral("embedded")));

    // Three numbers do not make two points, so the list counts as the identity.
    EXPECT_TRUE(isIdentityToneCurve({ 0, 0, 1 }));
    // A point may miss the diagonal slightly: 0.002 is tolerated, 0.01 is not.
    EXPECT_TRUE(isIdentityToneCurve({ 0, 0.002f, 1, 1 }));
    EXPECT_FALSE(isIdentityToneCurve({ 0, 0.01f, 1, 1 }));

    // Neutral means 0 in the first twelve entries and 1 in the next four. A list too short to hold
    // them is neutral whatever its numbers are.
    std::vector<double> wheels(16, 0.0);
    std::fill(wheels.begin() + 12, wheels.end(), 1.0);
    EXPECT_TRUE(isNeutralColorWheels(wheels));
    wheels[13] = 1.5;
    EXPECT_FALSE(isNeutralColorWheels(wheels));
    EXPECT_TRUE(isNeutralColorWheels({ 1, 2, 3 }));

    // count, pairs...: a count larger than the pairs left is limited to them.
    EXPECT_TRUE(isNeutralHSLCurves({ 1, 0, 0.5, 0, 2, 0.3, 0.5 }));
    EXPECT_FALSE(isNeutralHSLCurves({ 1, 0, 0.6 }));
    // Five empty curves come first; the sixth has its count 1.4 taken as 1, and its height 0.7 is
    // off the neutral 0.5.
    EXPECT_FALSE(isNeutralHSLCurves({ 0, 0, 0, 0, 0, 1.4, 0.2, 0.7 }));
    // A seventh curve is never read.
    EXPECT_TRUE(isNeutralHSLCurves({ 0, 0, 0, 0, 0, 0, 1, 0.2, 0.9 }));
    // A negative count yields no points, so the 0.9 is not taken as a curve height.
    EXPECT_TRUE(isNeutralHSLCurves({ -3, 0.2, 0.9 }));
}

TEST(DevelopSettingsTest, CropRectKeyedForm)
{
    EXPECT_EQ(*json::write(RawCropRect {}.toJSON()),
        QByteArray(R"({"bottom":1,"left":0,"right":1,"top":0})"));
    EXPECT_EQ(
        RawCropRect::fromJSON(*json::parse(R"({"left":0.1,"top":0.2,"right":0.9,"bottom":0.8})")),
        (RawCropRect { 0.1f, 0.2f, 0.9f, 0.8f }));
    EXPECT_FALSE(RawCropRect::fromJSON(*json::parse(R"({"left":0,"top":0,"right":1})")));
    // All four edges must be present and numeric; true is not read as 1.
    EXPECT_FALSE(
        RawCropRect::fromJSON(*json::parse(R"({"left":0,"top":0,"right":1,"bottom":true})")));
}
