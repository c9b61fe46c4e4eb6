// The full-resolution develop of exports: bands that meet without a seam, the modes' encodings,
// the profile conversion, the plug-in step with its bottom-up rows, progress and the failures.
#include "editor/ExportColor.h"
#include "editor/FQDevelopToRGBA16.h"

#include "ExportTestSupport.h"
#include "support/IccTestProfiles.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/PQEncoding.h"

#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <vector>

namespace {

using namespace fq;
using fq::test::neutralAdjust;
using fq::test::positionRaster;

// Develops small generated images with FQDevelopToRGBA16 and compares the 16-bit result with
// values worked out another way: one pass over the whole image, a LittleCMS transform, or the PQ
// encoder applied to linear output. develop() runs one export from an Options value and gathers
// its status, pixels and progress, where an empty status means success. FakePlugin takes the place
// of a real plug-in and keeps the frame it was handed. The expected values repeat the export's own
// rounding and alpha rules, since most comparisons are exact.
struct Developed {
    QString status;
    std::vector<uint16_t> pixels;
    std::vector<double> progress;
};

// The defaults describe a neutral TIFF export without profile or plug-in, so a test sets only what
// it is about.
struct Options {
    FQAdjustValues adjust = neutralAdjust();
    bool preserveHighlights = false;
    QByteArray icc;
    FQExportMode mode = FQExportMode::TIFF;
    std::optional<QString> ofxIdentifier;
    std::optional<QVariantMap> ofxParams;
    FQOFXRenderBlock ofxRender;
};

Developed develop(const FQImage &source, const Options &options = {})
{
    Developed run;
    // The export receives a bare pointer with no length, so the buffer must already hold four
    // values for every pixel.
    run.pixels.assign(std::size_t(source->width()) * std::size_t(source->height()) * 4, 0);
    run.status = FQDevelopToRGBA16(source, FQSharedDevelopEffect(), options.adjust,
        options.preserveHighlights, options.icc, options.mode, options.ofxIdentifier,
        options.ofxParams, options.ofxRender, run.pixels.data(),
        [&run](double fraction) { run.progress.push_back(fraction); });
    return run;
}

// The develop in one pass over the whole image, as the other develop paths run it.
std::vector<uint16_t> singlePassHalves(
    const FQImage &source, const FQAdjustValues &adjust, bool preserveHighlights)
{
    DevelopedPixels halves;
    int32_t w = 0, h = 0;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
    // and the caller carries on with whatever halves holds.
    EXPECT_TRUE(FQRenderDevelopRaster(source, adjust, preserveHighlights, halves, w, h));
    return halves;
}

// Clamps to 0–1 and rounds to the nearest step: 0.5 becomes 32767.5, plus 0.5 is 32768. A half
// above 1 ends at 65535.
uint16_t asIs(uint16_t half)
{
    const double v = std::clamp(double(FQHalfToFloat(half)), 0.0, 1.0);
    return uint16_t(std::floor(v * 65535.0 + 0.5));
}

TEST(FQDevelopToRGBA16Test, BandsOfAnOddSizedImageEqualOnePassWithoutASeam)
{
    // 1031 rows: two whole bands and a band of 7; grain makes the develop depend on the position.
    const FQImage source = positionRaster(513, 1031);
    Options options;
    options.adjust.adjust[11] = 40;
    options.adjust.adjust[0] = 0.3f;
    options.preserveHighlights = true;
    const Developed run = develop(source, options);
    ASSERT_EQ(run.status, QString());
    const std::vector<uint16_t> halves
        = singlePassHalves(source, options.adjust, options.preserveHighlights);
    ASSERT_EQ(halves.size(), run.pixels.size());
    // Mismatches are counted instead of checked one by one, so a shifted band gives one failure
    // and not up to 2,115,612 of them (513 × 1031 × 4).
    std::size_t differing = 0;
    for (std::size_t i = 0; i < halves.size(); ++i) {
        // Every fourth value is alpha, which the export must write fully opaque.
        const uint16_t expected = i % 4 == 3 ? 65535 : asIs(halves[i]);
        differing += run.pixels[i] != expected;
    }
    EXPECT_EQ(differing, 0u);
    // Progress comes once per band as finished rows over all rows, scaled to 0.9: about 0.447,
    // 0.894 and 0.9. The doubles are compared exactly, so even a different order of the
    // multiplication and division could break this.
    EXPECT_EQ(run.progress,
        (std::vector<double> { 512.0 / 1031 * 0.9, 1024.0 / 1031 * 0.9, 0.9 }));
}

TEST(FQDevelopToRGBA16Test, TheSRGBModeWithoutAProfileIsTheProfileMode)
{
    const FQImage source = positionRaster(40, 30);
    Options inProfile;
    Options srgb;
    srgb.mode = FQExportMode::TIFFsRGB;
    // Without a profile there is nothing to convert from, so both modes have to give identical
    // pixels.
    const Developed a = develop(source, inProfile);
    const Developed b = develop(source, srgb);
    ASSERT_EQ(a.status, QString());
    ASSERT_EQ(b.status, QString());
    EXPECT_EQ(a.pixels, b.pixels);
    // Mode 0 writes the values as they are, whatever profile it declares.
    Options declared;
    declared.icc = fq::test::wideGamutProfile();
    EXPECT_EQ(develop(source, declared).pixels, a.pixels);
}

TEST(FQDevelopToRGBA16Test, ConvertsFromTheSelectedProfileToSRGB)
{
    const FQImage source = positionRaster(64, 48);
    // The unconverted export is the baseline for both profiles below.
    const Developed plain = develop(source);

    // The sRGB profile itself changes next to nothing.
    Options same;
    same.mode = FQExportMode::TIFFsRGB;
    same.icc = FQSRGBICCData();
    const Developed identity = develop(source, same);
    ASSERT_EQ(identity.status, QString());
    // Going through a profile conversion costs some rounding, so the largest difference may reach
    // 64 of 65535 steps, about 0.1 %.
    int largest = 0;
    for (std::size_t i = 0; i < plain.pixels.size(); ++i)
        largest = std::max(largest, std::abs(int(plain.pixels[i]) - int(identity.pixels[i])));
    EXPECT_LE(largest, 64);

    // A wide-gamut profile: the values are read as Rec. 2020 and converted as LittleCMS does.
    Options wide;
    wide.mode = FQExportMode::TIFFsRGB;
    wide.icc = fq::test::wideGamutProfile();
    const Developed converted = develop(source, wide);
    ASSERT_EQ(converted.status, QString());
    // Shows that the profile really changes these pixels; otherwise the comparison below could
    // also hold for an export that skipped the conversion.
    EXPECT_NE(converted.pixels, plain.pixels);
    // The reference converts the half floats directly. Starting from the 16-bit pixels would add a
    // rounding step and clip values outside 0–1 before the conversion.
    const std::vector<uint16_t> halves = singlePassHalves(source, neutralAdjust(), false);
    cmsHPROFILE from = cmsOpenProfileFromMem(wide.icc.constData(), cmsUInt32Number(wide.icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    // Formats, intent and flags all influence the result, and the comparison is exact, so a change
    // to the export's transform needs the same change here.
    cmsHTRANSFORM transform = cmsCreateTransform(
        from, TYPE_RGBA_HALF_FLT, to, TYPE_RGBA_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    std::vector<uint16_t> expected(halves.size(), 0);
    // LittleCMS counts pixels, not values: 12288 halves are 64 × 48 = 3072 pixels.
    cmsDoTransform(transform, halves.data(), expected.data(), cmsUInt32Number(halves.size() / 4));
    cmsDeleteTransform(transform);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    // This transform does not copy the extra channel, so alpha is still the 0 the vector was
    // filled with and is set to opaque by hand.
    for (std::size_t i = 3; i < expected.size(); i += 4)
        expected[i] = 65535;
    EXPECT_EQ(converted.pixels, expected);
}

TEST(FQDevelopToRGBA16Test, HDREncodesTheLinearOutputAsPQ)
{
    const FQImage source = positionRaster(24, 20);
    Options hdr;
    hdr.mode = FQExportMode::HDR;
    const Developed run = develop(source, hdr);
    ASSERT_EQ(run.status, QString());
    std::vector<uint16_t> halves(24 * 20 * 4);
    // The linear output is the program with its output-linear switch on.
    FQDevelopShaderBuilder builder(FQSharedDevelopEffect());
    builder.setChild("src", { source, Affine() });
    FQSetDevelopMaskChild(builder, nullptr, Affine(), 24, 20);
    FQSetDevelopUniforms(builder, neutralAdjust(), /*outputLinear=*/true, false, false, 1.0f);
    const auto shader = builder.makeShader();
    // Stops the test here, since the next line would dereference a null shader.
    ASSERT_TRUE(shader);
    // Shades rows 0 to 20 in one go; the last argument is the row length in halves, 96 for 24
    // pixels.
    shader->shadeRows(24, 0, 20, halves.data(), 24 * 4);
    std::vector<uint16_t> expected(halves.size());
    FQHDREncodeHalfPixelsToPQ16(halves.data(), halves.size() / 4, expected.data());
    EXPECT_EQ(run.pixels, expected);
}

// A render call that counts its calls, keeps the rows it was given and answers them with the first
// row painted white, in a buffer of its own that takes the handed-over frame's place.
struct FakePlugin {
    int calls = 0;
    std::vector<float> seen;
    QVariantMap params;
    FQOFXRenderBlock block()
    {
        // The closure holds `this`, so the FakePlugin must outlive every render block taken from
        // it.
        return [this](const QString &identifier, std::vector<float> &frame, int32_t width, int32_t height,
                   const QVariantMap &given) -> std::optional<QString> {
            ++calls;
            EXPECT_EQ(identifier, QStringLiteral("com.example.fake"));
            params = given;
            EXPECT_EQ(frame.size(), std::size_t(width) * std::size_t(height) * 4);
            // Copied before the painting, so seen holds the frame exactly as it was handed over.
            seen = frame;
            std::vector<float> output(frame);
            std::fill(output.begin(), output.begin() + std::ptrdiff_t(width) * 4, 1.0f);
            // After the swap the frame owns a different allocation. The export therefore has to
            // read the result through the vector, not through a pointer it took before the call.
            frame.swap(output);
            // No value means success; any string, even an empty one, is reported as a failure.
            return std::nullopt;
        };
    }
};

TEST(FQDevelopToRGBA16Test, ThePluginSeesTheRowsBottomUpAndItsResultIsKept)
{
    const int w = 16, h = 600; // two bands: the plug-in runs once, after the last
    const FQImage source = positionRaster(w, h);
    // The same export without the plug-in gives both the rows it should be handed and the pixels
    // it should leave unchanged.
    const Developed plain = develop(source);
    FakePlugin plugin;
    Options options;
    options.ofxIdentifier = QStringLiteral("com.example.fake");
    options.ofxParams = QVariantMap { { QStringLiteral("amount"), 0.5 } };
    options.ofxRender = plugin.block();
    const Developed run = develop(source, options);
    ASSERT_EQ(run.status, QString());
    EXPECT_EQ(plugin.calls, 1);
    EXPECT_EQ(plugin.params.value(QStringLiteral("amount")).toDouble(), 0.5);
    ASSERT_EQ(plugin.seen.size(), plain.pixels.size());
    // The plug-in's first row is the image's last.
    const std::size_t row = std::size_t(w) * 4;
    // The plug-in gets the finished 16-bit values divided by 65535, alpha included. Comparing the
    // first and last rows in both directions is enough to tell a flipped frame from an unflipped
    // one.
    for (std::size_t i = 0; i < row; ++i) {
        EXPECT_FLOAT_EQ(plugin.seen[i], float(plain.pixels[(h - 1) * row + i]) / 65535.0f);
        EXPECT_FLOAT_EQ(plugin.seen[(h - 1) * row + i], float(plain.pixels[i]) / 65535.0f);
    }
    // What it painted into its first row comes back as the image's last; the rest is unchanged.
    for (std::size_t i = 0; i < row; ++i)
        EXPECT_EQ(run.pixels[(h - 1) * row + i], 65535);
    // The other 599 rows must survive the trip to float and back, and both flips, without losing a
    // single step.
    EXPECT_TRUE(std::equal(plain.pixels.begin(), plain.pixels.end() - std::ptrdiff_t(row),
        run.pixels.begin()));
    // A run with a plug-in reports past the 0.9 at which the bands end.
    EXPECT_EQ(run.progress.back(), 0.97);
}

TEST(FQDevelopToRGBA16Test, HDRNeverRunsThePlugin)
{
    FakePlugin plugin;
    Options options;
    options.mode = FQExportMode::HDR;
    // Identifier and render block are both set, so the mode alone accounts for the plug-in not
    // being called.
    options.ofxIdentifier = QStringLiteral("com.example.fake");
    options.ofxRender = plugin.block();
    EXPECT_EQ(develop(positionRaster(8, 8), options).status, QString());
    EXPECT_EQ(plugin.calls, 0);
}

TEST(FQDevelopToRGBA16Test, FailuresAnswerTheirStatusText)
{
    const FQImage source = positionRaster(8, 8);
    struct Case {
        const char *name;
        // Gives the text the plug-in fails with; left empty, the case runs without a plug-in.
        std::function<std::optional<QString>(const QString &)> render;
        QByteArray icc;
        FQExportMode mode;
        QString status;
    };
    // Plug-in errors are prefixed with "OFX: ", and an empty error text is replaced by "render
    // failed" so the status still reads as a failure. An unreadable profile has its own text.
    const Case cases[] = {
        { "plug-in error", [](const QString &) { return QStringLiteral("bad parameter"); }, {},
            FQExportMode::TIFF, QStringLiteral("OFX: bad parameter") },
        { "plug-in error without text", [](const QString &) { return QString(); }, {},
            FQExportMode::TIFFsRGB, QStringLiteral("OFX: render failed") },
        { "unreadable profile", {}, QByteArray("not a profile"), FQExportMode::TIFFsRGB,
            QStringLiteral("Unreadable profile") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.mode = c.mode;
        options.icc = c.icc;
        if (c.render) {
            options.ofxIdentifier = QStringLiteral("com.example.fake");
            // Adapts the short case function to the full render signature; c is captured by
            // reference and outlives the develop() call.
            options.ofxRender = [&c](const QString &id, std::vector<float> &, int32_t, int32_t,
                                    const QVariantMap &) { return c.render(id); };
        }
        EXPECT_EQ(develop(source, options).status, c.status);
    }
    // Without a render call the process's host answers; it knows no such plug-in.
    Options unknown;
    // Only the prefix is checked below, because the rest of the text comes from the host.
    unknown.ofxIdentifier = QStringLiteral("com.example.missing");
    EXPECT_TRUE(develop(source, unknown).status.startsWith(QStringLiteral("OFX: ")));
    // An unreadable profile only matters where it converts.
    Options declared;
    declared.icc = QByteArray("not a profile");
    EXPECT_EQ(develop(source, declared).status, QString());

    // The remaining calls bypass develop(), which reads the source's size and always passes an
    // effect and a buffer. Each call has a single missing argument, so each status text is tied to
    // one cause.
    std::vector<uint16_t> pixels(8 * 8 * 4);
    const FQAdjustValues adjust = neutralAdjust();
    EXPECT_EQ(FQDevelopToRGBA16(nullptr, FQSharedDevelopEffect(), adjust, false, {},
                  FQExportMode::TIFF, {}, {}, {}, pixels.data(), {}),
        QStringLiteral("Empty image"));
    EXPECT_EQ(FQDevelopToRGBA16(source, FQSharedDevelopEffect(), adjust, false, {},
                  FQExportMode::TIFF, {}, {}, {}, nullptr, {}),
        QStringLiteral("Save failed (no destination)"));
    EXPECT_EQ(FQDevelopToRGBA16(source, nullptr, adjust, false, {}, FQExportMode::TIFF, {}, {},
                  {}, pixels.data(), {}),
        QStringLiteral("Save failed (shader)"));
}

} // namespace
