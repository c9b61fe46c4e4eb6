// Undo and redo of sidecar edits made in the browser: named steps, the implicit "Change" step,
// restoring earlier contents (and absence), and the depth.
#include "commands/BrowserUndo.h"

#include "platform/paths/AppPaths.h"
#include "support/MainQueuePump.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPRatingService.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace fq {
namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class BrowserUndoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        AppPaths::setRootForTesting(root.path() + QStringLiteral("/app"));
        QDir().mkpath(root.path() + QStringLiteral("/photos"));
        image = root.path() + QStringLiteral("/photos/IMG_1.CR2");
        QFile raw(image);
        ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
        sidecar = root.path() + QStringLiteral("/photos/IMG_1.xmp");
        undo().install();
    }
    void TearDown() override
    {
        SidecarUndoHook::setTransactionFactory({});
        SidecarUndoHook::setFallbackRecorder({});
        AppPaths::setRootForTesting(test::testHomePath());
    }
    static BrowserUndo &undo() { return BrowserUndo::shared(); }
    void waitForSteps(qsizetype count)
    {
        EXPECT_TRUE(test::pumpMainQueueUntil([&] { return undo().undoSteps().size() == count; }));
    }

    QTemporaryDir root;
    QString image;
    QString sidecar;
    XMPRatingService service;
};

TEST_F(BrowserUndoTest, NamedStepRestoresTheEarlierSidecarAndRedoesIt)
{
    ASSERT_TRUE(service.setRating(2, image));
    waitForSteps(1); // the implicit step of the first write
    const QByteArray afterFirst = readAll(sidecar);

    SidecarUndoHook::withNamedTransaction(
        QStringLiteral("Set Rating"), [&] { ASSERT_TRUE(service.setRating(5, image)); });
    waitForSteps(2);
    EXPECT_EQ(undo().undoActionName(), QStringLiteral("Set Rating"));
    const QByteArray afterSecond = readAll(sidecar);

    ASSERT_TRUE(undo().undo());
    EXPECT_EQ(readAll(sidecar), afterFirst);
    EXPECT_EQ(service.rating(image), 2) << "the memo was dropped";
    EXPECT_EQ(undo().redoActionName(), QStringLiteral("Set Rating"));
    ASSERT_TRUE(undo().redo());
    EXPECT_EQ(readAll(sidecar), afterSecond);
    EXPECT_EQ(service.rating(image), 5);

    // Undoing the first step removes the sidecar that did not exist before it.
    ASSERT_TRUE(undo().undo());
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_EQ(service.rating(image), 0);
    EXPECT_FALSE(undo().canUndo());
    EXPECT_FALSE(undo().undo());
}

TEST_F(BrowserUndoTest, WritesOutsideTransactionsBeforeTheNextTurnFormOneChange)
{
    const QString other = root.path() + QStringLiteral("/photos/IMG_2.CR2");
    QFile(other).open(QIODevice::WriteOnly);
    ASSERT_TRUE(service.setRating(1, image));
    ASSERT_TRUE(service.setColorLabel(QStringLiteral("Red"), image));
    ASSERT_TRUE(service.setRating(3, other));
    waitForSteps(1);
    const BrowserUndo::Step &step = undo().undoSteps().last();
    EXPECT_EQ(step.actionName, QStringLiteral("Change"));
    EXPECT_EQ(step.files.size(), 4) << "each image's xmp and acr, once";
    ASSERT_TRUE(undo().undo());
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/photos/IMG_2.xmp")));
}

TEST_F(BrowserUndoTest, HistoryKeepsTwentyFiveSteps)
{
    for (int index = 0; index < BrowserUndo::depth + 3; ++index) {
        SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Rating"),
            [&] { ASSERT_TRUE(service.setRating(index % 6, image)); });
    }
    waitForSteps(BrowserUndo::depth);
    EXPECT_EQ(QDir(undo().snapshotFolder()).entryList(QDir::Files).size(), 2 * BrowserUndo::depth)
        << "snapshots of dropped steps are deleted";
}

} // namespace
} // namespace fq
