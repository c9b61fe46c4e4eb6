// The raw develop gate, the crash fence and quarantine, develop-state levels through a fake
// engine, adopted editor renders and neutral renders for unplugged disks.
#include "CacheTestSupport.h"

#include "cache/ImageIODecoder.h"
#include "cache/LevelWriter.h"
#include "cache/MultiResolutionCache.h"
#include "cache/RawProxies.h"
#include "develop/XMPDevelopInputs.h"
#include "platform/build/BuildIdentity.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace fq {
namespace {

using Resolution = CacheResolution;

// Checks how raw develops are fenced, counted, quarantined and put in order, and how developed
// levels are stored and judged fresh. The first tests work on the lists in Defaults and the fence
// file, which outlive a single test and are therefore cleared in SetUp. The gate test runs two
// threads against the static render gate. The remaining tests put a fake engine into the cache; it
// notes the gate, the fence and the inputs while a develop is running, and the tests compare these
// notes with the files and answers that follow. Sidecar tests drop the memo after writing, so that
// the new text is read.
class QuarantineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The Defaults are shared by the whole process, so entries from an earlier test would
        // change the counts here.
        for (const char *key : { "TWProxyQuarantinedPaths", "TWProxyQuarantineBuild", "TWProxyRenderFailures" })
            Defaults::shared().remove(QString::fromLatin1(key));
        // Fixes the build that quarantine entries belong to, so that a test can move to another
        // one by setting a new value.
        setBuildVersionForTesting(QStringLiteral("100"));
        removeProxyCrashFence();
    }
    void TearDown() override
    {
        setBuildVersionForTesting(std::nullopt);
        removeProxyCrashFence();
    }
};

// The first failure is counted and returns false, and the second quarantines the path and returns
// true. Clearing in between starts the count again, which is why three calls are needed here
// before the path is quarantined.
TEST_F(QuarantineTest, SecondFailureQuarantinesForThisBuildOnly)
{
    const QString path = QStringLiteral("/photos/a.cr3");
    EXPECT_FALSE(recordProxyRenderFailure(path, QStringLiteral("boom")));
    EXPECT_EQ(Defaults::shared().dictionary(QStringLiteral("TWProxyRenderFailures")).value(path).toInt(), 1);
    clearProxyRenderFailures(path);
    EXPECT_FALSE(recordProxyRenderFailure(path, QStringLiteral("boom")));
    EXPECT_TRUE(recordProxyRenderFailure(path, QStringLiteral("boom")));
    EXPECT_EQ(quarantinedProxyPaths(), QStringList { path });
    // Once the path is quarantined its count is dropped.
    EXPECT_FALSE(Defaults::shared().dictionary(QStringLiteral("TWProxyRenderFailures")).contains(path));
    // Adding a path that is already listed leaves a single entry.
    quarantineProxyPath(path);
    EXPECT_EQ(quarantinedProxyPaths(), QStringList { path });
    setBuildVersionForTesting(QStringLiteral("101"));
    EXPECT_TRUE(quarantinedProxyPaths().isEmpty());
}

// The quarantine belongs to one build of the program, not to its version: a file quarantined by
// an earlier build of the same version is tried again.
TEST_F(QuarantineTest, AnEntryFromAnotherBuildIsTriedAgain)
{
    // Takes back the "100" from SetUp, so that the real identity of the running program is used.
    setBuildVersionForTesting(std::nullopt);
    const QString id = build::executableBuildID();
    ASSERT_EQ(id.size(), 40) << "the linker writes a SHA-1 build id";
    const QString build = currentBuildVersion();
    ASSERT_TRUE(build.endsWith(QLatin1Char('+') + id)) << build.toStdString();

    const QString path = QStringLiteral("/photos/killer.nef");
    // The build string is the version, a plus sign and the 40-character id; cutting 41 characters
    // from the end leaves the version.
    const QString version = build.left(build.size() - id.size() - 1);
    // Two earlier builds are tried: one stored as a bare version without an id, and one with the
    // same version and a different id.
    for (const QString &earlier : { version, version + QLatin1Char('+') + QString(40, QLatin1Char('0')) }) {
        // The entries are written straight into the Defaults because quarantineProxyPath files a
        // path under the running build.
        Defaults::shared().setValue(QStringLiteral("TWProxyQuarantineBuild"), earlier);
        Defaults::shared().setValue(QStringLiteral("TWProxyQuarantinedPaths"), QStringList { path });
        EXPECT_TRUE(quarantinedProxyPaths().isEmpty()) << earlier.toStdString();
        // Reading the list is what discards the old entries, and it stores the running build in
        // the same step.
        EXPECT_EQ(Defaults::shared().string(QStringLiteral("TWProxyQuarantineBuild")), build);
    }
    quarantineProxyPath(path);
    EXPECT_EQ(quarantinedProxyPaths(), QStringList { path }) << "this build keeps its own entries";
}

