// The view's side of exporting: refused while nothing is decoded or a save runs, the snapshot it
// hands over, the destinations of the three modes, and loads refused while saving.
#include "EditorTestSupport.h"

#include "support/MainQueuePump.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(RawEditExportTest, RefusedBeforeAnythingIsShown)
{
    test::ViewFixture f;
    // The queue is not drained after make(), so no image has been delivered and the save has to be
    // refused.
    f.make();
    f.view->saveDevelopedInMode(0);
    EXPECT_EQ(f.view->status(), QStringLiteral("Still decoding…"));
    EXPECT_FALSE(f.view->isSaving());
}

TEST(RawEditExportTest, DestinationsAndOneSaveAtATime)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("IMG_0042.CR3"));
    test::ViewFixture f;
    f.sources->full = test::FakeSources::raster(40, 30, 0.3f);
    f.make(image);
    // Draining delivers the decoded raster; without it the save would be refused as in the test
    // above.
    f.q.drain();
    // An empty file is enough to occupy the first name. The temporary QFile closes at the end of
    // the statement, and the next free name becomes "IMG_0042_dev 2.tif".
    QFile(dir.filePath(QStringLiteral("IMG_0042_dev.tif"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(f.view->developedTIFFURL(), dir.filePath(QStringLiteral("IMG_0042_dev 2.tif")));
    // Command-S saves the sRGB TIFF.
    EXPECT_TRUE(f.key(rawkey::S, rawmod::Command));
    EXPECT_TRUE(f.view->isSaving());
    // Progress starts at 0 while a save runs and goes back to −1 once none does, as checked after
    // the wait below.
    EXPECT_FLOAT_EQ(f.view->saveProgress(), 0);
    EXPECT_EQ(f.view->lastExportDestination(), dir.filePath(QStringLiteral("IMG_0042_dev 2.tif")));
    EXPECT_TRUE(FQStatusLineText(f.view->refreshEditState()).startsWith(QStringLiteral("Saving… 0%")));
    // While it runs: another save is ignored, a load only says so.
    f.view->saveDevelopedInMode(2);
    EXPECT_EQ(f.view->lastExportDestination(), dir.filePath(QStringLiteral("IMG_0042_dev 2.tif")));
    f.view->loadURL(dir.filePath(QStringLiteral("other.dng")));
    EXPECT_EQ(f.view->status(), QStringLiteral("Saving…"));
    EXPECT_EQ(f.view->url(), image);
    ASSERT_TRUE(test::pumpMainQueueUntil([&f] { return !f.view->isSaving(); }));
    EXPECT_FLOAT_EQ(f.view->saveProgress(), -1);
    EXPECT_EQ(f.view->status(), QStringLiteral("Saved: IMG_0042_dev 2.tif"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("IMG_0042_dev 2.tif"))));
    // HDR goes to its own series.
    f.view->saveDevelopedInMode(2);
    EXPECT_EQ(f.view->lastExportDestination(), dir.filePath(QStringLiteral("IMG_0042_dev_hdr.heic")));
    ASSERT_TRUE(test::pumpMainQueueUntil([&f] { return !f.view->isSaving(); }));
    EXPECT_EQ(f.view->status(), QStringLiteral("Saved HDR: IMG_0042_dev_hdr.heic"));
}

TEST(RawEditExportTest, SnapshotCarriesTheDevelopState)
{
    test::ViewFixture f;
    f.sources->full = test::FakeSources::raster(40, 30, 0.3f);
    f.make();
    f.q.drain();
    // Only the first adjustment is given; it must come back as element 0 of the snapshot's
    // adjustments.
    f.view->setAdjustmentValues({ 1.25 });
    f.view->setStraightenDeg(3);
    f.view->setCrop(0.1f, 0.2f, 0.9f, 0.8f);
    f.view->setOFXPluginIdentifier(QStringLiteral("com.test.fx"), QStringLiteral("Fx"));
    f.view->setOFXParams({ { QStringLiteral("k"), 1 } });
    FQDevelopSnapshot s = f.view->developSnapshot();
    EXPECT_EQ(s.path, QStringLiteral("/photos/a.dng"));
    EXPECT_FLOAT_EQ(s.adjust.adjust[0], 1.25f);
    EXPECT_FLOAT_EQ(s.straightenDeg, 3);
    EXPECT_FLOAT_EQ(s.cropL, 0.1f);
    EXPECT_EQ(s.ofxIdentifier, QStringLiteral("com.test.fx"));
    EXPECT_TRUE(s.ofxParams);
    EXPECT_TRUE(s.effect);
    EXPECT_TRUE(s.ofxRender);
    EXPECT_TRUE(s.profileICC.isEmpty());
    // Switching the plug-in off removes its identifier and parameters from a new snapshot, so an
    // export made from it does not ask for the plug-in. The snapshot is taken again because the
    // earlier one is a separate value.
    f.view->setOFXEnabled(false);
    s = f.view->developSnapshot();
    EXPECT_FALSE(s.ofxIdentifier);
    EXPECT_FALSE(s.ofxParams);
}

TEST(RawEditExportTest, DevelopedPixelsDeliverOnTheMainQueue)
{
    test::ViewFixture f;
    f.sources->full = test::FakeSources::raster(40, 30, 0.3f);
    f.make();
    f.q.drain();
    // The crop keeps the left half at full height: 40 × 0.5 = 20 pixels wide and 30 high. With
    // four bytes a pixel and no row padding that makes 80 bytes a row.
    f.view->setCrop(0, 0, 0.5f, 1);
    f.q.drain();
    std::optional<FQDevelopedPixels> pixels;
    f.view->developedPixelsRGBA8([&pixels](const FQDevelopedPixels &p) { pixels = p; });
    // The callback must not run inside the call itself; it comes later through the main queue.
    // Until then pixels has to stay in scope, since the callback writes to it by reference.
    EXPECT_FALSE(pixels);
    ASSERT_TRUE(test::pumpMainQueueUntil([&pixels] { return pixels.has_value(); }));
    EXPECT_EQ(pixels->width, 20);
    EXPECT_EQ(pixels->height, 30);
    EXPECT_EQ(pixels->bytesPerRow, 80);
    // Byte 3 is the alpha of the first pixel. The cast is needed because char may be signed, and
    // 255 would then read as −1.
    EXPECT_EQ(uint8_t(pixels->data[3]), 255);
    f.view->developedPixels(false, nullptr); // nothing to call back: nothing happens
}

} // namespace
} // namespace fq
