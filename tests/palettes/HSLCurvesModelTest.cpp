// The HSL-curves model: point edits in every mode, the selection, loading, monotone sampling with
// the hue wrap, and the gestures seen by an owner.
#include "palettes/ZUNOHSLCurvesVM.h"

#include <gtest/gtest.h>

#include <string>

namespace fq {
namespace {

// Drives the HSL-curves model directly and checks its points, selection, samples and calls to its
// owner. The recorder stands in for the owner: it turns each callback into a letter, so the order
// and number of calls can be compared as one string, and it keeps the latest live list. With an
// owner bound, the first edit begins a gesture, further edits send live values, and closing it
// commits. The callbacks capture the recorder's address, so it must stay in place while the model
// may call it. Most tests rely on a new model starting in hueVsHue with six empty curves.
struct HSLRecorder {
    std::string events; // b begin, l live, c commit
    std::vector<float> lastLive;

    void bind(ZUNOHSLCurvesVM &model)
    {
        model.bind([this] { events += 'b'; },
            [this](const std::vector<float> &v) {
                events += 'l';
                lastLive = v;
            },
            [this] { events += 'c'; });
    }
};

TEST(HSLCurveModes, TableAndRawValues)
{
    // Raw values run from 0 to 5; a number on either side gives no mode instead of the nearest
    // one.
    EXPECT_FALSE(hslCurveModeFromRaw(-1));
    EXPECT_FALSE(hslCurveModeFromRaw(6));
    EXPECT_EQ(hslCurveModeFromRaw(4), ZUNOHSLCurveMode::satVsSat);
    const auto &lumVsSat = hslCurveModeInfo(ZUNOHSLCurveMode::lumVsSat);
    EXPECT_EQ(lumVsSat.shortLabel, QStringLiteral("L·S"));
    EXPECT_EQ(lumVsSat.histogramChannel, 2);
    EXPECT_FALSE(lumVsSat.hasHueInput);
    EXPECT_EQ(hslCurveModeInfo(ZUNOHSLCurveMode::hueVsHue).outputLabel, QStringLiteral("Hue Rotate"));
    EXPECT_TRUE(hslCurveModeInfo(ZUNOHSLCurveMode::hueVsLum).hasHueInput);
}

TEST(HSLCurvesModel, ANewModelIsNeutral)
{
    ZUNOHSLCurvesVM model;
    EXPECT_EQ(model.flatValues(), std::vector<float>(6, 0.0f));
    // An output of 0.5 is neutral, and an empty curve gives it exactly, hence the comparison
    // without a tolerance.
    for (ZUNOHSLCurveMode mode : allHSLCurveModes()) {
        for (double sample : model.curveSamples(mode))
            ASSERT_EQ(sample, 0.5);
    }
    EXPECT_EQ(model.histogramsBefore()[1].size(), 256u);
    EXPECT_EQ(model.target().kind, ZUNOHSLCurvesVM::Target::Kind::none);
}

TEST(HSLCurvesModel, PointEditsInEveryModeStayInTheirCurve)
{
    for (ZUNOHSLCurveMode mode : allHSLCurveModes()) {
        SCOPED_TRACE(int(mode));
        ZUNOHSLCurvesVM model;
        model.setMode(mode);
        // addPoint clamps both coordinates to 0 … 1 and returns the new point's index, so (-0.2,
        // 1.4) is stored as (0, 1) at index 0.
        EXPECT_EQ(model.addPoint(-0.2, 1.4), 0);
        EXPECT_EQ(model.currentCurve()[0], (ZUNOHSLCurvePoint { 0, 1 }));
        EXPECT_EQ(model.addPoint(0.5, 0.5), 1);
        EXPECT_EQ(model.addPoint(0.2, 0.3), 2) << "points keep the order they were added in";
        EXPECT_FALSE(model.selected()) << "adding does not select";
        model.movePoint(1, 0.6, -3);
        EXPECT_EQ(model.currentCurve()[1], (ZUNOHSLCurvePoint { 0.6, 0 }));
        // Three points have indices 0 to 2, so moving 3 and deleting -1 must leave the curve as it
        // is.
        model.movePoint(3, 0.1, 0.1);
        model.deletePoint(-1);
        EXPECT_EQ(model.currentCurve().size(), 3u);
        model.deletePoint(0);
        EXPECT_EQ(model.currentCurve().size(), 2u);
        // The flat list holds the curves in the order of the modes' raw values, so curve k belongs
        // to mode k.
        const std::vector<float> flat = model.flatValues();
        for (int k = 0; k < 6; ++k) {
            // The other five curves stayed empty.
            const FQHSLCurves curves = hslCurvesFromFlatValues(flat);
            EXPECT_EQ(curves[std::size_t(k)].size(), k == int(mode) ? 2u : 0u);
        }
    }
}

TEST(HSLCurvesModel, SelectionFollowsDeletesAndModeChanges)
{
    ZUNOHSLCurvesVM model;
    for (double x : { 0.1, 0.3, 0.5, 0.7 })
        model.addPoint(x, 0.5);
    // The selection is an index, so it has to shift when an earlier point goes. Deleting 1 turns 3
    // into 2, still the point at 0.7; deleting 2 then removes the selected point itself and clears
    // the selection.
    model.setSelected(3);
    model.deletePoint(1);
    EXPECT_EQ(model.selected(), 2);
    EXPECT_DOUBLE_EQ(model.selectedPoint()->x, 0.7);
    model.deletePoint(2);
    EXPECT_FALSE(model.selected());
    model.setSelected(1);
    model.setMode(ZUNOHSLCurveMode::hueVsHue);
    EXPECT_EQ(model.selected(), 1) << "the same mode keeps it";
    model.setMode(ZUNOHSLCurveMode::satVsLum);
    EXPECT_FALSE(model.selected());
    // The satVsLum curve is empty, so index 5 refers to no point and selectedPoint must come back
    // empty.
    model.setSelected(5);
    EXPECT_FALSE(model.selectedPoint()) << "out of range";
}

TEST(HSLCurvesModel, SamplingIsMonotoneFlatAtTheEndsAndWrapsHue)
{
    ZUNOHSLCurvesVM model;
    // Each mode has its own curve, so switching to one not used before starts the next case
    // without points.
    model.setMode(ZUNOHSLCurveMode::lumVsSat);
    model.addPoint(0.3, 0.8);
    for (double s : model.curveSamples(ZUNOHSLCurveMode::lumVsSat))
        ASSERT_NEAR(s, 0.8, 1e-6);
    model.setMode(ZUNOHSLCurveMode::hueVsSat);
    model.addPoint(0.3, 0.8);
    for (double s : model.curveSamples(ZUNOHSLCurveMode::hueVsSat))
        ASSERT_NEAR(s, 0.8, 1e-6) << "its copies at -0.7 and 1.3 make a flat line";

    // Across hue 0 = 1 the curve passes between the last and the first point.
    model.setMode(ZUNOHSLCurveMode::hueVsHue);
    // The copy of the last point sits at -0.05 with 0.8, and the first is at 0.05 with 0.6. Hue 0
    // is halfway between them, which gives 0.7, and hue 1 is the same spot one turn later.
    model.addPoint(0.05, 0.6);
    model.addPoint(0.95, 0.8);
    const auto hue = model.curveSamples(ZUNOHSLCurveMode::hueVsHue);
    EXPECT_NEAR(hue.front(), 0.7, 1e-4);
    EXPECT_NEAR(hue.back(), 0.7, 1e-4);
    // The same two points without the wrap: saturation has real ends, so the samples hold 0.6
    // before the first point and 0.8 after the last.
    model.setMode(ZUNOHSLCurveMode::satVsSat);
    model.addPoint(0.05, 0.6);
    model.addPoint(0.95, 0.8);
    const auto sat = model.curveSamples(ZUNOHSLCurveMode::satVsSat);
    EXPECT_NEAR(sat.front(), 0.6, 1e-6);
    EXPECT_NEAR(sat.back(), 0.8, 1e-6);

    // Monotone points: monotone samples without overshoot, never outside 0 … 1.
    model.setMode(ZUNOHSLCurveMode::satVsLum);
    // The jump from 0.05 to 0.9 within 0.05 of x sits between two gentle stretches, where an
    // ordinary smooth cubic tends to overshoot.
    for (auto [x, y] : { std::pair { 0.1, 0.0 }, { 0.2, 0.05 }, { 0.25, 0.9 }, { 0.6, 0.95 }, { 0.9, 1.0 } })
        model.addPoint(x, y);
    const auto samples = model.curveSamples(ZUNOHSLCurveMode::satVsLum);
    for (std::size_t j = 1; j < samples.size(); ++j)
        ASSERT_GE(samples[j], samples[j - 1] - 1e-9) << j;
    EXPECT_GE(samples.front(), 0.0);
    EXPECT_LE(samples.back(), 1.0);
}

TEST(HSLCurvesModel, PointsCloserThanAHalfOfA256thAreThinnedForSamplesOnly)
{
    ZUNOHSLCurvesVM model;
    model.setMode(ZUNOHSLCurveMode::lumVsSat);
    model.addPoint(0.5, 0.2);
    // The gap is exactly 1/512, a value doubles hold without rounding, so the limit itself already
    // counts as too close. If both points were used, the samples would end at 0.9 instead of 0.2.
    model.addPoint(0.5 + 1.0 / 512, 0.9);
    const auto samples = model.curveSamples(ZUNOHSLCurveMode::lumVsSat);
    EXPECT_NEAR(samples.back(), 0.2, 1e-6) << "the later point is ignored";
    EXPECT_EQ(model.currentCurve().size(), 2u);
    EXPECT_EQ(hslCurvesFromFlatValues(model.flatValues())[3].size(), 2u);
}

TEST(HSLCurvesModel, LoadingReplacesCurvesOutsideGestures)
{
    ZUNOHSLCurvesVM model;
    model.addPoint(0.2, 0.4);
    model.addPoint(0.6, 0.7);
    model.setSelected(1);
    // Points are doubles and the list holds floats, so 0.4 comes back slightly different. Loading
    // the model's own list must still count as no change, or the selection would be lost.
    model.load(model.flatValues());
    EXPECT_EQ(model.selected(), 1) << "its own flat form changes nothing";

    HSLRecorder owner;
    owner.bind(model);
    model.addPoint(0.8, 0.8);
    ASSERT_TRUE(model.gestureOpen());
    model.load({ 0, 0, 0, 0, 0, 0 });
    EXPECT_EQ(model.currentCurve().size(), 3u) << "an open gesture is never overwritten";
    model.closeGesture();
    // The list stops after the first curve; the other five read as empty. The selection goes
    // because the points it referred to were replaced.
    model.load({ 1, 0.5f, 0.5f });
    EXPECT_EQ(model.currentCurve().size(), 1u);
    EXPECT_FALSE(model.selected());
}

TEST(HSLCurvesModel, GesturesAsTheOwnerSeesThem)
{
    ZUNOHSLCurvesVM model;
    model.addPoint(0.5, 0.5);
    EXPECT_FALSE(model.gestureOpen()) << "no owner: the curve changes, nothing else";

    HSLRecorder owner;
    owner.bind(model);
    EXPECT_EQ(model.target().kind, ZUNOHSLCurvesVM::Target::Kind::pixel);
    // Three moves share one gesture: one begin, three live calls, and a commit when it is closed.
    model.movePoint(0, 0.5, 0.6);
    model.movePoint(0, 0.5, 0.7);
    model.movePoint(0, 0.5, 0.8);
    model.closeGesture();
    EXPECT_EQ(owner.events, "blllc");
    EXPECT_EQ(owner.lastLive, model.flatValues());

    owner.events.clear();
    // A reset is a complete gesture of its own and needs no closeGesture, unlike addPoint and
    // movePoint.
    model.resetCurrentCurve();
    EXPECT_EQ(owner.events, "blc");
    owner.events.clear();
    model.deletePoint(5);
    EXPECT_EQ(owner.events, "") << "an index outside the curve calls nothing";

    // This leaves a gesture open with its begin and live sent to the first owner. Binding another
    // owner must finish it there, since the second never saw it begin.
    model.addPoint(0.1, 0.1);
    HSLRecorder second;
    second.bind(model);
    EXPECT_EQ(owner.events, "blc") << "the old owner gets its commit once, before the new callbacks";
    EXPECT_EQ(second.events, "");
    model.bind(nullptr, nullptr, nullptr);
    EXPECT_EQ(model.target().kind, ZUNOHSLCurvesVM::Target::Kind::none);
}

} // namespace
} // namespace fq