// A fence left by a run that died is quarantined at launch whatever the sync setting.
TEST_F(QuarantineTest, FenceFromACrashedRunIsQuarantinedAtLaunch)
{
    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), false);
    // The folder of the fence may not exist yet, and opening a file does not create it.
    QDir().mkpath(QFileInfo(proxyCrashFencePath()).path());
    QFile fence(proxyCrashFencePath());
    ASSERT_TRUE(fence.open(QIODevice::WriteOnly));
    // The fence holds the path of the photo that was being rendered; recovery reads it back from
    // here.
    fence.write("/photos/killer.nef");
    fence.close();
    // One call returns the path, deletes the fence and adds the path to the quarantine. Without
    // the deletion the next launch would recover the same file again.
    EXPECT_EQ(recoverProxyCrashFence(), QStringLiteral("/photos/killer.nef"));
    EXPECT_FALSE(QFile::exists(proxyCrashFencePath()));
    EXPECT_EQ(quarantinedProxyPaths(), QStringList { QStringLiteral("/photos/killer.nef") });
    EXPECT_EQ(lastRecoveredFencePath(), QStringLiteral("/photos/killer.nef"));
    EXPECT_FALSE(recoverProxyCrashFence()) << "no fence, nothing to do";
    // SetUp does not clear this setting, so the test has to.
    Defaults::shared().remove(QStringLiteral("TWLibrarySyncEnabled"));
}

// Both refusals have to leave things as they were: a fence left behind would quarantine a photo at
// the next launch, and a gate left held would block the next develop.
TEST_F(QuarantineTest, ExportRawProxyRefusesOtherFilesAndQuarantinedPaths)
{
    EXPECT_FALSE(exportRawProxy(QStringLiteral("/x/a.jpg"), QStringLiteral("/x/out.heic"), 4096, true));
    quarantineProxyPath(QStringLiteral("/x/b.dng"));
    EXPECT_FALSE(exportRawProxy(QStringLiteral("/x/b.dng"), QStringLiteral("/x/out.heic"), 4096, true));
    EXPECT_FALSE(QFile::exists(proxyCrashFencePath()));
    EXPECT_FALSE(RawRenderGate::isHeldForTesting());
}

