// Straighten, crop and tools: clamps, handle drags, the 12-point pick, rotation within ±45°, the
// line tool, and undo and redo on a QUndoStack.
#include "EditorTestSupport.h"

#include "editor/RawCropGeometry.h"
#include "editor/RawUndoStack.h"

#include <QtGui/QUndoStack>

#include <gtest/gtest.h>

namespace fq {
namespace {

using test::ViewFixture;

struct ToolsFixture : ViewFixture {
    QUndoStack stack;
    RawUndoStack undo { &stack };
    int notifications = 0;
    QStringList tools;
    ToolsFixture()
    {
        port.undo = &undo;
        makeDecoded();
        view->callbacks.onAdjustmentsChanged = [this] { ++notifications; };
        view->callbacks.onToolChanged = [this](const QString &tool) { tools << tool; };
    }
};

TEST(RawEditToolsTest, CropAndAngleClamp)
{
    ToolsFixture f;
    f.view->setCrop(0.5f, 0.2f, 0.5f, 0.8f);
    EXPECT_EQ(f.view->crop(), RawCrop());
    f.view->setCrop(-0.2f, 0.1f, 1.3f, 0.9f);
    EXPECT_EQ(f.view->crop(), (RawCrop { 0, 0.1f, 1, 0.9f }));
    f.view->setStraightenDeg(60);
    EXPECT_FLOAT_EQ(f.view->straightenDeg(), 45);
    f.view->setStraightenDeg(45.005f);
    f.view->setStraightenDeg(-44.995f + 0.0f);
    EXPECT_FLOAT_EQ(f.view->straightenDeg(), -44.995f);
    const float before = f.view->straightenDeg();
    f.view->setStraightenDeg(before + 0.005f);
    EXPECT_FLOAT_EQ(f.view->straightenDeg(), before);
}

TEST(RawEditToolsTest, ChangesRederiveTheWorkingImagesOnTheDecodeQueue)
{
    ToolsFixture f;
    f.view->setCrop(0, 0, 0.5f, 0.5f);
    EXPECT_EQ(f.view->images().fullRaster->width(), 400); // not yet
    f.q.drain();
    EXPECT_EQ(f.view->images().fullRaster->width(), 200);
    EXPECT_EQ(f.view->images().fullOriginal->width(), 400);
    // A result for an older load is dropped.
    f.view->setCrop(0, 0, 0.25f, 0.25f);
    f.q.decode.runAll();
    f.view->loadURL(QStringLiteral("/photos/b.dng"));
    f.q.main.runAll();
    EXPECT_FALSE(f.view->images().fullRaster);
}

TEST(RawEditToolsTest, HandleDragsKeepTheMinimumAndTheFrame)
{
    const FQRect frame { 0, 0, 100, 100 };
    const RawCrop start { 0.2f, 0.2f, 0.8f, 0.8f };
    RawCrop c = FQCropDragged(start, 0, 95, 95, 20, 20, frame);
    EXPECT_NEAR(c.right - c.left, 0.05f, 1e-6);
    EXPECT_NEAR(c.bottom - c.top, 0.05f, 1e-6);
    c = FQCropDragged(start, kCropMove, 90, 20, 50, 50, frame);
    EXPECT_FLOAT_EQ(c.right, 1);
    EXPECT_NEAR(c.right - c.left, 0.6f, 1e-6);
    EXPECT_FLOAT_EQ(c.top, 0);
    // The right edge dragged past the left one pushes it, keeping 0.05 between them.
    c = FQCropDragged(start, 3, -50, 0, 0, 0, frame);
    EXPECT_FLOAT_EQ(c.left, 0);
    EXPECT_NEAR(c.right, 0.05f, 1e-6);

    const FQRect rect { 100, 100, 300, 200 };
    EXPECT_EQ(FQCropHandleAtPoint(89, 89, rect), 0); // 11 points outside the corner
    EXPECT_EQ(FQCropHandleAtPoint(87, 100, rect), kCropRotate);
    EXPECT_EQ(FQCropHandleAtPoint(200, 150, rect), kCropMove);
    EXPECT_EQ(FQCropHandleAtPoint(200, 95, rect), 1);
    EXPECT_EQ(FQCropHandleAtPoint(310, 150, rect), 3);
}

TEST(RawEditToolsTest, CommitUndoAndRedoOnTheUndoStack)
{
    ToolsFixture f;
    f.view->enterCropMode();
    EXPECT_TRUE(f.view->cropOverlayReady());
    const FQRawLayout layout = f.view->currentLayout();
    const FQRect rect = f.view->cropRectInView(layout);
    // Drag the top-left handle to the middle, then commit with Return.
    f.press(rect.left, rect.top);
    f.drag(rect.centerX(), rect.centerY());
    f.release(rect.centerX(), rect.centerY());
    EXPECT_TRUE(f.key(rawkey::Return));
    EXPECT_FALSE(f.view->cropMode());
    EXPECT_NEAR(f.view->crop().left, 0.5f, 0.01f);
    EXPECT_EQ(f.stack.count(), 1);
    EXPECT_EQ(f.stack.undoText(), QStringLiteral("Crop"));
    const int notified = f.notifications;
    f.stack.undo();
    EXPECT_EQ(f.view->crop(), RawCrop());
    EXPECT_EQ(f.notifications, notified + 1);
    f.stack.redo();
    EXPECT_NEAR(f.view->crop().left, 0.5f, 0.01f);
    // After a commit by key the active tool is zoom (entering crop cleared the pan tool).
    EXPECT_EQ(f.view->activeToolID(), QStringLiteral("zoom"));
}

// Cropping again shows the whole picture under the highlight mask of its own, never the cropped
// picture's mask stretched over it (which left a dark ghost of every bright patch).
TEST(RawEditToolsTest, CropModeLaysTheUncroppedPicturesOwnMaskOverIt)
{
    ToolsFixture f;
    f.view->setCrop(0, 0, 0.5f, 1);
    f.q.drain();
    const FQImage cropMask = f.view->images().highlightMask;
    ASSERT_TRUE(cropMask);
    EXPECT_EQ(f.view->highlightMaskFor(f.view->shownPreviewImage()), cropMask);

    f.view->enterCropMode();
    f.q.drain();
    const FQImage shown = f.view->shownPreviewImage();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown, f.view->images().displayUncropped);
    const FQImage mask = f.view->highlightMaskFor(shown);
    ASSERT_TRUE(mask);
    EXPECT_NE(mask, cropMask);
    EXPECT_NEAR(double(mask->width()) / mask->height(), double(shown->width()) / shown->height(), 0.02);
    EXPECT_NEAR(double(cropMask->width()) / cropMask->height(), 200.0 / 300.0, 0.02);
    EXPECT_EQ(f.view->highlightMaskFor(f.view->images().displayImage), cropMask);

