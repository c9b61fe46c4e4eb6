/*
 * Checks the conversion between the clipboard payload and the camera raw settings record.
 * settingsFromPayload sets fields only where the payload departs from neutral, payloadFromSettings
 * reads them back, and applyPayloadToSettings overwrites the payload's share of an existing
 * record. The trip loses precision, so sidecarNormalized brings a payload to the form it would
 * have afterwards, and payloads are compared through their encoded JSON. The last test covers the
 * text form of the list fields.
 */
#include "develop/DevelopSettingsXMP.h"

#include <gtest/gtest.h>

using namespace fq;
using RawDevelopClipboard::Payload;

TEST(DevelopSettingsXMPTest, NeutralRecordWritesNoAttribute)
{
    Payload p = Payload::neutral();
    // Too small to count as an exposure change, so the field must stay unset and not hold a tiny
    // number.
    p.values[0] = 0.00005;
    p.lutDomain = 0;
    const CameraRawSettings s = settingsFromPayload(p);
    EXPECT_FALSE(s.hasSettings);
    EXPECT_FALSE(s.hasCrop);
    EXPECT_FALSE(s.exposure2012);
    EXPECT_FALSE(s.contrast2012);
    EXPECT_FALSE(s.incrementalTemperature);
    EXPECT_FALSE(s.cameraProfile);
    // The field is optional, and this asks whether it holds a value at all: a stored false would
    // fail the check too.
    EXPECT_FALSE(s.preserveHighlights);
    EXPECT_FALSE(s.preserveColors);
    EXPECT_FALSE(s.printSimulation);
    EXPECT_FALSE(s.lutName);
    EXPECT_FALSE(s.lutEnabled);
    EXPECT_FALSE(s.fqCurve);
    EXPECT_FALSE(s.fqColorWheels);
    EXPECT_FALSE(s.fqHSLCurves);
    EXPECT_FALSE(s.fqStraighten);
    EXPECT_FALSE(s.cropLeft);
    // Fields outside the record keep the defaults of a new settings record.
    EXPECT_EQ(s.brightness, CameraRawSettings().brightness);
}

TEST(DevelopSettingsXMPTest, WholeNumbersRoundHalfAwayFromZero)
{
    Payload p = Payload::neutral();
    p.values[1] = 12.5;
    p.values[2] = -12.5;
    p.values[5] = 0.00005;
    const CameraRawSettings s = settingsFromPayload(p);
    EXPECT_EQ(s.incrementalTemperature, 13);
    EXPECT_EQ(s.incrementalTint, -13);
    EXPECT_FALSE(s.temperature || s.tint) << "the sliders are no kelvin temperature";
    EXPECT_FALSE(s.saturation);
    // The unset field reads back as exactly 0, so the 0.00005 does not survive the trip.
    EXPECT_EQ(RawDevelopClipboard::payloadFromSettings(s).values[5], 0.0);
}

TEST(DevelopSettingsXMPTest, LookupTableNameComesFromThePath)
{
    Payload p = Payload::neutral();
    p.lutPath = QStringLiteral("/x/Film Look.cube");
    // With an empty name the file name without its extension is used: "/x/Film Look.cube" gives
    // "Film Look".
    p.lutName = QString();
    p.lutEnabled = false;
    const CameraRawSettings s = settingsFromPayload(p);
    EXPECT_EQ(s.lutName, QStringLiteral("Film Look"));
    // Passes only if the flag was stored as false; an unset optional does not compare equal to
    // false.
    EXPECT_EQ(s.lutEnabled, false);
    EXPECT_TRUE(s.hasSettings);

    Payload domainOnly = Payload::neutral();
    domainOnly.lutDomain = 3;
    domainOnly.lutEnabled = false;
    const CameraRawSettings d = settingsFromPayload(domainOnly);
    // The domain is stored even without a table, but alone it does not mark the record as having
    // settings.
    EXPECT_EQ(d.lutDomain, 3);
    EXPECT_FALSE(d.lutEnabled); // no table written, so no flag
    EXPECT_FALSE(d.hasSettings);
}

TEST(DevelopSettingsXMPTest, PreserveFlagAloneSetsNoSettings)
{
    Payload p = Payload::neutral();
    p.preserveHighlights = false;
    const CameraRawSettings s = settingsFromPayload(p);
    EXPECT_EQ(s.preserveHighlights, false);
    EXPECT_FALSE(s.hasSettings);
}

