// Change handling: sidecar-to-image mapping, invalidation with its echo memo and editor deferral,
// rotation to a new variant, re-keying, clearing the cache.
#include "CacheTestSupport.h"

#include "cache/ImageIODecoder.h"
#include "cache/MultiResolutionCache.h"
#include "develop/DevelopHooks.h"
#include "develop/OpenRawEditors.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ForegroundWork.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"
#include "utils/FileMonitor.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <memory>

#include <atomic>

#include <thread>

namespace fq {
namespace {

using Resolution = CacheResolution;

// Blocks until all levels are answered for and returns their files. If the wait runs out the
// result is empty, so a caller that expects four levels fails there and not at some later check.
LevelURLs generateAll(MultiResolutionCache &cache, const QString &image)
{
    // Shared with the answer, which may come after a wait that gave up; four levels have taken
    // over a minute beside other programs' work on every core.
    const auto done = std::make_shared<test::Waiter<LevelURLs>>();
    cache.generateCaches(image, {}, CacheLane::Visible, 0, true, [done](const LevelURLs &urls) { done->set(urls); });
    return done->wait(std::chrono::minutes(5)).value_or(LevelURLs());
}

// Counts "CacheInvalidated" for one image.
class InvalidationCounter
{
public:
    // The handler keeps a pointer to this object and compares the path in each notification, so
    // posts about other images are not counted.
    explicit InvalidationCounter(const QString &image)
    {
        m_token = NotificationCenter::defaultCenter().addObserver(
            notification::CacheInvalidated, nullptr, [this, image](const Notification &n) {
                if (n.userInfo.value(QString(userInfoKey::imageURL)).toString() == image)
                    ++count;
            });
    }
    // The handler must be gone before the counter is, or a later post would write to a destroyed
    // object.
    ~InvalidationCounter() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    std::atomic<int> count { 0 };

private:
    NotificationCenter::ObserverToken m_token;
};

// Waits until an invalidation has run its course, in three stages: the cache's own jobs, then the
// foreground work of other queues, then whatever is left on the main queue. Counts and files read
// before this may still change.
void drain(MultiResolutionCache &cache)
{
    // At most 4000 pauses of 5 ms, so about 20 seconds. Running out of them is not a failure in
    // itself.
    for (int i = 0; i < 4000 && cache.hasPendingWork(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Invalidation hands its work on to other queues and then to the main thread: on a busy
    // machine that takes longer than any fixed pause.
    EXPECT_TRUE(waitForForegroundWork(std::chrono::seconds(30),
        [] { test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(5)); }));
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(100));
}

TEST(SidecarMappingTest, SidecarsFindTheirImages)
{
    test::CacheFolder folder;
    auto &cache = *folder.cache;
    for (const char *name : { "IMG_1.CR2", "IMG_1.jpg", "IMG_2.dng", "IMG_2.jpg", "IMG_3.png", "IMG_3.tif", "IMG_4.jpg" })
        folder.writeBytes(QString::fromLatin1(name), "x");
    // Removes the trailing slash that an empty name leaves, since the mapping takes the folder
    // without one.
    const QString dir = folder.path(QString()).chopped(1);
    // A bare base name could mean either IMG_1 file, and the raw one wins. A sidecar that carries
    // the full name, as in the next check, belongs to exactly that file.
    EXPECT_EQ(cache.imageForSidecar(dir, QStringLiteral("IMG_1")), folder.path(QStringLiteral("IMG_1.CR2")));
    EXPECT_EQ(cache.imageForSidecar(dir, QStringLiteral("IMG_1.jpg")), folder.path(QStringLiteral("IMG_1.jpg")));
    EXPECT_EQ(cache.imageForSidecar(dir, QStringLiteral("IMG_2")), folder.path(QStringLiteral("IMG_2.dng")));
    // Neither candidate is a raw file here, and the png is chosen over the tif.
    EXPECT_EQ(cache.imageForSidecar(dir, QStringLiteral("IMG_3")), folder.path(QStringLiteral("IMG_3.png")));
    EXPECT_FALSE(cache.imageForSidecar(dir, QStringLiteral("IMG_9")));
}

// Each test starts with a 1200 x 800 image whose four levels exist in the neutral state. The
// register of open editors is shared by the whole process, so it is cleared before and after each
// test.
class InvalidationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Jobs must not sleep on a clock the echo test stops.
        MultiResolutionCache::TestSeams seams;
        seams.sourceStillArriving = [](const QString &) { return false; };
        cache.setTestSeams(seams);
        image = folder.writeJpeg(QStringLiteral("inv.jpg"), test::patternImage(1200, 800));
        ASSERT_EQ(generateAll(cache, image).size(), 4);
        RawEditorOpenFiles::resetForTesting();
    }
    void TearDown() override { RawEditorOpenFiles::resetForTesting(); }
    // Counts metadata.json along with the level files, so a folder with four neutral levels has
    // five entries.
    QStringList entries() const
    {
        return QDir(cache.imageFolder(image)).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    test::CacheFolder folder;
    // Refers to the object that folder owns, so folder has to be declared first.
    MultiResolutionCache &cache = *folder.cache;
    QString image;
};

TEST_F(InvalidationTest, DevelopChangeKeepsNeutralFilesSourceChangeRemovesTheFolder)
{
    folder.writeSidecar(QStringLiteral("inv.jpg"), QStringLiteral(" crs:Exposure2012='+1.00'"));
    // The state read before the sidecar existed may still be remembered. Without this the next
    // generation could go on using the neutral state and make no new files.
    XMPSidecarManager::invalidateMemo(image);
    ASSERT_EQ(generateAll(cache, image).size(), 4);
    // The edited state adds five files to the five neutral ones and replaces none of them.
    EXPECT_EQ(entries().size(), 10);
    InvalidationCounter counter(image);
    folder.writeSidecar(QStringLiteral("inv.jpg"), QStringLiteral(" crs:Exposure2012='+2.00'"));
    cache.invalidateCache(image, /*developChange=*/true, false, QStringLiteral("test"));
    drain(cache);
    QStringList kept = entries();
    // The 256 files of a develop state are made again right after the change, so whether they are
    // present depends on timing. They are left out of the comparison.
    kept.removeIf([](const QString &name) { return name.contains(QStringLiteral("_x")) && name.startsWith(QStringLiteral("256")); });
    EXPECT_TRUE(kept.contains(QStringLiteral("metadata.json")));
    EXPECT_TRUE(kept.contains(QStringLiteral("2048.heic")));
    EXPECT_GE(counter.count, 1);
    // The 256 level of the new state was requested again.
    const XMPTransformState now = cache.xmpTransform(image);
    // Polls for up to 600 times 100 ms, one minute, since the level is made in the background and
    // nothing here waits on its completion.
    for (int i = 0; i < 600 && !cache.isCacheValid(image, Resolution::Tiny, now); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(cache.isCacheValid(image, Resolution::Tiny, now));

    // A changed source makes the neutral levels wrong too, so the 2048 file that survived the
    // develop change now has to go.
    cache.invalidateCache(image, /*developChange=*/false, false, QStringLiteral("test"));
    drain(cache);
    const QStringList after = entries();
    EXPECT_FALSE(after.contains(QStringLiteral("2048.heic")));
}

// A listed image's sidecar that another program creates afterwards ("exiftool -o IMG.jpg.xmp")
// is reported when it appears, like a change of one that existed.
TEST_F(InvalidationTest, ASidecarAnotherProgramCreatesLaterIsReported)
{
    QStringList heard;
    FileMonitor::shared().addSubscriber(QStringLiteral("test-new-sidecar"), [&](const QString &url) { heard.append(url); });
    // Monitoring starts while there is no sidecar, so the monitor has to notice a file that
    // appears and not just changes to one it already knows.
    cache.monitorSidecars(image);
    const QString sidecar = folder.writeText(QStringLiteral("inv.jpg.xmp"), test::sidecarText(QStringLiteral(" xmp:Rating='3'")));
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return heard.contains(sidecar); }, std::chrono::seconds(20)));
    // The first handler writes to a local list. Subscribing again under the same name puts an
    // empty handler in its place before that list goes out of scope.
    FileMonitor::shared().addSubscriber(QStringLiteral("test-new-sidecar"), [](const QString &) { });
    FileMonitor::shared().stopMonitoring(image);
}

