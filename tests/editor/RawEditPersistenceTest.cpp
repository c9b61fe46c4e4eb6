// The editor window's develop bookkeeping against real sidecars in a temporary folder: the
// signature, the camera-raw attributes a write sets and leaves out, the order of writes, the
// history version, Cancel, dropped sidecars, Save Alias, and the mended faults: a load that counted
// the view's clamping as an edit, a failed write forgotten, and offline levels stored after a
// failed write.
#include "FakeEditView.h"
#include "ForeignSidecars.h"

#include "cache/XMPTransformState.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/EditHistoryStore.h"
#include "editor/RawDevelopSignature.h"
#include "editor/RawEditPersistence.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"
#include "support/SidecarLockRace.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fq {
namespace {

using RawDevelopClipboard::Payload;
using namespace std::chrono_literals;

using test::foreignSidecar;
using test::readFile;

// ASSERT_TRUE needs a function returning void, and when it fails it ends only this helper: the
// calling test goes on with the failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(test::writeFile(path, bytes));
}

// Tests play the user by changing surface.state directly and then calling the persistence methods
// the window would call. Hooks in services are set before open() is called, so the opening load
// already runs with them in place.
class RawEditPersistenceTest : public ::testing::Test
{
protected:
    // The sidecar path shares the image's base name but no file is made there, so a test starts
    // with a photo that has no develop settings. The log hook and log() take the same lock, so a
    // line added from another thread cannot collide with a test reading the list.
    RawEditPersistenceTest()
    {
        image = folder.filePath(QStringLiteral("IMG_0001.dng"));
        writeFile(image, "raw");
        sidecar = folder.filePath(QStringLiteral("IMG_0001.xmp"));
        services.log = [this](const QString &line) {
            std::lock_guard guard(logLock);
            logLines.append(line);
        };
    }
    // Queued work may still call the log hook, which captures this, or touch the temporary folder,
    // so it is finished before the members go. The memos are static state shared between tests and
    // would otherwise carry over into the next one.
    ~RawEditPersistenceTest() override
    {
        drain();
        XMPSidecarManager::invalidateAllMemos();
    }

    // Everything queued: the writes, the hops back and any offline store after them.
    void drain()
    {
        // An empty sync returns once the work queued before it is done, and the pump's condition
        // is never true, so it runs for its full 20 ms. One round is not enough, because a hop
        // back to the main queue can queue further work. Only the Own queue is waited for here; a
        // test using the Platform queue must sync that one itself.
        for (int round = 0; round < 3; ++round) {
            rawEditSidecarQueue(RawEditWindowKind::Own).sync([] {});
            RawEditHistory::queue().sync([] {});
            test::pumpMainQueueUntil([] { return false; }, 20ms);
        }
    }
    // Hands out a copy, so callers can walk the list after the lock is released.
    QStringList log()
    {
        std::lock_guard guard(logLock);
        return logLines;
    }
    // Matching by prefix lets a test leave off an ending it cannot foretell, such as the error
    // text after a failed write, or the reason after "persist: skipped".
    qsizetype countLog(const QString &prefix)
    {
        const QStringList lines = log();
        return std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(prefix); });
    }
    // The load is part of opening: it sets the state that persistIfChanged() and
    // recordHistoryVersionIfChanged() compare with later. Without it, a test could not tell an
    // untouched image from an edited one.
    std::unique_ptr<RawEditPersistence> open(RawEditWindowKind kind = RawEditWindowKind::Own)
    {
        auto persistence = std::make_unique<RawEditPersistence>(kind, image, surface, services);
        persistence->loadDevelopSettingsFromSidecar();
        return persistence;
    }
    // The file is written behind the manager's back, so its memo for the image has to be dropped
    // before open() reads the settings.
    std::unique_ptr<RawEditPersistence> openWithForeignSidecar(const QString &attributes)
    {
        writeFile(sidecar, foreignSidecar(attributes));
        XMPSidecarManager::invalidateMemo(image);
        return open();
    }
    // Mode 0444 is what makes the failing-write tests fail their write. Permission bits normally
    // do not hold back root, so those tests count on running as an ordinary user.
    void setSidecarWritable(bool writable)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(sidecar).constData(), writable ? 0644 : 0444), 0);
    }
    // Parses the bytes on disk directly instead of asking XMPSidecarManager, so a memo cannot hide
    // what was really written. If nothing parses, or there are no develop settings, the result is
    // an empty record: a test then sees unset values and fails its comparison instead of crashing.
    CameraRawSettings writtenSettings()
    {
        XMPSidecarManager::invalidateMemo(image);
        const auto xmp = XMPParser().parse(QString::fromUtf8(readFile(sidecar)));
        return xmp && xmp->cameraRawSettings ? *xmp->cameraRawSettings : CameraRawSettings {};
    }

    QTemporaryDir folder;
    QString image;
    QString sidecar;
    test::FakeEditView surface;
    RawEditWindowServices services;
    std::mutex logLock;
    QStringList logLines;
    // Counts beeps, which is how the tests notice that an input was refused.
    ScriptedUiServices ui;
};

