// The editor's develop state: value lists, tone curve, lookup tables, grading values and the
// cached measurements.
#include "editor/RawDevelopValues.h"

#include "EditorTestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fq {
namespace {

// These tests pin down how the develop state takes in values and what it derives from them.
// Setters clamp, widen or skip bad input, and several report whether they accepted or changed
// anything. Baked curves, loaded tables and measured anchors follow from the stored values, so
// most tests set something and then read both the value and what was derived from it. Capturing
// gathers it all for rendering and is where switched-off groups become neutral. The tables used
// are small identity cubes written to a temporary folder.
QString writeCube(const QTemporaryDir &dir, const QString &name, const QByteArray &header, int n)
{
    QByteArray text = header;
    text += "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
    // Red changes fastest, as the cube format requires. The size must be at least 2, because n - 1
    // is the divisor; size 2 gives eight rows, from 0 0 0 to 1 1 1.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                text += QByteArray::number(double(r) / (n - 1)) + " "
                    + QByteArray::number(double(g) / (n - 1)) + " "
                    + QByteArray::number(double(b) / (n - 1)) + "\n";
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

TEST(RawDevelopValuesTest, ValueListsIgnoreNonFiniteAndClamp)
{
    RawDevelopValues v;
    // Set beforehand at an index the five-entry list does not reach, to show that a short list
    // leaves later values alone.
    v.setAdjust(6, 7);
    v.setAdjustmentValues({ 1, 2, 3, 4, 5 });
    EXPECT_FLOAT_EQ(v.adjust()[4], 5);
    EXPECT_FLOAT_EQ(v.adjust()[6], 7); // past the list: kept
    EXPECT_FLOAT_EQ(v.adjust()[0], 1);
    EXPECT_FLOAT_EQ(v.adjust()[5], 0);

    // One value below several ranges at once: index 0 stops at -5 and index 11 at 0.
    std::vector<double> twenty(20, -10);
    v.setAdjustmentValues(twenty);
    EXPECT_FLOAT_EQ(v.adjust()[11], 0); // Grain only goes up
    EXPECT_FLOAT_EQ(v.adjust()[0], -5);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each entry is judged by itself. The four unusable ones leave the -5 and -10 from the
    // previous list in place, while the 9 beside them is taken.
    v.setAdjustmentValues({ nan, inf, -inf, 1e300, 9.0 });
    EXPECT_FLOAT_EQ(v.adjust()[0], -5);
    EXPECT_FLOAT_EQ(v.adjust()[1], -10);
    EXPECT_FLOAT_EQ(v.adjust()[2], -10);
    EXPECT_FLOAT_EQ(v.adjust()[3], -10); // 1e300 is infinite as a float: ignored
    EXPECT_FLOAT_EQ(v.adjust()[4], 9);

    // The upper ends: 9 is cut to 5 at index 0, and 40 to 0 at index 5.
    v.setAdjustmentValues({ 9.0, 0, 0, 0, 0, 40 });
    EXPECT_FLOAT_EQ(v.adjust()[0], 5);
    EXPECT_FLOAT_EQ(v.adjust()[5], 0); // Saturation only goes down
}

TEST(RawDevelopValuesTest, ToneCurveWidensAndBakes)
{
    RawDevelopValues v;
    // Points are x, y pairs. These two cover only 0.4 to 0.41, and the setter must stretch the
    // ends to 0 and 1 so the curve covers the whole input range.
    const float narrow[] = { 0.4f, 0.2f, 0.41f, 0.9f };
    ASSERT_TRUE(v.setToneCurvePoints(narrow, 2));
    EXPECT_FLOAT_EQ(v.curveXs().front(), 0);
    EXPECT_FLOAT_EQ(v.curveXs().back(), 1);
    EXPECT_TRUE(v.curveOn());
    EXPECT_TRUE(v.curveLUT());

    // Each point is at most 0.001 off the diagonal, which counts as no curve: it is switched off
    // and no table is kept.
    const float diagonal[] = { 0, 0.001f, 0.5f, 0.501f, 1, 0.999f };
    ASSERT_TRUE(v.setToneCurvePoints(diagonal, 3));
    EXPECT_FALSE(v.curveOn());
    EXPECT_FALSE(v.curveLUT());

    // A single point or a null pointer is refused, and the three points set before remain.
    EXPECT_FALSE(v.setToneCurvePoints(diagonal, 1));
    EXPECT_FALSE(v.setToneCurvePoints(nullptr, 3));
    EXPECT_EQ(v.toneCurvePointCount(), 3);
    float out[4] = {};
    // The result is the number of points held, not the number copied. Room for two points fills
    // four floats, and out[2] is the x of the second point.
    EXPECT_EQ(v.getToneCurvePoints(out, 2), 3);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_EQ(v.getToneCurvePoints(nullptr, 0), 3);

    // Coordinates are clamped as well: the y of 2 becomes 1, and so does the x of 2.
    const float outside[] = { -1, 2, 2, -1 };
    ASSERT_TRUE(v.setToneCurvePoints(outside, 2));
    EXPECT_FLOAT_EQ(v.curveYs()[0], 1);
    EXPECT_FLOAT_EQ(v.curveXs()[1], 1);

    RawDevelopValues platform(/*threePointCurve=*/true);
    EXPECT_EQ(platform.toneCurvePointCount(), 3);
}

TEST(RawDevelopValuesTest, LookupTablesLoadDetectAndReenable)
{
    QTemporaryDir dir;
    const QString plain = writeCube(dir, QStringLiteral("Plain.cube"), "TITLE \"x\"\n", 2);
    // The domain is found from the comment in the header, and the upper-case extension must be
    // accepted too.
    const QString aces
        = writeCube(dir, QStringLiteral("Log.CUBE"), "# Input: ACEScct (AP1)\n", 3);
    const QString broken = dir.filePath(QStringLiteral("Broken.cube"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Two rows instead of eight, and the second has only two numbers.
        file.write("LUT_3D_SIZE 2\n0 0 0\n1 1\n");
    }

    RawDevelopValues v;
    v.setLUT(plain, QStringLiteral("Plain"), plain);
    EXPECT_TRUE(v.lutImage());
    EXPECT_EQ(v.lutSize(), 2);
    EXPECT_EQ(v.lutDomain(), 0);

    // Same path again: the switch and the user's domain stay.
    v.lutEnabled = false;
    v.setLUTDomain(2);
    v.setLUT(plain, QStringLiteral("Plain"), plain);
    EXPECT_FALSE(v.lutEnabled);
    EXPECT_EQ(v.lutDomain(), 2);

    // Another table turns the table on and detects its domain.
    v.setLUT(aces, QStringLiteral("Log"), aces);
    EXPECT_TRUE(v.lutEnabled);
    EXPECT_EQ(v.lutDomain(), 3);
    EXPECT_EQ(v.lutSize(), 3);

    // A malformed table keeps the stored path and name but loads nothing.
    v.setLUT(broken, QStringLiteral("Broken"), broken);
    EXPECT_FALSE(v.lutImage());
    EXPECT_EQ(v.lutSize(), 0);
    EXPECT_EQ(v.lutPath(), broken);
    // The resolved path is set only for a table that really loaded, so it tells a stored choice
    // from a usable one.
    EXPECT_FALSE(v.lutResolvedPath());

    // Empty texts count as none; clearing a set path is a change.
    v.setLUT(QString(), QString(), QString());
    EXPECT_FALSE(v.lutPath());
    EXPECT_FALSE(v.lutName());

    // The 6 is not stored as given but ends as 2. The return value reports a change, so setting 2
    // again gives false.
    EXPECT_TRUE(v.setLUTDomain(6));
    EXPECT_EQ(v.lutDomain(), 2);
    EXPECT_FALSE(v.setLUTDomain(2));
}

TEST(RawDevelopValuesTest, LookupTableThatIsNotARegularCubeFileIsNotOpened)
{
    QTemporaryDir dir;
    const QString cubeNamedDir = dir.filePath(QStringLiteral("folder.cube"));
    ASSERT_TRUE(QDir().mkpath(cubeNamedDir));
    const QString wrongExtension
        = writeCube(dir, QStringLiteral("table.txt"), QByteArray(), 2);
    RawDevelopValues v;
    // The folder has the right extension but is no file, the text file has valid rows but the
    // wrong extension, and /dev/zero would never stop delivering bytes if it were read.
    for (const QString &path : { cubeNamedDir, wrongExtension, QStringLiteral("/dev/zero") }) {
        v.setLUT(path, QStringLiteral("x"), path);
        EXPECT_FALSE(v.lutImage()) << qPrintable(path);
        EXPECT_FALSE(v.lutResolvedPath()) << qPrintable(path);
    }
}

TEST(RawDevelopValuesTest, GradingValues)
{
    RawDevelopValues v;
    v.setColorWheelsValues({});
    EXPECT_TRUE(FQColorWheelsAreNeutral(v.wheels()));
    // A list of 16 is accepted although the getter returns 19 values; what is missing gets
    // defaults, such as 0.12 for the first range.
    std::vector<double> sixteen(16, 0);
    sixteen[0] = 3; // x clamps to 1
    for (int i = 12; i < 16; ++i)
        sixteen[std::size_t(i)] = 1;
    v.setColorWheelsValues(sixteen);
    EXPECT_FLOAT_EQ(v.wheels().x[0], 1);
    EXPECT_FLOAT_EQ(v.wheels().range[0], 0.12f);
    EXPECT_EQ(v.colorWheelsValues().size(), 19u);

    // The leading 2 is the number of points, followed by their x, y pairs. A flat line at 0.8 has
    // an effect, while one at 0.5 is neutral and leaves no table.
    v.setHSLCurvePoints({ 2, 0, 0.8, 1, 0.8 });
    EXPECT_TRUE(v.hslOn());
    EXPECT_TRUE(v.hslLUT());
    v.setHSLCurvePoints({ 2, 0, 0.5, 1, 0.5 });
    EXPECT_FALSE(v.hslOn());
    EXPECT_FALSE(v.hslLUT());
    v.setHSLCurvePoints({});
    EXPECT_FALSE(v.hslOn());
}

TEST(RawDevelopValuesTest, PresetNameAndReset)
{
    RawDevelopValues v;
    // True means the name changed, so the same name again gives false and an empty one, which
    // clears it, gives true.
    EXPECT_TRUE(v.setPresetName(QStringLiteral("Warm")));
    EXPECT_FALSE(v.setPresetName(QStringLiteral("Warm")));
    EXPECT_TRUE(v.setPresetName(QString()));
    EXPECT_FALSE(v.presetName());
    v.setAdjust(0, 2);
    v.preserveColors = false;
    v.resetDevelop();
    EXPECT_FLOAT_EQ(v.adjust()[0], 0);
    EXPECT_TRUE(v.preserveColors);
}

TEST(RawDevelopValuesTest, MeasurementsAreCachedPerSourceAndKey)
{
    RawDevelopValues v;
    const FQImage source = test::uniformImage(32, 32, 0.5f, 0.4f, 0.3f);
    // Film simulation off: bounds 0 and 1 without measuring.
    v.ensurePrintSimBounds(source);
    EXPECT_FLOAT_EQ(v.printL0(), 0);
    EXPECT_FLOAT_EQ(v.printL1(), 1);

    v.setAdjust(8, -50);
    v.ensureDesatWhiteMax(source);
    const float anchor = v.desatWhiteMax();
    // Moving only Desat white keeps the cached anchor.
    v.setAdjust(8, -70);
    v.ensureDesatWhiteMax(source);
    EXPECT_FLOAT_EQ(v.desatWhiteMax(), anchor);
    // At 0 the effect is off, and the anchor returns to 1 instead of keeping the measured value.
    v.setAdjust(8, 0);
    v.ensureDesatWhiteMax(source);
    EXPECT_FLOAT_EQ(v.desatWhiteMax(), 1);

    v.printSimulation = true;
    // Capturing takes care of the measurement itself: no ensure call is made after the simulation
    // is switched on.
    const FQAdjustValues captured = v.captureValues(source);
    EXPECT_TRUE(captured.printSim);
    EXPECT_FLOAT_EQ(captured.printL0, v.printL0());
    v.printSimulation = false;
    v.ensurePrintSimBounds(source);
    EXPECT_FLOAT_EQ(v.printL1(), 1);
}

TEST(RawDevelopValuesTest, CaptureNeutralisesSwitchedOffGroups)
{
    RawDevelopValues v;
    v.setColorWheelsValues({ 0.5, 0, 0, 0 });
    v.setHSLCurvePoints({ 2, 0, 0.8, 1, 0.8 });
    v.cmykDebug = 2;
    v.wheelsEnabled = false;
    v.hslEnabled = false;
    // A null source is allowed; the groups are neutral in the captured copy although their stored
    // values are not.
    FQAdjustValues c = v.captureValues(nullptr);
    EXPECT_TRUE(FQColorWheelsAreNeutral(c.wheels));
    EXPECT_FALSE(c.hslOn);
    EXPECT_FALSE(c.hslImage);
    EXPECT_EQ(c.cmykDebug, 0);
    // The debug view reaches the capture only when asked for; the default call above gave 0 for
    // the same setting.
    c = v.captureValues(nullptr, { /*withDebug=*/true, true });
    EXPECT_EQ(c.cmykDebug, 2);
}

TEST(RawDevelopValuesTest, WhiteBalanceMarkerAtNeutralIsTheCentre)
{
    RawDevelopValues v;
    const auto uv = v.cameraWBMarkerUV();
    EXPECT_NEAR(uv[0], 0, 1e-6);
    EXPECT_NEAR(uv[1], 0, 1e-6);
    v.setAdjust(1, 50); // warmer: red up, blue down
    const auto warm = v.cameraWBMarkerUV();
    // The marker's first coordinate falls and its second rises for a warmer setting, so a swapped
    // pair or a flipped sign would show here.
    EXPECT_LT(warm[0], 0);
    EXPECT_GT(warm[1], 0);
}

} // namespace
} // namespace fq