TEST_F(InvalidationTest, MonitorEchoWithinThreeSecondsIsSkipped)
{
    // Time stands still from here except where the test advances it, so slow generation cannot use
    // up the three seconds.
    ManualClock clock;
    InvalidationCounter counter(image);
    cache.invalidateCache(image, false, false, QStringLiteral("writer"));
    drain(cache);
    const int afterInternal = counter.count;
    // The levels are made again so that there is something to lose: if the echo were not skipped,
    // the large level checked below would be gone.
    generateAll(cache, image);
    clock.advance(std::chrono::seconds(1));
    cache.invalidateCache(image, false, /*fromMonitor=*/true);
    drain(cache);
    EXPECT_EQ(counter.count, afterInternal) << "echo skipped";
    EXPECT_TRUE(QFile::exists(cache.neutralLevelURL(image, Resolution::Large)));
    // One second and two make three since the program's own change. At that point the window is
    // over and a monitor event counts as a real change.
    clock.advance(std::chrono::seconds(2));
    cache.invalidateCache(image, false, /*fromMonitor=*/true);
    drain(cache);
    EXPECT_GT(counter.count, afterInternal);
}

TEST_F(InvalidationTest, OpenEditorDefersDevelopChangesOnly)
{
    RawEditorOpenFiles::open(image);
    InvalidationCounter counter(image);
    folder.writeSidecar(QStringLiteral("inv.jpg"), QStringLiteral(" crs:Exposure2012='+1.00'"));
    // Taken before the call, so the busy time, which is set during it, can safely be compared with
    // this moment plus four seconds.
    const double before = referenceSecondsNow();
    cache.invalidateCache(image, true, false, QStringLiteral("editor"));
    drain(cache);
    EXPECT_EQ(counter.count, 0);
    {
        // Other threads use the gate as well, so its lock is held while the busy time is read.
        const std::lock_guard lock(ThumbnailSchedulerGate::gateLock());
        EXPECT_GE(ThumbnailSchedulerGate::editorBusyUntil(), before + 4.0);
    }
    // The editor is still open, but waiting is meant for develop changes. A source change goes
    // through at once.
    cache.invalidateCache(image, false, false, QStringLiteral("rotation"));
    drain(cache);
    EXPECT_GE(counter.count, 1) << "a source change is processed in full";
}