// Pins the signature character by character. Signatures are compared to decide whether a write is
// due, so a change in number format, field order or separators alters what counts as an edit and
// should show up here first.
TEST(RawDevelopSignature, NeutralStateReadsAsTheDocumentedLine)
{
    EXPECT_EQ(developSignature(Payload::neutral()).toStdString(),
        "0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000"
        "||H1C1P0K0|@|0.0000;0.0000;1.0000;1.0000|S0.000|CR0.0000,0.0000,1.0000,1.0000|D0|LE1|X|XP|XE1"
        "|W|HS|WE1|HE1|DN0");
}

// A field missing from the signature would let persistIfChanged() take an edit of it for no change
// and skip the write, so a new Payload field that can be edited needs an entry in this list.
TEST(RawDevelopSignature, EveryFieldTakesPart)
{
    const QString neutral = developSignature(Payload::neutral());
    const std::vector<std::function<void(Payload &)>> changes {
        [](Payload &p) { p.values[4] = 0.5; },
        [](Payload &p) { p.profileName = QStringLiteral("Display P3"); },
        [](Payload &p) { p.cmykSimulation = true; },
        [](Payload &p) { p.lutName = QStringLiteral("Film"); },
        [](Payload &p) { p.toneCurve = { 0, 0, 0.5, 0.6, 1, 1 }; },
        [](Payload &p) { p.straighten = 1.25f; },
        [](Payload &p) { p.crop.left = 0.1f; },
        [](Payload &p) { p.lutDomain = 2; },
        [](Payload &p) { p.ofxPlugin = QStringLiteral("org.test.blur"); },
        [](Payload &p) { p.ofxParams = QStringLiteral("radius=3"); },
        [](Payload &p) { p.ofxEnabled = false; },
        [](Payload &p) { p.colorWheels = std::vector<double>(19, 0.5); },
        [](Payload &p) { p.hslCurves = { 2, 0, 0.2, 1, 0.8 }; },
        [](Payload &p) { p.denoise = true; },
    };
    // Each change starts from a fresh neutral payload, so an earlier difference cannot cover for a
    // field that the signature ignores. The index in the message names the failing entry.
    for (size_t i = 0; i < changes.size(); ++i) {
        Payload changed = Payload::neutral();
        changes[i](changed);
        EXPECT_NE(developSignature(changed), neutral) << "change " << i;
    }
    // The default profile given by name has the same signature as no choice at all, so picking it
    // does not count as an edit.
    Payload defaultProfile = Payload::neutral();
    defaultProfile.profileName = QStringLiteral("sRGB (default)");
    EXPECT_EQ(developSignature(defaultProfile), neutral);
}

