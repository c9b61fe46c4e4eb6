// Staged loading on manual queues: stage order, which quick preview wins, generations, the
// status table and the Denoise re-decode.
#include "EditorTestSupport.h"

#include "develop/core/Geometry.h"
#include "editor/RawEditLog.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

using test::FakeSources;
using test::ViewFixture;

// These tests run the view's decode and main queues by hand, so each one decides when a stage runs
// and when its result reaches the view. Fake sources stand in for the decoders: they return what
// the test put there and note each call in order. A stage works on the decode queue and posts its
// result to the main queue, and the view's images and status change when that second task runs.
// Running one queue without the other therefore creates the late and crossed arrivals that the
// checks are about.
TEST(RawDecodeStagesTest, StagesRunInOrderAndEndOnTheFullRaster)
{
    ViewFixture f;
    f.sources->renderPath = QStringLiteral("/cache/a.heic");
    f.sources->render = test::uniformImage(40, 30, 0.5f, 0.5f, 0.5f);
    f.sources->preview = { test::uniformImage(40, 30, 0.2f, 0.2f, 0.2f), true };
    f.sources->half = FakeSources::raster(20, 15, 0.3f, QStringLiteral("Cam X · ISO 200"));
    f.sources->full = FakeSources::raster(40, 30, 0.3f, QStringLiteral("Cam X · ISO 200"));
    f.make();
    EXPECT_EQ(f.view->status(), QStringLiteral("Opening…"));

    // The cached render lands first and is kept over the embedded JPEG.
    f.q.decode.runOne();
    f.q.main.runAll();
    EXPECT_TRUE(f.view->images().cachedPlaceholder);
    EXPECT_EQ(f.view->images().embedded, f.sources->render);
    EXPECT_EQ(f.view->images().imageWidth, 40);
    // The second stage does have an embedded preview to offer, yet the cached render must stay in
    // place after its hand-over.
    f.q.decode.runOne();
    f.q.main.runAll();
    EXPECT_EQ(f.view->images().embedded, f.sources->render);

    f.q.drain();
    // The embedded stage is still called although the cached render has won. imageIO is absent
    // because the bridge delivered the full raster.
    const std::vector<QString> expected = { QStringLiteral("resolver"), QStringLiteral("render"),
        QStringLiteral("embedded"), QStringLiteral("bridgeHalf"), QStringLiteral("bridgeFull") };
    EXPECT_EQ(f.sources->calls, expected);
    const RawWorkingImages &w = f.view->images();
    EXPECT_TRUE(w.haveFullRes);
    EXPECT_TRUE(w.fullRaster);
    EXPECT_EQ(w.fullRaster, w.fullOriginal); // no straighten, no crop: one copy
    // Once the full raster is in, the quick preview and its placeholder mark are both gone.
    EXPECT_FALSE(w.embedded);
    EXPECT_FALSE(w.cachedPlaceholder);
    EXPECT_EQ(w.cameraLine, QStringLiteral("Cam X · ISO 200"));
    EXPECT_EQ(f.view->status(), QString());
}

TEST(RawDecodeStagesTest, EmbeddedPreviewShowsWithoutACachedRender)
{
    ViewFixture f;
    f.sources->preview = { test::uniformImage(40, 30, 0.2f, 0.2f, 0.2f), true };
    f.make();
    f.q.decode.runOne(); // cached render: none
    f.q.decode.runOne(); // embedded
    f.q.main.runAll();
    EXPECT_EQ(f.view->images().embedded, f.sources->preview.image);
    EXPECT_TRUE(f.view->images().embeddedLinear);
    // The scope has something to measure from the preview on: no raw stage has run at this point.
    EXPECT_TRUE(f.view->images().scopeSource);
}