TEST_F(InvalidationTest, TheOpenImagesDeferredRefreshIsPaidWhenItsEditorCloses)
{
    std::weak_ptr<MultiResolutionCache> weak = folder.cache;
    // The hook is global and can outlive the cache. It holds a weak pointer so that it neither
    // keeps the cache alive nor calls into one that is gone.
    DevelopCacheHooks::invalidateCache.set([weak](const QString &path, const QString &reason) {
        if (const auto self = weak.lock())
            self->invalidateCache(path, /*developChange=*/true, false, reason);
    });
    RawEditorOpenFiles::open(image);
    InvalidationCounter counter(image);
    folder.writeSidecar(QStringLiteral("inv.jpg"), QStringLiteral(" crs:Exposure2012='+1.00'"));
    cache.invalidateCache(image, true, false, QStringLiteral("editor"));
    drain(cache);
    EXPECT_EQ(counter.count, 0);
    // Deferring must not delete anything: the neutral levels stay usable while the editor is open.
    EXPECT_TRUE(QFile::exists(cache.neutralLevelURL(image, Resolution::Tiny)));
    // Closing the editor makes the call that was put off, through the hook set above. The test
    // itself does not invalidate again.
    RawEditorOpenFiles::close(image);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return counter.count >= 1; }));
    // Puts the hook back so that later tests do not run this one's handler.
    DevelopCacheHooks::invalidateCache.resetForTesting();
}

TEST_F(InvalidationTest, NothingToRegenerateStillRefreshesTheViews)
{
    InvalidationCounter counter(image);
    // There is no sidecar, so the state is neutral as before and the levels still fit. Views are
    // told exactly once, and the five files stay.
    cache.invalidateCache(image, true, false, QStringLiteral("same state"));
    drain(cache);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(entries().size(), 5);
}

TEST_F(InvalidationTest, InvalidateIfSourceChanged)
{
    InvalidationCounter counter(image);
    // The source is as it was when the levels were made, so this must neither post nor remove
    // anything.
    cache.invalidateIfSourceChanged(image);
    drain(cache);
    EXPECT_EQ(counter.count, 0);
    folder.writeJpeg(QStringLiteral("inv.jpg"), test::patternImage(1200, 800), 70);
    // The same bytes may land within the clock tick the levels were made in: date the edit later.
    QFile source(image);
    ASSERT_TRUE(source.open(QIODevice::ReadWrite));
    ASSERT_TRUE(source.setFileTime(
        QDateTime::currentDateTimeUtc().addSecs(5), QFileDevice::FileModificationTime));
    source.close();
    cache.invalidateIfSourceChanged(image);
    drain(cache);
    EXPECT_GE(counter.count, 1);
}