TEST_F(RawEditPersistenceTest, WrittenAttributesFollowTheFieldTable)
{
    // The values sit on the edges of the rules. 12.5 and -12.5 must become 13 and -13, so halves
    // round away from zero; truncating, or rounding halves to even, would give 12 and -12. The
    // crop runs from 0.2 to 0.2005, only 0.0005 wide, and is treated as no crop.
    Payload payload = Payload::neutral();
    payload.values[RawDevelopClipboard::Temperature] = 12.5;
    payload.values[RawDevelopClipboard::Tint] = -12.5;
    payload.values[RawDevelopClipboard::Exposure] = 0.00005;
    payload.values[RawDevelopClipboard::Contrast] = 25;
    payload.crop = { 0.2f, 0.1f, 0.2005f, 0.9f };
    // With a path but an empty name, the written name is taken from the file: "/luts/Film.cube"
    // gives "Film".
    payload.lutPath = QStringLiteral("/luts/Film.cube");
    payload.lutName = QString();
    // The two switches are set opposite ways to show that off is written while on is expressed by
    // leaving the attribute out.
    payload.preserveHighlights = false;
    payload.preserveColors = true;
    payload.straighten = 0.005f;
    // Called directly, without the queue or the signature check, so the outcome and the file can
    // be examined at once.
    const RawEditWriteOutcome outcome = writeDevelopSidecar(image, payload, services.log);
    ASSERT_EQ(outcome.kind, RawEditWriteOutcome::Kind::Written) << outcome.error.toStdString();

    const QString text = QString::fromUtf8(readFile(sidecar));
    const CameraRawSettings written = writtenSettings();
    EXPECT_EQ(written.incrementalTemperature, 13);
    EXPECT_EQ(written.incrementalTint, -13);
    EXPECT_TRUE(text.contains(QLatin1String("crs:IncrementalTemperature=\"13\"")));
    // The search includes the "crs:" prefix, so the IncrementalTemperature attribute, which does
    // get written, cannot match it.
    EXPECT_FALSE(text.contains(QLatin1String("crs:Temperature"))) << "no kelvin temperature of ours";
    EXPECT_EQ(written.contrast2012, 25.0);
    EXPECT_FALSE(text.contains(QLatin1String("crs:Exposure2012"))) << "0.00005 is absent";
    EXPECT_FALSE(text.contains(QLatin1String("crs:CropLeft"))) << "a crop 0.0005 wide is not written";
    EXPECT_FALSE(written.hasCrop);
    EXPECT_EQ(written.lutName, QStringLiteral("Film"));
    EXPECT_EQ(written.lutPath, QStringLiteral("/luts/Film.cube"));
    EXPECT_EQ(written.preserveHighlights, false);
    EXPECT_FALSE(text.contains(QLatin1String("crs:FQPreserveColors"))) << "on is left out";
    EXPECT_FALSE(text.contains(QLatin1String("crs:FQStraighten"))) << "0.005 degrees is neutral";
    EXPECT_TRUE(written.hasSettings);
    // A first write starts from a new settings record and carries its initial values.
    for (const char *initial : { "crs:Brightness=\"50\"", "crs:Texture=\"0\"", "crs:Clarity2012=\"0\"",
             "crs:Dehaze=\"0\"" })
        EXPECT_TRUE(text.contains(QLatin1String(initial))) << initial;
    EXPECT_TRUE(log().contains(QStringLiteral("💾 sidecar written: IMG_0001.xmp")));

    // Together with the first write this brackets the straighten limit: 0.005 is dropped and 0.01
    // is kept. The crop is now 0.8 wide and has to appear. The comparisons allow 1e-6 because the
    // payload holds floats, and 0.01f is not exactly 0.01.
    payload.straighten = 0.01f;
    payload.crop = { 0.1f, 0.1f, 0.9f, 0.9f };
    ASSERT_EQ(writeDevelopSidecar(image, payload, services.log).kind, RawEditWriteOutcome::Kind::Written);
    const CameraRawSettings second = writtenSettings();
    EXPECT_NEAR(second.fqStraighten.value_or(0), 0.01, 1e-6);
    EXPECT_TRUE(second.hasCrop);
    EXPECT_NEAR(second.cropRight.value_or(0), 0.9, 1e-6);
}

// The save reads the sidecar under its lock: a rating set while it waits (in the browser, or by
// another program) is read and kept, not written back to its earlier value.
TEST_F(RawEditPersistenceTest, ARatingSetWhileTheSaveWaitsIsKept)
{
    Payload payload = Payload::neutral();
    payload.values[RawDevelopClipboard::Exposure] = 0.5;
    // This first write creates the sidecar that the save and the rating change then compete for.
    ASSERT_EQ(writeDevelopSidecar(image, payload, services.log).kind, RawEditWriteOutcome::Kind::Written);
    payload.values[RawDevelopClipboard::Exposure] = 1.25;
    RawEditWriteOutcome outcome;
    // The first function is the save that has to wait, the second the edit made meanwhile. Had the
    // save read the file before waiting, it would write back a record without the rating of 4; the
    // changed exposure of 1.25 shows that the save itself still landed.
    test::editWhileWriterWaits(
        sidecar, [&] { outcome = writeDevelopSidecar(image, payload, services.log); },
        [&] { ASSERT_TRUE(XMPRatingService().setRating(4, image)); });
    EXPECT_EQ(outcome.kind, RawEditWriteOutcome::Kind::Written) << outcome.error.toStdString();
    const auto written = XMPParser().parse(QString::fromUtf8(readFile(sidecar)));
    ASSERT_TRUE(written && written->basic && written->cameraRawSettings);
    EXPECT_EQ(written->basic->rating, 4) << "the save wrote its stale rating back";
    EXPECT_EQ(written->cameraRawSettings->exposure2012, 1.25);
}