TEST(RawDecodeStagesTest, StatusTable)
{
    // Each row says which decoders deliver and which text must remain at the end. An empty text
    // means a full-size picture was reached.
    struct Case {
        const char *name;
        bool half, full, imageIO;
        const char *finalStatus;
    } cases[] = {
        { "everything decodes", true, true, false, "" },
        { "only the image decoders", false, false, true, "" },
        { "half only", true, false, false, "Full-res not available" },
        { "nothing", false, false, false, "Unsupported format" },
    };
    for (const Case &c : cases) {
        ViewFixture f;
        if (c.half)
            f.sources->half = FakeSources::raster(10, 8, 0.3f);
        if (c.full)
            f.sources->full = FakeSources::raster(20, 16, 0.3f);
        if (c.imageIO)
            f.sources->imageIO = FakeSources::raster(20, 16, 0.3f);
        // Every row has an embedded preview, so the last row shows that a preview alone still ends
        // as "Unsupported format".
        f.sources->preview = { test::uniformImage(8, 8, 0.2f, 0.2f, 0.2f), true };
        f.make();
        std::vector<QString> seen;
        // Run stage by stage, noting every status the main thread applies.
        while (f.q.decode.runOne() || f.q.main.runOne()) {
            // The main queue gets a turn only when the decode queue has nothing to run, so the
            // status is read after each single hand-over. Only changes are noted.
            if (seen.empty() || seen.back() != f.view->status())
                seen.push_back(f.view->status());
        }
        EXPECT_EQ(f.view->status(), QString::fromUtf8(c.finalStatus)) << c.name;
        // Both progress texts must turn up in every row, even where neither raw decoder delivers
        // anything.
        EXPECT_NE(std::find(seen.begin(), seen.end(), QStringLiteral("Developing preview…")),
            seen.end())
            << c.name;
        EXPECT_NE(std::find(seen.begin(), seen.end(), QStringLiteral("Developing full-res…")),
            seen.end())
            << c.name;
    }
}

TEST(RawDecodeStagesTest, AStaleGenerationIsDroppedWhateverTheTiming)
{
    ViewFixture f;
    f.sources->preview = { test::uniformImage(8, 8, 0.9f, 0.9f, 0.9f), true };
    f.sources->half = FakeSources::raster(10, 8, 0.9f, QStringLiteral("Old"));
    f.sources->full = FakeSources::raster(20, 16, 0.9f, QStringLiteral("Old"));
    f.make(QStringLiteral("/photos/old.dng"));
    // The old load's stages run on the decode queue, but none of their hand-overs has run yet.
    f.q.decode.runAll();
    // Without waiting hand-overs the checks below would pass with nothing to drop.
    ASSERT_FALSE(f.q.main.tasks.empty());
    // With the sources emptied, any image or camera line seen from here on can only come from the
    // old load.
    f.sources->preview = {};
    f.sources->half = std::nullopt;
    f.sources->full = std::nullopt;
    f.view->loadURL(QStringLiteral("/photos/new.dng"));
    f.q.main.runAll(); // the old hand-overs arrive late
    EXPECT_FALSE(f.view->images().embedded);
    EXPECT_FALSE(f.view->images().displayImage);
    EXPECT_TRUE(f.view->images().cameraLine.isEmpty());
    // Only the main queue has run since the new load, so its own stages have not started and its
    // first status must still stand. An old hand-over that got through would have replaced it.
    EXPECT_EQ(f.view->status(), QStringLiteral("Opening…"));

    // And a decode-queue stage of the old load that starts after the new load does nothing.
    ViewFixture g;
    g.sources->full = FakeSources::raster(20, 16, 0.9f, QStringLiteral("Old"));
    g.make(QStringLiteral("/photos/old.dng"));
    g.view->loadURL(QStringLiteral("/photos/new.dng"));
    g.sources->full = std::nullopt;
    g.q.drain();
    EXPECT_FALSE(g.view->images().displayImage);
    EXPECT_EQ(g.view->status(), QStringLiteral("Unsupported format"));
}

TEST(RawDecodeStagesTest, LoadingTheSameImageOrWhileSavingDoesNothing)
{
    ViewFixture f;
    f.make(QStringLiteral("/photos/a.dng"));
    // An unchanged generation afterwards shows that no new load was started.
    const uint64_t generation = f.view->decodeGeneration();
    // The path alone decides whether it is the same image: the differing preview source does not
    // restart the load and is not taken over either.
    f.view->loadURL(QStringLiteral("/photos/a.dng"), QStringLiteral("/cache/other.heic"));
    EXPECT_EQ(f.view->decodeGeneration(), generation);
    EXPECT_FALSE(f.view->previewSourceURL());
    // An empty path is ignored too, and the current image stays loaded.
    f.view->loadURL(QString());
    EXPECT_EQ(f.view->decodeGeneration(), generation);
}