TEST(DevelopSettingsXMPTest, FullRecordRoundTripsThroughSettings)
{
    Payload p = Payload::neutral();
    // Slots 0, 3 and 4 carry fractions that must survive the trip. Slots 1 and 2 are rounded to
    // whole numbers, so they start out whole.
    p.values = { 1.25, 10, -5, 20.5, -30.25, -40, 15, 5, -20, 12, -8, 30 };
    p.profileName = QStringLiteral("Display P3");
    p.preserveColors = false;
    p.printSimulation = true;
    p.cmykSimulation = true;
    p.denoise = true;
    p.lutPath = QStringLiteral("/luts/Teal.cube");
    p.lutName = QStringLiteral("Teal");
    p.lutDomain = 2;
    p.lutEnabled = false;
    p.ofxPlugin = QStringLiteral("com.example.glow");
    p.ofxParams = QStringLiteral("amount=1.5");
    p.ofxEnabled = false;
    p.toneCurve = { 0, 0.1f, 0.5f, 0.6f, 1, 0.9f };
    p.straighten = 1.5f;
    // These edges are multiples of 1/8, exact in binary, so passing between float and double
    // cannot alter them.
    p.crop = { 0.125f, 0.25f, 0.75f, 0.875f };
    p.colorWheels = { 0.1, 0, 0, -0.2, 0, 0.3, 0, 0, 0, 0, 0.5, 0, 1, 1, 1.5, 1, 0.12, 0.22, 0.3 };
    p.wheelsEnabled = false;
    // Six curves, each a count followed by its pairs: two empty, one with the points (0, 0.5) and
    // (1, 0.625), then three empty.
    p.hslCurves = { 0, 0, 2, 0, 0.5, 1, 0.625, 0, 0, 0 };
    p.hslEnabled = false;

    const CameraRawSettings s = settingsFromPayload(p);
    EXPECT_TRUE(s.hasSettings);
    EXPECT_TRUE(s.hasCrop);
    EXPECT_EQ(s.fqCurve, QStringLiteral("0.0000,0.1000;0.5000,0.6000;1.0000,0.9000"));
    // The 2 before the colon is the zero-based index of the third curve. Empty curves are left
    // out, and reading back must restore their zero counts.
    EXPECT_EQ(s.fqHSLCurves, QStringLiteral("2:0.0000,0.5000|1.0000,0.6250"));
    EXPECT_EQ(s.wheelsEnabled, false);
    EXPECT_EQ(s.hslEnabled, false);
    EXPECT_EQ(s.ofxEnabled, false);
    EXPECT_EQ(s.incrementalTemperature, 10);
    EXPECT_EQ(s.exposure2012, 1.25);

    const Payload back = RawDevelopClipboard::payloadFromSettings(s);
    Payload expected = p;
    expected.values[1] = 10; // whole numbers survive as they are
    expected.hslCurves = { 0, 0, 2, 0, 0.5, 1, 0.625, 0, 0, 0 };
    EXPECT_EQ(*back.encodedJSON(), *expected.encodedJSON());
    // Ties the shortcut to the real path: normalising directly must match writing to settings and
    // reading back.
    EXPECT_EQ(*p.sidecarNormalized().encodedJSON(), *back.encodedJSON());
}

TEST(DevelopSettingsXMPTest, NormalisationMakesNearlyEqualRecordsEqual)
{
    Payload a = Payload::neutral();
    // Three differences that normalising removes: 5.2 rounds to 5, 0.00004 becomes 0, and a crop
    // inset by only 0.0002 becomes the full frame.
    a.values[1] = 5.2;
    a.values[0] = 0.00004;
    a.crop = { 0.0002f, 0, 1, 1 };
    Payload b = Payload::neutral();
    b.values[1] = 5;
    // The raw encodings have to differ first, or the equality below would show nothing.
    EXPECT_NE(*a.encodedJSON(), *b.encodedJSON());
    EXPECT_EQ(*a.sidecarNormalized().encodedJSON(), *b.sidecarNormalized().encodedJSON());
    EXPECT_EQ(a.sidecarNormalized().crop, RawCropRect {});
}

TEST(DevelopSettingsXMPTest, ApplyReplacesRecordFieldsAndKeepsOthers)
{
    CameraRawSettings existing;
    existing.hasCrop = true;
    existing.cropLeft = 0.1;
    existing.cropTop = 0.1;
    existing.cropRight = 0.9;
    existing.cropBottom = 0.9;
    existing.fqColorWheels = QStringLiteral("0.1,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1");
    existing.fqCurve = QStringLiteral("0,0.1;1,1");
    existing.splitToningShadowHue = 200;
    existing.sharpness = 40;
    existing.highlights2012 = 15;
    existing.contrast3 = 4;
    existing.hasSettings = true;
    // A neutral payload clears the fields it covers; values already in the record are not merged
    // in.
    applyPayloadToSettings(existing, Payload::neutral());
    EXPECT_FALSE(existing.hasCrop);
    EXPECT_FALSE(existing.cropLeft);
    EXPECT_FALSE(existing.fqColorWheels);
    EXPECT_FALSE(existing.fqCurve);
    EXPECT_FALSE(existing.highlights2012);
    EXPECT_FALSE(existing.contrast3);
    // The flag is worked out anew from the payload, so it drops to false even though the hue and
    // sharpness below remain.
    EXPECT_FALSE(existing.hasSettings);
    // The payload has no counterpart for these two, so applying it must leave them alone.
    EXPECT_EQ(existing.splitToningShadowHue, 200);
    EXPECT_EQ(existing.sharpness, 40);
}

TEST(DevelopSettingsXMPTest, FormatsListAttributes)
{
    std::vector<double> wheels(16, 0.0);
    std::fill(wheels.begin() + 12, wheels.end(), 1.0);
    // A neutral list yields no text, which is how the attribute stays unwritten.
    EXPECT_FALSE(formatNumberList(wheels));
    wheels[0] = 0.25;
    // Sixteen entries are extended to nineteen: the missing ranges are written as 0.12, 0.22 and
    // 0.22.
    EXPECT_EQ(formatNumberList(wheels),
        QStringLiteral("0.2500,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,"
                       "0.0000,0.0000,1.0000,1.0000,1.0000,1.0000,0.1200,0.2200,0.2200"));
    // The only point sits at the neutral height 0.5, so there is nothing to write.
    EXPECT_FALSE(formatPointLists({ 1, 0, 0.5 }));
    EXPECT_FALSE(formatPointLists({}));
    EXPECT_FALSE(formatToneCurve({ 0, 0, 1, 1 }));
    EXPECT_EQ(formatToneCurve({ 0, 0.2f, 1, 1 }), QStringLiteral("0.0000,0.2000;1.0000,1.0000"));
    // An odd count is no curve at all.
    EXPECT_FALSE(formatToneCurve({ 0, 0.2f, 1, 1, 0.5f }));
}