// A neutral state and a missing sidecar say the same thing, so no file is created. Once a sidecar
// exists it may hold older develop values, so the neutral state must be written to remove them,
// while the rating and label stay.
TEST_F(RawEditPersistenceTest, NeutralStateOnlyClearsASidecarThatExists)
{
    EXPECT_EQ(writeDevelopSidecar(image, Payload::neutral(), services.log).kind,
        RawEditWriteOutcome::Kind::SkippedNeutral);
    EXPECT_FALSE(QFile::exists(sidecar));

    writeFile(sidecar, foreignSidecar(QStringLiteral("crs:Exposure2012=\"+0.50\" xmp:Label=\"Red\"")));
    // The call above may have left a memo of the image having no sidecar, so it is dropped before
    // the next write looks.
    XMPSidecarManager::invalidateMemo(image);
    ASSERT_EQ(writeDevelopSidecar(image, Payload::neutral(), services.log).kind, RawEditWriteOutcome::Kind::Written);
    const QString text = QString::fromUtf8(readFile(sidecar));
    EXPECT_FALSE(text.contains(QLatin1String("crs:Exposure2012")));
    EXPECT_TRUE(text.contains(QLatin1String("xmp:Rating=\"3\"")));
    EXPECT_TRUE(text.contains(QLatin1String("xmp:Label=\"Red\"")));
}

TEST_F(RawEditPersistenceTest, OpeningAndClosingANeutralImageWritesNothing)
{
    // persistIfChanged() followed by recordHistoryVersionIfChanged() is what closing the window
    // amounts to in these tests. Counting one log line for each shows that both reached their
    // decision and declined, rather than never running.
    auto persistence = open();
    persistence->persistIfChanged();
    persistence->recordHistoryVersionIfChanged(image);
    drain();
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_EQ(countLog(QStringLiteral("💾 persist: skipped (signature unchanged)")), 1);
    EXPECT_EQ(countLog(QStringLiteral("🕘 history: IMG_0001.dng left unchanged — no version")), 1);
    EXPECT_TRUE(RawEditHistory::versions(image).empty());
}

TEST_F(RawEditPersistenceTest, ChangesAreWrittenInRequestOrderAndUnchangedOnesSkipped)
{
    // The third call is skipped although no write has been waited for yet: the signature is taken
    // over when a write is requested, not when it finishes. The first two are not merged, so 0.5
    // and then 1.25 both go to disk, and the last request decides the final content.
    auto persistence = open();
    surface.state.values[0] = 0.5;
    persistence->persistIfChanged();
    surface.state.values[0] = 1.25;
    persistence->persistIfChanged();
    persistence->persistIfChanged();
    drain();
    EXPECT_EQ(countLog(QStringLiteral("💾 persist: writing sidecar for IMG_0001.dng")), 2);
    EXPECT_EQ(countLog(QStringLiteral("💾 sidecar written: ")), 2);
    EXPECT_EQ(countLog(QStringLiteral("💾 persist: skipped")), 1);
    EXPECT_DOUBLE_EQ(writtenSettings().exposure2012.value_or(0), 1.25);

    // Back to neutral: the sidecar that now exists receives the neutral state.
    surface.state.values[0] = 0;
    // The signature still belongs to 1.25, so returning to 0 counts as a change and is written; a
    // skip here would leave the old exposure in the file.
    persistence->persistIfChanged();
    drain();
    EXPECT_FALSE(QString::fromUtf8(readFile(sidecar)).contains(QLatin1String("crs:Exposure2012")));
}

// For an image whose disk is present, a finished write only reports the image as changed. No
// render is requested, since that belongs to the missing-disk case.
TEST_F(RawEditPersistenceTest, SuccessfulWritesInvalidateOnlineImages)
{
    QStringList invalidated;
    services.invalidateDevelopChange = [&](const QString &url) { invalidated.append(url); };
    auto persistence = open();
    surface.state.values[0] = 0.5;
    persistence->persistIfChanged();
    drain();
    EXPECT_EQ(invalidated, QStringList { image });
    EXPECT_TRUE(surface.snapshotRequests.empty());
}

