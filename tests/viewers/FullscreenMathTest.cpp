// The full-screen renderer's maths (fit, zoom range, pan clamp, anchored zoom, scrub), the
// loading tiers with the replaceable clock, and the camera caption line.
#include "viewers/FullscreenCameraPill.h"
#include "viewers/FullscreenLoader.h"
#include "viewers/FullscreenRenderer.h"

#include "platform/dispatch/Clock.h"
#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <QtCore/QMutex>

#include <cmath>

namespace fq {
namespace {

// The tests look only at the dimensions, so one flat fill is enough. It also leaves no pixel of
// the new image uninitialised.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::gray);
    return image;
}

// The fit is the smaller of the two side ratios, and it enlarges as well as shrinks. A 512 × 512
// texture in 1600 × 900 is limited by the height, 900 / 512, and becomes 900 × 900.
TEST(FullscreenRendererTest, FitsTheShownTextureIntoTheView)
{
    FullscreenRenderer renderer;
    EXPECT_FALSE(renderer.displayedSize({ 1600, 900 })) << "no texture yet";
    renderer.setTexture(picture(512, 512));
    EXPECT_EQ(*renderer.displayedSize({ 1600, 900 }), QSizeF(900, 900));
    renderer.setTexture(picture(2048, 512));
    // Here the width limits: 1600 / 2048 is 0.78125, which turns the height of 512 into 400.
    EXPECT_EQ(*renderer.displayedSize({ 1600, 900 }), QSizeF(1600, 400));
    // A larger level of the same picture covers the same area.
    renderer.setTexture(picture(1024, 256));
    EXPECT_EQ(*renderer.displayedSize({ 1600, 900 }), QSizeF(1600, 400));
    // The hover preview decides the fit while it is shown.
    renderer.setHoverOverride(picture(300, 300));
    EXPECT_EQ(*renderer.displayedSize({ 1600, 900 }), QSizeF(900, 900));
    renderer.setHoverOverride(std::nullopt);
    EXPECT_EQ(*renderer.displayedSize({ 1600, 900 }), QSizeF(1600, 400));

    // Each corner takes four floats: x and y in clip space, then the two texture coordinates.
    // Index 3 is therefore the vertical texture coordinate of the first corner, and index 11 that
    // of the third.
    const std::array<float, 16> quad = renderer.quadVertices({ 1600, 900 });
    EXPECT_FLOAT_EQ(quad[0], -1.0f);
    // The picture is 400 high in a view of 900 and centred, so its lower edge lies at -400/900 in
    // clip space, while the full width reaches -1.
    EXPECT_FLOAT_EQ(quad[1], -400.0f / 900.0f);
    EXPECT_FLOAT_EQ(quad[3], 1.0f) << "the bottom-left corner shows the image's last row";
    EXPECT_FLOAT_EQ(quad[11], 0.0f) << "the top-left corner shows its first row";
}

TEST(FullscreenRendererTest, ZoomStaysWithinItsRangeAndKeepsTheAnchoredPoint)
{
    const QSizeF view(1000, 800);
    FullscreenRenderer renderer;
    renderer.setTexture(picture(1000, 750));
    struct Case {
        double start;
        double factor;
        bool changed;
        double expected;
    };
    const double nan = std::nan("");
    // The result tells whether the zoom moved, not whether the factor was valid: at 16 a doubling
    // is cut back to 16 and reports false, while 10 × 2 = 20 is cut to 16 and reports true. Zero,
    // negative and non-finite factors are refused outright, so infinity leaves 1 in place and does
    // not jump to the upper limit.
    const Case cases[] = {
        { 16, 2, false, 16 }, { 0.5, 0.5, false, 0.5 }, { 10, 2, true, 16 }, { 1, 0, false, 1 },
        { 1, -2, false, 1 }, { 1, nan, false, 1 }, { 1, INFINITY, false, 1 }, { 1, 3, true, 3 },
    };
    for (const Case &each : cases) {
        renderer.zoom = each.start;
        // Zooming can also move the pan, so both are reset to keep one case from feeding the next.
        renderer.pan = {};
        EXPECT_EQ(renderer.zoomBy(each.factor, { 500, 400 }, view), each.changed) << each.start << " x " << each.factor;
        EXPECT_DOUBLE_EQ(renderer.zoom, each.expected);
    }

    renderer.zoom = 1;
    renderer.pan = {};
    ASSERT_TRUE(renderer.zoomBy(2, { 500, 400 }, view));
    EXPECT_EQ(renderer.pan, QPointF(0, 0)) << "about the centre";
    renderer.zoom = 1;
    renderer.pan = {};
    // The anchor is 100 right of the view's centre. Doubling would push the image point there out
    // to 200, so the pan has to take back 100.
    ASSERT_TRUE(renderer.zoomBy(2, { 600, 400 }, view));
    EXPECT_EQ(renderer.pan, QPointF(-100, 0)) << "the point under the anchor stays under it";
}

// Each axis has its own limit: half the view plus half the image, less a quarter of the shorter of
// the two. The image fits at 1000 × 750, so x stops at 500 + 500 - 250 = 750 and y at 400 + 375 -
// 187.5 = 587.5.
TEST(FullscreenRendererTest, PanKeepsAQuarterOfTheSmallerSideInView)
{
    const QSizeF view(1000, 800);
    FullscreenRenderer renderer;
    renderer.setTexture(picture(1000, 750));
    renderer.panBy(10000, 0, view);
    EXPECT_DOUBLE_EQ(renderer.pan.x(), 750);
    renderer.panBy(0, -10000, view);
    EXPECT_DOUBLE_EQ(renderer.pan.y(), -587.5);
    // A zero pan changes nothing, not even a pan outside the limits.
    renderer.pan = { 5000, 5000 };
    renderer.panBy(0, 0, view);
    EXPECT_EQ(renderer.pan, QPointF(5000, 5000));
    // The axes are repaired separately: the NaN becomes 0 while the valid 10 beside it survives.
    renderer.pan = { std::nan(""), 10 };
    renderer.clampPan(view);
    EXPECT_EQ(renderer.pan, QPointF(0, 10));
}

TEST(FullscreenRendererTest, ScrubFollowsTheHorizontalDistanceFromItsStart)
{
    const QSizeF view(1000, 800);
    FullscreenRenderer renderer;
    renderer.setTexture(picture(1000, 800));
    // One start serves the whole table, because each distance is measured from that start and not
    // from the previous step. The order of the cases therefore does not add up.
    renderer.beginScrub({ 500, 400 }, view);
    const struct {
        double dx;
        double zoom;
    } cases[] = { { 100, std::exp(1.0) }, { -100, 0.5 }, { 500, 16 }, { 0, 1 }, { std::nan(""), 1 } };
    for (const auto &each : cases) {
        renderer.scrubZoom(each.dx, view);
        EXPECT_NEAR(renderer.zoom, each.zoom, 1e-9) << each.dx;
    }
    // The image point under the scrub's start stays there.
    renderer.beginScrub({ 700, 400 }, view);
    renderer.scrubZoom(100, view);
    // The start lies 200 right of the centre. At zoom e that point would be about 543.7 away, so
    // the pan is 200 - 543.7, roughly -343.7, well inside the pan limits.
    EXPECT_NEAR(renderer.pan.x(), 700 - 200 * std::exp(1.0) - 500, 1e-6);
}

TEST(FullscreenRendererTest, HostZoomScaleIsClamped)
{
    EXPECT_EQ(FullscreenRenderer::clampedZoom(20), 16);
    EXPECT_EQ(FullscreenRenderer::clampedZoom(0.2), 0.5);
    // Zero and NaN are no usable scale and fall back to 1, whereas a small positive value such as
    // 0.2 is raised to the minimum of 0.5.
    EXPECT_EQ(FullscreenRenderer::clampedZoom(0), 1);
    EXPECT_EQ(FullscreenRenderer::clampedZoom(std::nan("")), 1);
}

TEST(FullscreenRendererTest, RotateNeedsAnImage)
{
    FullscreenRenderer renderer;
    QList<int> steps;
    renderer.setRotator([&](const QString &, int step) { steps << step; });
    // Without a current image URL the rotator is not called at all, so the list later holds only
    // the second step.
    renderer.rotate(1);
    EXPECT_TRUE(steps.isEmpty());
    renderer.currentImageURL = QStringLiteral("/a.jpg");
    renderer.rotate(-1);
    EXPECT_EQ(steps, QList<int> { -1 });
}

// A level source whose answers the test scripts.
class ScriptedSource : public FullscreenLevelSource
{
public:
    // The URL and size are ignored: whatever is asked for, the test's one image, or nothing, is
    // the answer.
    std::optional<QImage> preloaded(const QString &, int) override { return inMemory; }
    void setPriorityImage(const std::optional<QString> &) override { }
    bool shouldBypassCache(const QString &) override { return bypass; }
    bool isLevelValid(const QString &, int pixels) override { return valid.contains(pixels); }
    // The completion runs before this call returns, so the loader must cope with an answer that
    // arrives synchronously. The valid set is not consulted here, only the failing one, which is
    // why 512 can be served without being listed as valid.
    void requestLevel(const QString &url, int pixels, std::function<void(std::optional<QImage>)> completion) override
    {
        requests << QStringLiteral("%1@%2").arg(url).arg(pixels);
        if (failing.contains(pixels))
            completion(std::nullopt);
        else
            completion(picture(pixels, pixels / 2));
    }
    void generateLevels(const QString &, const QList<int> &pixels, std::function<void()> completion) override
    {
        batches << pixels;
        // The levels have to count as valid before the completion runs, since the loader may check
        // them again from inside it.
        valid.unite(QSet<int>(pixels.begin(), pixels.end()));
        completion();
    }
    void applyRotation(const QString &, int, std::function<void(std::optional<int>, QString)>) override { }
    // The placeholder is square while the requested levels are half as high as wide, so a recorded
    // size tells which of them was shown.
    QImage placeholder(const QString &, int pixels) override
    {
        return unreadable ? picture(pixels, pixels) : QImage();
    }