// Cached levels are stored upright, so a preview source is never turned again by the image's
// own orientation (a portrait would come out turned twice).
TEST(RawDecodeStagesTest, PreviewSourceSkipsTheCachedRenderAndIsUpright)
{
    // The provider is global and answers 6, a quarter turn, for any path. It has to be removed
    // again below, or later tests would see turned images.
    FQSetOrientationProvider([](const char *) { return 6; });
    ViewFixture f;
    f.sources->renderPath = QStringLiteral("/cache/a.heic");
    f.sources->render = test::uniformImage(8, 8, 0.5f, 0.5f, 0.5f);
    f.sources->imageIO = FakeSources::raster(30, 20, 0.4f);
    f.make(QStringLiteral("/offline/a.dng"), QStringLiteral("/cache/neutral.heic"));
    f.q.drain();
    // A cached render is on offer, so zero lookups show that the stage was skipped and not that it
    // found nothing.
    EXPECT_EQ(std::count(f.sources->calls.begin(), f.sources->calls.end(),
                  QStringLiteral("resolver")),
        0);
    FQSetOrientationProvider(nullptr);
    EXPECT_EQ(f.view->xmpOrientation(), 1);
    // The raster is 30 by 20. Had the quarter turn been applied, the width would be 20.
    EXPECT_EQ(f.view->images().imageWidth, 30);
    EXPECT_EQ(f.view->images().fullRaster->width(), 30);
    EXPECT_EQ(f.view->status(), QString());
}

// Whether a picture is already shown is decided on the main thread when the stages start: a
// Denoise re-decode queues no quick-preview stage at all, so no stage reads the view's state
// from the decode queue.
TEST(RawDecodeStagesTest, DisplayImageIsDecidedOnTheMainThread)
{
    ViewFixture f;
    f.sources->renderPath = QStringLiteral("/cache/a.heic");
    f.sources->render = test::uniformImage(8, 8, 0.5f, 0.5f, 0.5f);
    f.sources->full = FakeSources::raster(20, 16, 0.3f);
    f.make();
    f.q.drain();
    // Forgets the calls of the first load, so the counts below cover the re-decode alone.
    f.sources->calls.clear();
    f.view->setDenoise(true);
    EXPECT_EQ(f.q.decode.tasks.size(), 1u); // the raw stage only
    f.q.drain();
    EXPECT_EQ(std::count(f.sources->calls.begin(), f.sources->calls.end(), QStringLiteral("resolver")), 0);
    EXPECT_EQ(std::count(f.sources->calls.begin(), f.sources->calls.end(), QStringLiteral("embedded")), 0);
}

TEST(RawDecodeStagesTest, DenoiseRedecodeKeepsTheShownImage)
{
    ViewFixture f;
    f.sources->half = FakeSources::raster(10, 8, 0.3f);
    f.sources->full = FakeSources::raster(20, 16, 0.3f);
    // The filter rasters are separate images from the bridge ones, so the shown image must change
    // once they arrive.
    f.sources->filterHalf = FakeSources::raster(10, 8, 0.6f);
    f.sources->filterFull = FakeSources::raster(20, 16, 0.6f);
    f.make();
    f.q.drain();
    const FQImage shown = f.view->images().displayImage;
    ASSERT_TRUE(shown);
    f.sources->calls.clear();

    f.view->setDenoise(true);
    EXPECT_EQ(f.view->status(), QStringLiteral("Developing preview…"));
    // The full-size mark drops as soon as Denoise is switched, although the old picture is still
    // displayed.
    EXPECT_FALSE(f.view->images().haveFullRes);
    // Until LibRaw's half-size result arrives the old raster stays on screen.
    f.q.decode.runOne();
    // Only the decode queue has moved; the result is still waiting for its main-queue hand-over.
    EXPECT_EQ(f.view->images().displayImage, shown);
    f.q.drain();
    // With Denoise on, the filter pair replaces the bridge pair. No preview stage and no bridge
    // call may appear here.
    const std::vector<QString> expected
        = { QStringLiteral("filterHalf"), QStringLiteral("filterFull") };
    EXPECT_EQ(f.sources->calls, expected);
    EXPECT_NE(f.view->images().displayImage, shown);
    EXPECT_TRUE(f.view->images().haveFullRes);
}