TEST(RawRenderGateTest, AnnouncedForegroundDevelopGoesBeforeAWaitingBackgroundOne)
{
    ManualClock clock;
    // The test holds the gate itself, so that neither thread can pass before both have had time to
    // arrive.
    RawRenderGate::enterForeground();
    std::mutex orderLock;
    // Two threads append to this list, so access goes through the lock until they are joined.
    QStringList order;
    std::thread background([&] {
        RawRenderGate::enterBackground();
        {
            const std::lock_guard lock(orderLock);
            order.append(QStringLiteral("background"));
        }
        RawRenderGate::leave();
    });
    std::thread foreground([&] {
        RawRenderGate::enterForeground();
        {
            const std::lock_guard lock(orderLock);
            order.append(QStringLiteral("foreground"));
        }
        RawRenderGate::leave();
    });
    // Waits, for about two seconds at most, until the gate counts the foreground thread. Releasing
    // earlier could let the background thread through before there is anything to give way to.
    for (int i = 0; i < 2000 && RawRenderGate::foregroundCountForTesting() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    RawRenderGate::leave();
    // Moves the manual clock by 20 ms a step, up to 8 s in 400 steps, so that a wait measured on
    // it can run out. The short real sleep lets the threads run in between.
    for (int i = 0; i < 400; ++i) {
        {
            const std::lock_guard lock(orderLock);
            if (order.size() == 2)
                break;
        }
        clock.advance(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Both threads use local variables of this test, so they must end before it returns; after the
    // joins the list is read without the lock.
    background.join();
    foreground.join();
    EXPECT_EQ(order, (QStringList { QStringLiteral("foreground"), QStringLiteral("background") }));
}

// Replaces the raw engine with a function that returns a pattern and records what it saw. The
// cache around it is the real one, so levels, records and sidecars are files in the temporary
// folder.
class DevelopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        removeProxyCrashFence();
        MultiResolutionCache::TestSeams seams;
        seams.develop = [this](const QString &path, const RawDevelopInputs &inputs, int longEdge, int orientation) {
            ++calls;
            lastOrientation = orientation;
            // The first value is taken as the exposure; an empty list counts as 0.
            lastExposure = inputs.values.empty() ? 0 : inputs.values[0];
            // The fence and the gate are looked at during the call because both are gone by the
            // time the test gets its answer.
            fenceDuringDevelop = QFile::exists(proxyCrashFencePath());
            gateHeldDuringDevelop = RawRenderGate::isHeldForTesting();
            // A null image is how the engine reports a failed develop.
            if (failDevelop)
                return QImage();
            (void)path;
            // A 3:2 picture with the long edge that was asked for, at 16 bits per channel.
            QImage image = test::patternImage(longEdge, longEdge * 2 / 3, QImage::Format_RGBA64);
            image.setColorSpace(QColorSpace::SRgb);
            return image;
        };
        folder.cache->setTestSeams(seams);
    }

    test::CacheFolder folder;
    std::atomic<int> calls { 0 };
    int lastOrientation = 0;
    double lastExposure = 0;
    bool fenceDuringDevelop = false;
    bool gateHeldDuringDevelop = false;
    bool failDevelop = false;
};

TEST_F(DevelopTest, DevelopedLevelsCascadeFromOneDevelop)
{
    const QString image = folder.writeJpeg(QStringLiteral("dev.jpg"), test::patternImage(3000, 2000));
    folder.writeSidecar(QStringLiteral("dev.jpg"), QStringLiteral(" crs:Exposure2012='+1.00'"));
    XMPSidecarManager::invalidateMemo(image);
    const XMPTransformState state = folder.cache->xmpTransform(image);
    // The sidecar's exposure makes this JPEG a heavy job that goes through the develop engine.
    ASSERT_TRUE(MultiResolutionCache::isHeavyJob(image, state));
    const double before = referenceSecondsNow();
    const auto levels = folder.cache->generateMissingLevels(image, MultiResolutionCache::allResolutions(), state);
    ASSERT_TRUE(levels);
    // The levels are all cut from one developed picture; a develop for each of them would raise
    // this count.
    EXPECT_EQ(calls, 1);
    EXPECT_GT(lastExposure, 0.5);
    EXPECT_TRUE(gateHeldDuringDevelop);
    EXPECT_FALSE(fenceDuringDevelop) << "level develops write no fence";
    EXPECT_EQ(lastOrientation, 1);
    for (const Resolution level : MultiResolutionCache::allResolutions())
        EXPECT_TRUE(folder.cache->isCacheValid(image, level, state));
    const std::lock_guard lock(ThumbnailSchedulerGate::gateLock());
    // A develop also holds thumbnail work back, to at least a quarter of a second after the time
    // taken before the call. The value is read under the lock that guards it.
    EXPECT_GE(ThumbnailSchedulerGate::interactionUntil(), before + 0.25);
}

// The record vouches for the source as it was before it was read: a change during generation
// leaves the new levels stale, not falsely fresh.
TEST_F(DevelopTest, SourceChangedDuringGenerationIsNotVouchedFor)
{
    const QString image = folder.writeJpeg(QStringLiteral("moving.jpg"), test::patternImage(800, 600));
    folder.writeSidecar(QStringLiteral("moving.jpg"), QStringLiteral(" crs:Exposure2012='+1.00'"));
    XMPSidecarManager::invalidateMemo(image);
    const XMPTransformState state = folder.cache->xmpTransform(image);
    // A fresh set of seams takes the place of the one from SetUp, so the recording members are not
    // used here.
    MultiResolutionCache::TestSeams seams;
    seams.develop = [&](const QString &, const RawDevelopInputs &, int longEdge, int) {
        // The photo is replaced by one of another size in the middle of the develop, after the
        // cache has noted the state of the source. Generation still succeeds; the level is just
        // not valid afterwards.
        folder.writeJpeg(QStringLiteral("moving.jpg"), test::patternImage(900, 600));
        return test::patternImage(longEdge, longEdge * 2 / 3);
    };
    folder.cache->setTestSeams(seams);
    ASSERT_TRUE(folder.cache->generateMissingLevels(image, { Resolution::Tiny }, state));
    EXPECT_FALSE(folder.cache->isCacheValid(image, Resolution::Tiny, state));
}

// A level that cannot be written (full disk, read-only cache) does not mark the image.
TEST_F(DevelopTest, WriteFailuresAreNotDecodeFailures)
{
    const QString image = folder.writeJpeg(QStringLiteral("fine.jpg"), test::patternImage(800, 600));
    // Makes the final rename of a level fail with code 28, after decoding has gone well. The same
    // code has to arrive in the answer.
    LevelWriter::setRenameForTesting([](const QString &, const QString &) { return 28; });
    test::Waiter<LevelResult> answer;
    folder.cache->requestLevelURL(image, Resolution::Tiny, CacheLane::Visible, 0,
        [&](const LevelResult &result) { answer.set(result); });
    const auto result = answer.wait();
    // Restored before the checks, because a failing ASSERT leaves the test at once and the hook
    // would stay for later tests.
    LevelWriter::setRenameForTesting({});
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, 28);
    // A weight above 0 would count against the photo itself, although its pixels could be read.
    EXPECT_EQ(folder.cache->failureWeightForTesting(image), 0);
    EXPECT_FALSE(folder.cache->isKnownUndecodable(image));
}