    std::optional<QImage> inMemory;
    // True means that a placeholder can be supplied; false makes the source return a null image.
    bool unreadable = true;
    bool bypass = false;
    QSet<int> valid;
    QSet<int> failing;
    QStringList requests;
    QList<QList<int>> batches;
};

class FullscreenLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loader = std::make_unique<FullscreenLoader>(
            source,
            [this](const QImage &image, const QString &label) {
                shown << label;
                shownSizes << image.size();
            },
            [this](const QString &status) { shown << status; });
    }
    // Lets the 0.05 s pauses pass on the manual clock and runs what they queued.
    void settle()
    {
        for (int round = 0; round < 8; ++round) {
            test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(5));
            clock.advance(std::chrono::milliseconds(FullscreenLoader::tierPauseMs));
        }
        test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(5));
    }

    // Declared ahead of the loader, so it exists before SetUp builds the loader and is destroyed
    // after it.
    ManualClock clock;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::unique_ptr<FullscreenLoader> loader;
    QStringList shown;
    QList<QSize> shownSizes;
};

TEST_F(FullscreenLoaderTest, MemoryFirstThenEachCachedLevelAfterItsPause)
{
    source->inMemory = picture(512, 256);
    source->valid = { 1024, 2048 };
    loader->loadImage(QStringLiteral("/a.jpg"));
    test::pumpMainQueueUntil([&] { return shown.size() == 2; });
    EXPECT_EQ(shown, (QStringList { "Loading...", "512px (RAM)" }));
    // Real time passes here while the manual clock stands still, which shows that the pause does
    // not depend on the wall clock.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(shown.size(), 2) << "the next tier waits for the clock";
    settle();
    EXPECT_EQ(shown, (QStringList { "Loading...", "512px (RAM)", "1024px (DISK)", "2048px (DISK)" }));
}