TEST(RawDecodeStagesTest, DenoiseFallsBackToTheBridgeWithALogLine)
{
    ViewFixture f;
    // Only the bridge rasters are set, so the filter decodes have nothing to give and the bridge
    // must supply the picture.
    f.sources->half = FakeSources::raster(10, 8, 0.3f);
    f.sources->full = FakeSources::raster(20, 16, 0.3f);
    f.make();
    f.q.drain();
    QStringList lines;
    // The sink is global and holds a reference to the local list, so it is removed before the
    // checks and before the list goes out of scope.
    setRawEditLogSinkForTesting([&](const QString &line) { lines << line; });
    f.view->setDenoise(true);
    f.q.drain();
    setRawEditLogSinkForTesting({});
    // One line for the whole re-decode, not one per stage.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[FQRawEditView] denoise: /photos/a.dng")));
    EXPECT_TRUE(f.view->images().haveFullRes);
}

TEST(RawDecodeStagesTest, LateHalfSizeAfterFullIsIgnored)
{
    ViewFixture f;
    f.sources->half = FakeSources::raster(10, 8, 0.3f);
    f.sources->full = FakeSources::raster(20, 16, 0.3f);
    f.make();
    f.q.decode.runAll(); // every stage posted: half before full
    // Reversing fewer than two tasks would change nothing, and the test would prove nothing.
    ASSERT_GE(f.q.main.tasks.size(), 2u);
    // Deliver the main-queue tasks in reverse order.
    std::reverse(f.q.main.tasks.begin(), f.q.main.tasks.end());
    f.q.main.runAll();
    // The half raster is 10 wide and the full one 20. If the late half were accepted, this would
    // read 10.
    EXPECT_EQ(f.view->images().displayImage->width(), 20);
}

TEST(RawDecodeStagesTest, LibRawVariantUsesItsOwnStagesAndTexts)
{
    ViewFixture f;
    f.sources->preview = { test::uniformImage(8, 8, 0.2f, 0.2f, 0.2f), true };
    f.make(QStringLiteral("/photos/a.dng"), std::nullopt, RawDecodeEngine::LibRaw);
    f.q.drain();
    // This engine looks up no cached render and never calls the bridge. It goes from its filter
    // pair to imageIO as the last resort, and nothing delivers here.
    const std::vector<QString> expected = { QStringLiteral("embedded"),
        QStringLiteral("filterHalf"), QStringLiteral("filterFull"), QStringLiteral("imageIO") };
    EXPECT_EQ(f.sources->calls, expected);
    EXPECT_EQ(f.view->status(), QStringLiteral("LibRaw engine: RAW not supported"));
    // The curve starts with three points for this engine.
    EXPECT_EQ(f.view->values().toneCurvePointCount(), 3);
}

TEST(RawDecodeStagesTest, OrientationSwapsTheReportedSize)
{
    FQSetOrientationProvider([](const char *) { return 6; });
    ViewFixture f;
    f.sources->full = FakeSources::raster(40, 20, 0.3f);
    f.make();
    f.q.drain();
    FQSetOrientationProvider(nullptr);
    // Orientation 6 is a quarter turn, so the 40 by 20 raster is reported as 20 by 40, and the
    // raster itself is turned as well.
    EXPECT_EQ(f.view->images().imageWidth, 20);
    EXPECT_EQ(f.view->images().imageHeight, 40);
    EXPECT_EQ(f.view->images().fullRaster->width(), 20);
}

} // namespace
} // namespace fq