// The pixels are developed from the same sidecar read that names them.
TEST_F(DevelopTest, SidecarChangedSinceTheRequestFailsInsteadOfMislabelling)
{
    const QString image = folder.writeJpeg(QStringLiteral("race.jpg"), test::patternImage(800, 600));
    folder.writeSidecar(QStringLiteral("race.jpg"), QStringLiteral(" crs:Exposure2012='+1.00'"));
    XMPSidecarManager::invalidateMemo(image);
    // This state describes exposure +1.00. The sidecar then moves to +2.00, so what developLevels
    // reads no longer matches the state it was given.
    const XMPTransformState requested = folder.cache->xmpTransform(image);
    folder.writeSidecar(QStringLiteral("race.jpg"), QStringLiteral(" crs:Exposure2012='+2.00'"));
    XMPSidecarManager::invalidateMemo(image);
    const auto developed = folder.cache->developLevels(image, { 256 }, requested);
    ASSERT_FALSE(developed);
    EXPECT_EQ(developed.error().error, CacheError::FailedToLoadImage);
    // The mismatch is found before the engine is called, so no develop is wasted.
    EXPECT_EQ(calls, 0);
}

// The neutral render writes and removes its fence only while it holds the gate.
TEST_F(DevelopTest, NeutralRenderFencesUnderTheGateAndFallsBackToTheDecoder)
{
    const QString image = folder.writeJpeg(QStringLiteral("neutral.jpg"), test::patternImage(3000, 2000));
    // The return value counts the levels written by this call. Two are missing and get written;
    // the same request further down finds both in place and returns 0.
    EXPECT_EQ(folder.cache->renderLevelsNow(image, { Resolution::Large, Resolution::Medium }), 2);
    EXPECT_TRUE(fenceDuringDevelop);
    EXPECT_TRUE(gateHeldDuringDevelop);
    EXPECT_EQ(lastOrientation, 1);
    EXPECT_FALSE(QFile::exists(proxyCrashFencePath()));
    EXPECT_EQ(folder.cache->renderLevelsNow(image, { Resolution::Large, Resolution::Medium }), 0);

    // From here the engine returns null images, so the pixels have to come from the ordinary
    // decoder.
    failDevelop = true;
    const QString other = folder.writeJpeg(QStringLiteral("other.jpg"), test::patternImage(1500, 1000));
    // The decoder's 1500 px image makes the medium level; the large one is never enlarged.
    EXPECT_EQ(folder.cache->renderLevelsNow(other, { Resolution::Large, Resolution::Medium }), 1);
    // The fence has to go after a failed develop as well; left in place it would look like a crash
    // at the next launch.
    EXPECT_FALSE(QFile::exists(proxyCrashFencePath()));
    EXPECT_EQ(ImageIODecoder::decodeLevelFile(folder.cache->neutralLevelURL(other, Resolution::Medium)).width(), 1024);
    EXPECT_FALSE(QFile::exists(folder.cache->neutralLevelURL(other, Resolution::Large)));

    // Entries count for one build, so the version is fixed while the quarantine is used.
    setBuildVersionForTesting(QStringLiteral("7"));
    quarantineProxyPath(folder.path(QStringLiteral("q.jpg")));
    const QString quarantined = folder.writeJpeg(QStringLiteral("q.jpg"), test::patternImage(300, 200));
    const int before = calls;
    EXPECT_EQ(folder.cache->renderLevelsNow(quarantined, { Resolution::Medium }), 0);
    // The engine was not asked for the quarantined path: the count is unchanged.
    EXPECT_EQ(calls, before);
    // This class has no TearDown to restore the version, so it is done here.
    setBuildVersionForTesting(std::nullopt);
}