// Sidecars other raw developers wrote hold values the view cannot show as stored; opening and
// closing them without a change must leave them byte for byte as they were.
TEST_F(RawEditPersistenceTest, ForeignSidecarsStayByteIdenticalAfterOpenAndClose)
{
    for (const auto &shape : test::foreignSidecarShapes()) {
        SCOPED_TRACE(shape.name);
        writeFile(sidecar, shape.text);
        XMPSidecarManager::invalidateMemo(image);
        // The log is emptied for each shape so that the count of writes below speaks for this
        // shape alone.
        logLines.clear();
        {
            // The inner scope destroys the persistence object before the queue is drained, so work
            // still queued at that point runs after its window is gone, as it can in a real close.
            auto persistence = open();
            persistence->persistIfChanged();
            persistence->recordHistoryVersionIfChanged(image);
        }
        drain();
        EXPECT_EQ(readFile(sidecar), shape.text);
        EXPECT_EQ(countLog(QStringLiteral("💾 persist: writing")), 0);
    }
}

// Requesting the write records the signature of 0.9, and the failure clears it to an empty string.
// No real state has an empty signature, so the next persistIfChanged() sees a difference although
// the view has not changed, and writes again.
TEST_F(RawEditPersistenceTest, AFailedWriteIsTriedOnceMoreByTheNextPersist)
{
    auto persistence = openWithForeignSidecar(QStringLiteral("crs:Exposure2012=\"+0.20\""));
    const QByteArray before = readFile(sidecar);
    setSidecarWritable(false);

    surface.state.values[0] = 0.9;
    persistence->persistIfChanged();
    drain();
    EXPECT_EQ(countLog(QStringLiteral("⚠️ sidecar WRITE FAILED for IMG_0001.dng: ")), 1);
    // One failed write shows one status message, not one for each later pass of the main queue.
    EXPECT_EQ(surface.statuses, QStringList { RawEditPersistence::failedWriteStatus() });
    EXPECT_TRUE(persistence->persistedSignature().isEmpty());
    // No retry of its own.
    drain();
    EXPECT_EQ(countLog(QStringLiteral("💾 persist: writing")), 1);
    EXPECT_EQ(readFile(sidecar), before);

    // The close (or any later persist) writes the unchanged state once the file allows it.
    setSidecarWritable(true);
    persistence->persistIfChanged();
    drain();
    EXPECT_EQ(countLog(QStringLiteral("💾 persist: writing")), 2);
    EXPECT_DOUBLE_EQ(writtenSettings().exposure2012.value_or(0), 0.9);
}

// The failure of the 0.9 write is reported on the main queue after the 1.1 write was requested. By
// then the recorded signature belongs to 1.1, and clearing it would forget a write that succeeds,
// so a failure may only clear the signature of its own write.
TEST_F(RawEditPersistenceTest, AnOlderFailedWriteLeavesANewerSignatureAlone)
{
    auto persistence = openWithForeignSidecar(QStringLiteral("crs:Exposure2012=\"+0.20\""));
    setSidecarWritable(false);
    surface.state.values[0] = 0.9;
    persistence->persistIfChanged();
    // The file becomes writable between the two writes: the first fails, the second lands.
    rawEditSidecarQueue(RawEditWindowKind::Own).async([this] { setSidecarWritable(true); });
    // The permission change was queued behind the first write and ahead of this one, so the order
    // on the queue alone decides that 0.9 fails and 1.1 lands.
    surface.state.values[0] = 1.1;
    persistence->persistIfChanged();
    // Read before draining, while neither result has come back, so the later comparison shows
    // whether the late failure touched it.
    const QString newer = persistence->persistedSignature();
    drain();
    EXPECT_EQ(countLog(QStringLiteral("⚠️ sidecar WRITE FAILED")), 1);
    EXPECT_EQ(persistence->persistedSignature(), newer);
    EXPECT_DOUBLE_EQ(writtenSettings().exposure2012.value_or(0), 1.1);
    // An unchanged state is now skipped, which shows the kept signature still does its work.
    persistence->persistIfChanged();
    EXPECT_EQ(countLog(QStringLiteral("💾 persist: skipped")), 1);
}

