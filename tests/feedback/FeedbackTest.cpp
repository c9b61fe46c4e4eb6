// The outbox's count and build type, and the palette's remembered visibility.
#include "feedback/ZUNOFeedbackQueue.h"
#include "feedbackwindows/ZUNOFeedbackPaletteController.h"
#include "platform/defaults/Defaults.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace fq;

TEST(ZUNOFeedbackQueue, CountsOutboxFilesOnItsQueueAndPublishesOnTheMainQueue)
{
    QTemporaryDir folder;
    // The files stay empty, so the count cannot depend on what is in them.
    for (const char *name : { "a.json", "b.json" }) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ZUNOFeedbackQueue queue(folder.path());
    // No count can be -1, so this value tells "nothing published yet" apart from a published zero.
    int published = -1;
    QObject::connect(
        &queue, &ZUNOFeedbackQueue::pendingCountChanged, [&](int count) { published = count; });
    queue.refreshPendingCount();
    // The count arrives through the main queue, which this test is itself occupying, so the queue
    // has to be pumped before the slot can run.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return published != -1; }));
    EXPECT_EQ(published, 2);
    EXPECT_EQ(queue.pendingCount(), 2);
    // An empty synchronous block waits its turn on the io queue, so work queued earlier is done
    // before the queue object and its folder go away.
    queue.io().sync([] {});
}

TEST(ZUNOFeedbackQueue, BuildTypeIsOneOfThree)
{
    const QString type = detectBuildType();
    EXPECT_TRUE(type == "beta" || type == "dev" || type == "release") << type.toStdString();
    EXPECT_EQ(detectBuildType(), type);
}

TEST(ZUNOFeedbackPaletteController, ToggleRemembersVisibility)
{
    // The controller is one shared object whose visibility carries over from test to test, so the
    // stored key is set before anything is checked.
    ZUNOFeedbackPaletteController &palette = ZUNOFeedbackPaletteController::shared();
    Defaults::shared().setValue(ZUNOFeedbackPaletteController::visibleKey, false);
    palette.restoreIfVisible();
    EXPECT_FALSE(palette.isVisible());
    palette.toggle();
    EXPECT_TRUE(palette.isVisible());
    EXPECT_TRUE(Defaults::shared().boolValue(ZUNOFeedbackPaletteController::visibleKey));
    palette.toggle();
    EXPECT_FALSE(palette.isVisible());
    EXPECT_FALSE(Defaults::shared().boolValue(ZUNOFeedbackPaletteController::visibleKey));
    // Writing the key directly, without a toggle, stands for a value left by an earlier run. The
    // palette must open from it alone.
    Defaults::shared().setValue(ZUNOFeedbackPaletteController::visibleKey, true);
    palette.restoreIfVisible();
    EXPECT_TRUE(palette.isVisible());
    // This hides the palette again, because the next test expects its first toggle to open it.
    palette.toggle();
}

TEST(ZUNOFeedbackPaletteController, ClosedByItsTitleBarItStaysClosedNextTime)
{
    ZUNOFeedbackPaletteController &palette = ZUNOFeedbackPaletteController::shared();
    Defaults::shared().setValue(ZUNOFeedbackPaletteController::visibleKey, false);
    palette.toggle();
    ASSERT_TRUE(palette.isVisible());
    // What the window manager's close button does.
    palette.palette()->close();
    EXPECT_FALSE(palette.isVisible());
    // Closing without toggle() must also store false, or restoreIfVisible() would bring the
    // palette back.
    EXPECT_FALSE(Defaults::shared().boolValue(ZUNOFeedbackPaletteController::visibleKey));
}

} // namespace