    f.view->cancelCropMode();
    EXPECT_FALSE(f.view->images().uncroppedHighlightMask);
    EXPECT_EQ(f.view->highlightMaskFor(f.view->shownPreviewImage()), cropMask);
}

// The reach of each handle is what the palettes keep clear of, and only while cropping.
TEST(RawEditToolsTest, TheHandlesReachesFollowTheCropWhileCropping)
{
    ToolsFixture f;
    EXPECT_TRUE(f.view->cropHandleReaches().empty());
    f.view->enterCropMode();
    const FQRect rect = f.view->cropRectInView(f.view->currentLayout());
    const std::vector<FQRect> reaches = f.view->cropHandleReaches();
    ASSERT_EQ(reaches.size(), 8u);
    for (int handle = 0; handle < 8; ++handle) {
        const FQRect &reach = reaches[std::size_t(handle)];
        EXPECT_FLOAT_EQ(reach.width(), 2 * kCropHandleReach);
        EXPECT_EQ(FQCropHandleAtPoint(reach.centerX(), reach.centerY(), rect), handle);
    }
    EXPECT_FLOAT_EQ(reaches[0].centerX(), rect.left);
    EXPECT_FLOAT_EQ(reaches[4].centerY(), rect.bottom);
    f.view->cancelCropMode();
    EXPECT_TRUE(f.view->cropHandleReaches().empty());
}

TEST(RawEditToolsTest, RotationByDraggingOutsideStopsAt45)
{
    ToolsFixture f;
    f.view->setStraightenDeg(40);
    f.q.drain();
    f.view->enterCropMode();
    const FQRawLayout layout = f.view->currentLayout();
    const FQRect rect = f.view->cropRectInView(layout);
    const double cx = rect.centerX(), cy = rect.centerY();
    const double above = rect.top - 100;
    // Press above the rectangle, then swing a quarter turn clockwise (y down).
    f.press(cx, above);
    ASSERT_EQ(f.view->cropHandle(), kCropRotate);
    f.drag(cx + 300, cy);
    EXPECT_FLOAT_EQ(f.view->cropRotationTotalDeg(), 45);
    f.release(cx + 300, cy);
    EXPECT_FLOAT_EQ(f.view->straightenDeg(), 45);
    EXPECT_TRUE(f.view->cropRotationHeld());
    EXPECT_EQ(f.stack.undoText(), QStringLiteral("Straighten"));
    f.q.drain();
    EXPECT_FALSE(f.view->cropRotationHeld());
    // A rotation back to where it started changes nothing and registers nothing.
    const int steps = f.stack.count();
    f.press(cx, above);
    f.drag(cx + 20, above);
    f.drag(cx, above);
    f.release(cx, above);
    EXPECT_EQ(f.stack.count(), steps);
    // Cancelling crop mode keeps the applied angle.
    f.key(rawkey::Escape);
    EXPECT_FLOAT_EQ(f.view->straightenDeg(), 45);
}

TEST(RawEditToolsTest, LineToolLevelsOrStandsUpright)
{
    struct Case {
        const char *name;
        double dx, dy;
        float expected;
    } cases[] = { { "30 degrees", 100 * std::cos(M_PI / 6), 100 * std::sin(M_PI / 6), -30 },
        { "60 degrees", 100 * std::cos(M_PI / 3), 100 * std::sin(M_PI / 3), 30 },
        { "too short", 5, 2, 0 } };
    for (const Case &c : cases) {
        ToolsFixture f;
        f.view->armTool(QStringLiteral("straighten"));
        f.press(300, 300);
        f.drag(300 + c.dx, 300 + c.dy);
        if (c.expected != 0) {
            EXPECT_TRUE(f.view->status().startsWith(QStringLiteral("Straighten "))) << c.name;
        }
        f.release(300 + c.dx, 300 + c.dy);
        EXPECT_NEAR(f.view->straightenDeg(), c.expected, 0.01) << c.name;
        EXPECT_FALSE(f.view->straightenMode()) << c.name;
        // The tools palette hears that the line ended the straighten tool.
        ASSERT_FALSE(f.tools.isEmpty()) << c.name;
        EXPECT_EQ(f.tools.last(), f.view->activeToolID()) << c.name;
        EXPECT_EQ(f.stack.count(), c.expected != 0 ? 1 : 0) << c.name;
    }
}

TEST(RawEditToolsTest, ToolsArmAndReportOnce)
{
    ToolsFixture f;
    f.tools.clear();
    EXPECT_EQ(f.view->activeToolID(), QStringLiteral("pan"));
    f.view->armTool(QStringLiteral("crop"));
    f.view->armTool(QStringLiteral("crop"));
    f.view->armTool(QStringLiteral("straighten"));
    f.view->armTool(QStringLiteral("whatever"));
    f.view->disarmTools();
    // Leaving crop mode for straighten reports the zoom tool on the way (the pan tool is off).
    const QStringList expected { QStringLiteral("crop"), QStringLiteral("zoom"),
        QStringLiteral("straighten"), QStringLiteral("zoom"), QStringLiteral("pan") };
    EXPECT_EQ(f.tools, expected);
    // Selecting crop again keeps the crop being edited.
    f.view->armTool(QStringLiteral("crop"));
    f.view->updateCropDrag(0, 0, f.view->currentLayout());
    const RawCrop edited = f.view->editedCrop();
    f.view->armTool(QStringLiteral("crop"));
    EXPECT_EQ(f.view->editedCrop(), edited);
}

TEST(RawEditToolsTest, AppliedCropWithoutUncroppedPreviewScrubsInstead)
{
    ToolsFixture f;
    f.view->setCrop(0.1f, 0.1f, 0.9f, 0.9f);
    f.q.drain();
    f.view->enterCropMode();
    EXPECT_FALSE(f.view->cropOverlayReady());
    f.press(300, 300);
    EXPECT_EQ(f.view->cropHandle(), -1);
    EXPECT_TRUE(f.view->camera().scrubActive);
    f.release(300, 300);
    f.q.drain(); // the uncropped preview arrives
    EXPECT_TRUE(f.view->cropOverlayReady());
    EXPECT_EQ(f.view->shownPreviewImage(), f.view->images().displayUncropped);
}

} // namespace
} // namespace fq