TEST_F(DevelopTest, AdoptedRendersAndEditorRenders)
{
    const QString image = folder.writeJpeg(QStringLiteral("adopt.jpg"), test::patternImage(600, 400));
    XMPTransformState state;
    state.exposure = 1.0f;
    // The size of the render decides which levels are made, not the 600 x 400 file. At 1600 pixels
    // it covers the levels up to Medium; Large is left out because it would have to be enlarged.
    const LevelURLs adopted = folder.cache->adoptRenderedImage(
        test::patternImage(1600, 1000), image, MultiResolutionCache::allResolutions(), state, false);
    EXPECT_EQ(adopted.keys(), (QList<Resolution> { Resolution::Tiny, Resolution::Small, Resolution::Medium }));
    // With no levels asked for, nothing is adopted.
    EXPECT_TRUE(folder.cache->adoptRenderedImage(test::patternImage(100, 100), image, {}, state, false).isEmpty());

    XMPTransformState other;
    other.exposure = 2.0f;
    // A render for another state replaces the files of the first one. The names carry the tag of
    // their state, so a file left from exposure 1 would fail the loop below.
    folder.cache->storeEditorRender(test::patternImage(2048, 1024), image, other);
    const QStringList names = QDir(folder.cache->imageFolder(image)).entryList(QDir::Files | QDir::NoDotAndDotDot);
    const QString tag = MultiResolutionCache::xmpTransformTag(other);
    for (const QString &name : names)
        EXPECT_TRUE(name.contains(tag)) << name.toStdString();
    EXPECT_EQ(names.size(), 5);
    folder.cache->storeEditorRender(test::patternImage(2048, 1024), image, XMPTransformState::neutral);
    // A neutral render stores nothing in this folder and clears the files of the earlier edit.
    EXPECT_TRUE(QDir(folder.cache->imageFolder(image)).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
} // namespace fq