TEST_F(RawEditPersistenceTest, OfflineRenderIsStoredOnlyAfterTheWriteKeptTheSidecarInStep)
{
    struct Stored {
        QString image;
        XMPTransformState state;
    };
    std::vector<Stored> stored;
    std::mutex storedLock;
    QStringList forgotten;
    QStringList invalidated;
    services.isOnMissingDisk = [](const QString &) { return true; };
    // Guarded by a lock of its own because the store and forget hooks may be called from a thread
    // other than the test's.
    services.storeEditorRender = [&](const QImage &render, const QString &url, const XMPTransformState &state) {
        EXPECT_FALSE(render.isNull());
        std::lock_guard guard(storedLock);
        stored.push_back({ url, state });
    };
    services.forgetServedState = [&](const QString &url) {
        std::lock_guard guard(storedLock);
        forgotten.append(url);
    };
    services.invalidateDevelopChange = [&](const QString &url) { invalidated.append(url); };
    QStringList posted;
    // The observer picks the image path out of the notification, so the test can check which image
    // was announced and that nothing is announced after the refused write.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QString(notification::CacheInvalidated), nullptr, [&](const Notification &note) {
            posted.append(note.userInfo.value(QString(userInfoKey::imageURL)).toString());
        });

    auto persistence = openWithForeignSidecar(QStringLiteral("crs:Exposure2012=\"+0.20\""));

    // A write refused: the render of an edit the sidecar lacks never becomes the levels.
    setSidecarWritable(false);
    surface.state.values[0] = 0.9;
    persistence->persistIfChanged();
    drain();
    // The 2048 render was requested even though the write failed, so asking for it does not depend
    // on the outcome. Only the storing does: the log line, in Italian, says that the sidecar was
    // not written, and the picture is dropped.
    EXPECT_EQ(surface.snapshotRequests, std::vector<int> { 2048 });
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(countLog(QStringLiteral("💾 offline: IMG_0001.dng — sidecar non scritto")), 1);

    // Written: the levels follow, keyed by the sidecar as written.
    setSidecarWritable(true);
    // The view has not changed since the failure; this write happens because the failure cleared
    // the signature. It completes the chain the refused one broke off: store the render, forget
    // the served state, post the notification.
    persistence->persistIfChanged();
    drain();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].image, image);
    EXPECT_NEAR(stored[0].state.exposure.value_or(0), 0.9f, 1e-6);
    EXPECT_EQ(forgotten, QStringList { image });
    EXPECT_EQ(posted, QStringList { image });
    EXPECT_TRUE(invalidated.empty()) << "an image on a missing disk is never invalidated";
    NotificationCenter::defaultCenter().removeObserver(token);
}

// The write is skipped as neutral and leaves no file, yet that is not a failure: neutral settings
// and a missing sidecar agree, so the render may be stored. Treating every outcome other than
// Written as a refusal would lose it.
TEST_F(RawEditPersistenceTest, NeutralOfflineStateWithoutSidecarStillStoresTheRender)
{
    std::atomic<int> stores = 0;
    services.isOnMissingDisk = [](const QString &) { return true; };
    services.storeEditorRender = [&](const QImage &, const QString &, const XMPTransformState &) { ++stores; };
    auto persistence = open();
    // Nothing is persisted between the two assignments, so only the final state counts; it is the
    // preserveColors change below that makes the signature differ.
    surface.state.values[0] = 0.5;
    surface.state.values[0] = 0; // changed, then back: a neutral state without a sidecar
    surface.state.denoise = false;
    surface.state.preserveColors = false; // differs, yet neutral for the sidecar
    persistence->persistIfChanged();
    drain();
    EXPECT_FALSE(QFile::exists(sidecar));
    EXPECT_EQ(stores.load(), 1);
}

// Here the kind of window decides, not the disk: with the disk reported missing, the Platform
// window still takes the ordinary path and invalidates the image, where an Own window would
// request a render and store it.
TEST_F(RawEditPersistenceTest, PlatformWindowNeverAsksForAnOfflineRender)
{
    QStringList invalidated;
    services.isOnMissingDisk = [](const QString &) { return true; };
    services.invalidateDevelopChange = [&](const QString &url) { invalidated.append(url); };
    auto persistence = open(RawEditWindowKind::Platform);
    surface.state.values[0] = 0.5;
    persistence->persistIfChanged();
    // The write runs on the Platform queue, which drain() does not wait for, so it is waited for
    // first; drain() then delivers the hop back to the main queue.
    rawEditSidecarQueue(RawEditWindowKind::Platform).sync([] {});
    drain();
    EXPECT_TRUE(surface.snapshotRequests.empty());
    EXPECT_EQ(invalidated, QStringList { image });
}