TEST_F(FullscreenLoaderTest, MissingLevelsAreMadeInOneBatch)
{
    loader->loadImage(QStringLiteral("/a.jpg"));
    settle();
    EXPECT_EQ(source->batches, (QList<QList<int>> { { 1024, 2048 } }));
    // The smallest level is requested without any batch. Only the two larger ones are missing, and
    // they are requested after the batch has made them valid.
    EXPECT_EQ(source->requests, (QStringList { "/a.jpg@512", "/a.jpg@1024", "/a.jpg@2048" }));
    EXPECT_EQ(shown.last(), QStringLiteral("2048px (DISK)"));

    // Served from the file: never a batch.
    source->batches.clear();
    source->valid.clear();
    source->bypass = true;
    loader->loadImage(QStringLiteral("/b.jpg"));
    settle();
    EXPECT_TRUE(source->batches.isEmpty());
}

TEST_F(FullscreenLoaderTest, AFailedLevelLeavesThePreviousOneAndAnOldChainStops)
{
    source->valid = { 1024, 2048 };
    source->failing = { 2048 };
    loader->loadImage(QStringLiteral("/a.jpg"));
    settle();
    EXPECT_EQ(shown.last(), QStringLiteral("1024px (DISK)"));

    shown.clear();
    source->failing.clear();
    loader->loadImage(QStringLiteral("/a.jpg"));
    // Stops the first chain in the pause after its 512 tier, with 1024 and 2048 still to come.
    // Loading the second picture at that point must cancel those two.
    test::pumpMainQueueUntil([&] { return shown.contains(QStringLiteral("512px (DISK)")); });
    loader->loadImage(QStringLiteral("/b.jpg"));
    settle();
    // The list still holds requests from the earlier loads, so the check starts at the second
    // picture's first request.
    for (const QString &request : std::as_const(source->requests).mid(source->requests.indexOf("/b.jpg@512")))
        EXPECT_TRUE(request.startsWith(QStringLiteral("/b.jpg"))) << request.toStdString();
}