// Turns one image each way and checks the pixels as well as the file names, since a wrong
// direction would give the same size and still look valid.
TEST_F(InvalidationTest, RotationStoresTurnedLevelsUnderTheNewState)
{
    const struct {
        const char *name;
        int quarterTurns;
        int orientation;
        // A 1200 x 800 image turned is 800 x 1200. With the long side at 256 the short one is 256
        // x 800 / 1200, about 170. The points lie a few pixels inside the corner, away from its
        // edge.
        QPoint corner; // where the marked top-left corner lands in the 170 x 256 level
    } cases[] = {
        { "inv.jpg", 1, 6, { 167, 2 } }, // clockwise: top right
        { "ccw.jpg", -1, 8, { 2, 253 } }, // counter-clockwise: bottom left
    };
    int rotationPosts = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        notification::ImageRotationChanged, nullptr, [&](const Notification &) { ++rotationPosts; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString turned = folder.path(QString::fromLatin1(c.name));
        // inv.jpg already has its levels from SetUp. The second image starts from its own file, so
        // the two turns do not add up.
        if (turned != image) {
            folder.writeJpeg(QString::fromLatin1(c.name), test::patternImage(1200, 800));
            ASSERT_EQ(generateAll(cache, turned).size(), 4);
        }
        test::Waiter<bool> done;
        const int posts = rotationPosts;
        MultiResolutionCache::rotationQueue().async([&] {
            cache.applyRotation(turned, nullptr, c.quarterTurns, [&](const auto &result) { done.set(static_cast<bool>(result)); });
        });
        // The post needs the main queue to be pumped, which done.wait() does not do, so it is
        // waited for first.
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return rotationPosts == posts + 1; }));
        EXPECT_TRUE(done.wait().value_or(false));
        const XMPTransformState state = cache.xmpTransform(turned);
        // The values are the EXIF orientations: 6 is shown turned a quarter clockwise, 8 a quarter
        // counter-clockwise.
        EXPECT_EQ(state.orientation, c.orientation);
        const QString suffix = cache.levelSuffix(turned, state);
        // A suffix gives the turned levels names of their own. Without one they would overwrite
        // the neutral files that are checked at the end.
        ASSERT_FALSE(suffix.isEmpty());
        // Nothing has asked for generation since the turn, so levels that are valid now were
        // stored by the rotation itself.
        for (const Resolution level : MultiResolutionCache::allResolutions())
            EXPECT_TRUE(cache.isCacheValid(turned, level, state)) << static_cast<int>(level);
        const QImage tiny = ImageIODecoder::decodeLevelFile(cache.levelFileURL(turned, Resolution::Tiny, state));
        EXPECT_EQ(tiny.size(), QSize(170, 256));
        const QColor corner = tiny.pixelColor(c.corner);
        // The mark is red. The wide limits leave room for scaling and lossy compression.
        EXPECT_GT(corner.red(), 180);
        EXPECT_LT(corner.green(), 90);
        EXPECT_TRUE(QFile::exists(cache.neutralLevelURL(turned, Resolution::Tiny))) << "the old variant stays";
    }
    // The handler counts in a local variable, so it has to be removed before the test returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(InvalidationTest, RekeyMovesTheFolderAndClearCacheEmptiesEverything)
{
    const QString renamed = folder.path(QStringLiteral("renamed.jpg"));
    ASSERT_TRUE(QFile::rename(image, renamed));
    // The file already has its new name; this moves the cached levels over to it. They must be
    // valid under the new path without being generated again.
    cache.rekeyCache(image, renamed);
    EXPECT_FALSE(QFileInfo::exists(cache.imageFolder(image)));
    for (const Resolution level : MultiResolutionCache::allResolutions())
        EXPECT_TRUE(cache.isCacheValid(renamed, level, XMPTransformState::neutral));

    // Registers a monitor so that clearing has one to stop. The check after it makes sure the last
    // expectation is not met by an empty list from the start.
    cache.monitorSidecars(renamed);
    ASSERT_FALSE(cache.monitoredImagesForTesting().isEmpty());
    cache.clearCache();
    // Clearing goes on after the call returns, so the main queue is pumped until no image folder
    // is left. The root folder itself has to remain for later levels.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return cache.cachedImageFolders() == 0; }));
    drain(cache);
    EXPECT_TRUE(QFileInfo(folder.cacheRoot()).isDir());
    EXPECT_TRUE(cache.monitoredImagesForTesting().isEmpty()) << "monitors stopped, so images register again";
}

} // namespace
} // namespace fq