// History compares states as the sidecar would hold them, not the raw numbers in the view. An
// exposure of 0.00005 is not written, so it equals the neutral opening state and earns no version.
TEST_F(RawEditPersistenceTest, HistoryRecordsOneVersionPerOpeningWhenTheSidecarStateChanged)
{
    auto persistence = open();
    surface.state.values[0] = 0.00005; // vanishes in the sidecar: no edit
    persistence->recordHistoryVersionIfChanged(image);
    drain();
    EXPECT_EQ(countLog(QStringLiteral("🕘 history: IMG_0001.dng left unchanged — no version")), 1);
    EXPECT_TRUE(RawEditHistory::versions(image).empty());

    // Loading again stands for a second opening and resets the state to compare with. Of the two
    // calls that follow only the first records a version, so there is one 320 snapshot, which
    // supplies the thumbnail.
    persistence->loadDevelopSettingsFromSidecar();
    surface.state.values[0] = 0.75;
    persistence->recordHistoryVersionIfChanged(image);
    persistence->recordHistoryVersionIfChanged(image);
    drain();
    EXPECT_EQ(surface.snapshotRequests, std::vector<int> { 320 });
    const auto versions = RawEditHistory::versions(image);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_DOUBLE_EQ(versions[0].payload.values[0], 0.75);
    EXPECT_TRUE(versions[0].thumbnailURL.has_value());
}

// The drain before the cancel makes sure 1.5 is really on disk. Restoring changes the view back to
// 0.2, which differs from the last persisted signature, so the close writes 0.2 over it. The state
// then equals the opening one, so history gets no version.
TEST_F(RawEditPersistenceTest, CancelPutsTheOpeningStateBackAndTheCloseKeepsTheSidecar)
{
    auto persistence = openWithForeignSidecar(QStringLiteral("crs:Exposure2012=\"+0.20\""));
    surface.state.values[0] = 1.5;
    persistence->persistIfChanged();
    drain();
    persistence->restoreOpeningState();
    EXPECT_DOUBLE_EQ(surface.state.values[0], 0.2);
    persistence->persistIfChanged();
    persistence->recordHistoryVersionIfChanged(image);
    drain();
    EXPECT_DOUBLE_EQ(writtenSettings().exposure2012.value_or(0), 0.2);
    EXPECT_TRUE(RawEditHistory::versions(image).empty());
}

// Cancel on a photo that opened without develop settings leaves none: a sidecar the editor made
// goes, and one that held other values keeps them without the editor's settings.
TEST_F(RawEditPersistenceTest, CancelTakesAwayTheDevelopSettingsThePhotoDidNotHave)
{
    // With no sidecar at opening, the edit creates one holding nothing but the editor's work, so
    // the persist after the cancel has to remove the whole file rather than leave a neutral one
    // behind.
    auto persistence = open();
    surface.state.values[0] = 1.5;
    persistence->persistIfChanged();
    drain();
    ASSERT_TRUE(QFile::exists(sidecar)) << "the edit reached the disk before the cancel";
    persistence->restoreOpeningState();
    persistence->persistIfChanged(); // the close
    drain();
    EXPECT_FALSE(QFile::exists(sidecar)) << qPrintable(QString::fromUtf8(readFile(sidecar)));

    // The second case has a sidecar with only a rating. It existed before the edit, so it must
    // survive the cancel, with every "crs:" attribute taken out again.
    writeFile(sidecar,
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>"
        "</rdf:RDF></x:xmpmeta>\n");
    XMPSidecarManager::invalidateMemo(image);
    persistence = open();
    surface.state.values[0] = 0.8;
    persistence->persistIfChanged();
    drain();
    persistence->restoreOpeningState();
    persistence->persistIfChanged();
    drain();
    const QString text = QString::fromUtf8(readFile(sidecar));
    EXPECT_TRUE(text.contains(QStringLiteral("xmp:Rating=\"3\""))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("crs:"))) << qPrintable(text);
}