TEST(FullscreenCameraPillTest, CaptionLine)
{
    // Fills only the fields a case names, so the others keep their defaults and count as absent.
    auto metadata = [](auto fill) {
        ImageEXIFMetadata data;
        fill(data);
        return std::optional(data);
    };
    struct Case {
        std::optional<ImageEXIFMetadata> input;
        QString expected;
    };
    // The make is dropped when the model already carries the brand, whatever its case, and a make
    // without a model yields nothing. Zero numbers count as absent, whole numbers lose their
    // decimals (35.0 gives 35, 35.5 stays), and surrounding blanks are trimmed. The shutter text
    // is passed on as it stands.
    const Case cases[] = {
        { std::nullopt, QString() },
        { metadata([](auto &m) { m.cameraMake = "ACME CORPORATION"; m.cameraModel = "Acme Z7"; }), "Acme Z7" },
        { metadata([](auto &m) { m.cameraMake = "ACME"; m.cameraModel = " Z7\t"; }), "ACME Z7" },
        { metadata([](auto &m) { m.cameraMake = "ACME"; }), QString() },
        { metadata([](auto &m) { m.focalLength = 35.0; m.aperture = 2.8; }), "35 mm · f/2.8" },
        { metadata([](auto &m) { m.focalLength = 35.5; m.aperture = 8.0; }), "35.5 mm · f/8" },
        { metadata([](auto &m) { m.focalLength = 0.0; m.aperture = 0.0; m.iso = 0; }), QString() },
        { metadata([](auto &m) { m.shutterSpeed = "1/2"; }), "1/2" },
        { metadata([](auto &m) {
              m.cameraMake = "Fenquill";
              m.cameraModel = "F1";
              m.lens = " 50mm F1.8 ";
              m.focalLength = 50.0;
              m.aperture = 1.8;
              m.shutterSpeed = "2s";
              m.iso = 200;
          }),
            "Fenquill F1 · 50mm F1.8 · 50 mm · f/1.8 · 2s · ISO 200" },
    };
    for (const Case &each : cases)
        EXPECT_EQ(FullscreenCameraPill::captionLine(each.input), each.expected);
}

// A file no tier can be had of (text named .jpg, an empty file) ends on its placeholder, not on
// "Loading...".
TEST_F(FullscreenLoaderTest, AnImageWithoutAnyLevelShowsItsPlaceholder)
{
    source->failing = { 512, 1024, 2048 };
    source->bypass = true;
    loader->loadImage(QStringLiteral("/notes.jpg"));
    settle();
    EXPECT_EQ(shown, (QStringList { "Loading...", FullscreenLoader::unreadableLabel }));
    // The square size shows that the image came from the placeholder: a served 512 level would be
    // 512 × 256.
    EXPECT_EQ(shownSizes, QList<QSize> { QSize(512, 512) });

    shown.clear();
    source->unreadable = false;
    loader->loadImage(QStringLiteral("/other.jpg"));
    settle();
    EXPECT_EQ(shown, (QStringList { "Loading...", FullscreenLoader::unreadableLabel })) << "no placeholder to show";

    // A later tier that fails leaves the earlier one: no placeholder.
    shown.clear();
    // The 512 tier now succeeds, so something is already on screen when the larger tiers fail.
    source->failing = { 1024, 2048 };
    loader->loadImage(QStringLiteral("/third.jpg"));
    settle();
    EXPECT_EQ(shown, (QStringList { "Loading...", "512px (DISK)" }));
}

} // namespace
} // namespace fq