TEST_F(RawEditPersistenceTest, DroppedSidecarsApplyTheirSettingsOrBeep)
{
    auto persistence = open();
    // The upper-case extension checks that a dropped file need not end in lower-case ".xmp".
    const QString dropped = folder.filePath(QStringLiteral("other.XMP"));
    writeFile(dropped, foreignSidecar(QStringLiteral("crs:Exposure2012=\"+1.10\" crs:Saturation=\"+20\"")));
    persistence->applyDroppedSidecar(dropped);
    // The dropped file's settings arrive through the main queue, so the test pumps until they are
    // applied and then drains. The test never calls persistIfChanged(), so the saturation of 20
    // found on disk shows that a drop persists by itself.
    test::pumpMainQueueUntil([&] { return !surface.applied.empty() && surface.applied.size() > 1; });
    drain();
    EXPECT_DOUBLE_EQ(surface.state.values[0], 1.1);
    EXPECT_EQ(writtenSettings().saturation, 20);
    EXPECT_TRUE(log().contains(QStringLiteral("🎛️ dropped XMP applied: other.XMP → IMG_0001.dng")));

    // The third file holds valid settings behind 9 MiB of spaces, so its size is what gets it
    // refused; were it applied, the exposure would read 2 instead of 1.1.
    const struct {
        const char *name;
        QByteArray bytes;
    } refused[] = {
        { "XMP without camera-raw settings",
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/>"
            "</rdf:RDF></x:xmpmeta>" },
        { "not XMP", "hello" },
        { "larger than a sidecar can be", QByteArray(9 * 1024 * 1024, ' ') + foreignSidecar(QStringLiteral("crs:Exposure2012=\"+2\"")) },
    };
    for (const auto &file : refused) {
        SCOPED_TRACE(file.name);
        writeFile(dropped, file.bytes);
        const auto appliedBefore = surface.applied.size();
        const int beepsBefore = ui.beeps;
        persistence->applyDroppedSidecar(dropped);
        // The beep is the sign that the drop has been dealt with; only after it does an unchanged
        // view mean anything.
        test::pumpMainQueueUntil([&] { return ui.beeps > beepsBefore; });
        EXPECT_EQ(surface.applied.size(), appliedBefore);
        EXPECT_DOUBLE_EQ(surface.state.values[0], 1.1);
    }
    EXPECT_EQ(countLog(QStringLiteral("⚠️ dropped XMP has no develop settings: other.XMP")), 3);
}

// The function is static and takes the payload directly, so no window is opened. The image keeps
// its 0.2 and only the alias receives 1.75.
TEST_F(RawEditPersistenceTest, SaveAliasGivesTheAliasTheStateAndLeavesTheImageAlone)
{
    writeFile(sidecar, foreignSidecar(QStringLiteral("crs:Exposure2012=\"+0.20\"")));
    const QByteArray before = readFile(sidecar);
    Payload payload = Payload::neutral();
    payload.values[0] = 1.75;
    RawEditPersistence::saveDevelopAlias(image, payload, services);
    const QString alias = folder.filePath(QStringLiteral("IMG_0001 copy.dng"));
    const QString aliasSidecar = folder.filePath(QStringLiteral("IMG_0001 copy.xmp"));
    // The alias and its sidecar appear some time after the call returns. The memo is dropped on
    // each pass, since an early look could otherwise be remembered as "no metadata" and hide the
    // file once it is there.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        XMPSidecarManager::invalidateMemo(alias);
        const auto xmp = XMPSidecarManager().readMetadata(alias);
        return xmp && xmp->cameraRawSettings && xmp->cameraRawSettings->exposure2012 == 1.75;
    }));
    EXPECT_TRUE(QFile::exists(aliasSidecar));
    EXPECT_EQ(readFile(sidecar), before);
    EXPECT_EQ(countLog(QStringLiteral("🔗 Save Alias: IMG_0001.dng → IMG_0001 copy.dng")), 1);

    // A source that does not exist gives a beep and a log line. Waiting for exactly one beep also
    // shows that the successful alias before it made none.
    RawEditPersistence::saveDevelopAlias(folder.filePath(QStringLiteral("missing.dng")), payload, services);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return ui.beeps == 1; }));
    EXPECT_EQ(countLog(QStringLiteral("⚠️ Save Alias failed for missing.dng: ")), 1);
}

} // namespace
} // namespace fq
