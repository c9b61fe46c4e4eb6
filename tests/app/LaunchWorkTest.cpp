// The launch and termination work: the order of every step, the queued blocks, the banner, and
// the hooks it installs.
#include "RecordingServices.h"

#include "app/AppDelegate.h"
#include "cache/MultiResolutionCache.h"
#include "xmp/XMPOrientationService.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <gtest/gtest.h>

using fq::AppDelegate;
using fq::test::RecordingServices;

// The recording services append a line for each call, so comparing the whole list catches a step
// that is missing, added or moved. A new launch step has to be entered here at its exact place.
TEST(LaunchWork, RunsEveryStepInOrderAndQueuesThreeBlocks)
{
    RecordingServices services;
    AppDelegate delegate(services);
    delegate.didFinishLaunching();

    // Each "queue" marks the moment a block is handed over, not its content, which appears once
    // runQueued() is called. "filmEngineBuild" is followed directly by "queue" because the default
    // build number starts no client.
    const QStringList expected {
        "createFileLogger",
        "log: ==================== Fenquill Started ====================",
        "log: App Version: 1.2.3",
        "log: System Version: Test OS 1",
        "log: Cloud library environment: Development (SecTask non disponibile)",
        "installBrowserUndo",
        "setOrientationCallback",
        "setFileOrientationProvider",
        "createImageCache",
        "setSourceIdentityProvider",
        "setXMPTransformProvider",
        "setCacheSuffixOverrideProvider",
        "setSidecarRedirectResolve",
        "setSidecarRedirectDidWrite",
        "loadOfflineDiskShadow",
        "setCachedRenderResolver",
        "initializeImageDecoder",
        "log: ✅ Image decoder initialized (using Qt image plugins, LibRaw and libheif)",
        "log: =============================================================",
        "startFeedbackQueue",
        "startFeedbackKeepalive",
        "installCrashHandlers",
        "log: Feedback build type: dev",
        "queue",
        "createUpdater",
        "filmEngineBuild",
        "queue",
        "activateLibrarySync",
        "startSearchIndexer",
        "reloadShareBadges",
        "forceDarkAppearance",
        "queue",
    };
    EXPECT_EQ(services.calls, expected);

    // The three blocks run after the launch work returned, each on its own turn, in order.
    services.calls.clear();
    // The record was cleared first, so the list below holds just what the queued blocks did.
    services.runQueued();
    const QStringList queued {
        "restoreFeedbackPalette",
        "installPresetsMenu",
        "loadPersistedPreviews /photos/a,/photos/b",
        "refreshPreviews /photos/a,/photos/b noforce",
        "refreshVolumes /photos/a,/photos/b",
        "sizeMainWindow",
    };
    EXPECT_EQ(services.calls, queued);
}

TEST(LaunchWork, BannerSaysUnknownWithoutAVersion)
{
    RecordingServices services;
    services.version.reset();
    AppDelegate delegate(services);
    delegate.didFinishLaunching();
    EXPECT_TRUE(services.logs.contains("App Version: Unknown"));
    // Sixth log line, index 5: the start banner, three lines of versions and environment, and the
    // decoder line come before it. The rule is 61 equals signs long.
    EXPECT_EQ(QString("=").repeated(61), services.logs.at(5));
}

TEST(LaunchWork, StartsTheFilmEngineClientOnlyForANonZeroBuild)
{
    RecordingServices services;
    // Any number other than zero would do. The first test covers the default, where no client call
    // follows the build query.
    services.engineBuild = 7;
    AppDelegate delegate(services);
    delegate.didFinishLaunching();
    const qsizetype at = services.calls.indexOf("filmEngineBuild");
    // indexOf gives -1 when the step is missing, and at + 1 would then quietly look at the first
    // call.
    ASSERT_GE(at, 0);
    // The status is set before the client starts, and both follow the build query directly.
    EXPECT_EQ(services.calls.at(at + 1), "setFilmEngineStatus 1 0");
    EXPECT_EQ(services.calls.at(at + 2), "startFilmEngineClient");
}

// Termination runs here without a launch before it, so its steps cannot count on launch having
// happened. The log is flushed after "App terminating" so that this line is included, and the
// settings are synced last so that values stored by earlier steps are saved too.
TEST(TerminationWork, RunsInOrderWithDefaultsSyncedLast)
{
    RecordingServices services;
    AppDelegate delegate(services);
    delegate.willTerminate();
    const QStringList expected { "quiesceDevelopRenderer", "shutdownImageDecoder",
        "drainFeedbackFileQueue", "flushOfflineDiskShadow", "checkpointSearchIndex", "log: App terminating",
        "flushBufferedLog", "syncDefaults" };
    EXPECT_EQ(services.calls, expected);
}

TEST(LaunchHooks, AnswerNothingWhileTheShadowKnowsNoMissingDisk)
{
    RecordingServices services;
    AppDelegate delegate(services);
    // Launching installs the hooks that the rest of the test calls through the services.
    delegate.didFinishLaunching();
    // No such file is needed: the hooks have to answer nothing for a path like this whether or not
    // it exists.
    const QString image = QStringLiteral("/media/user/Disk/IMG_1.CR2");
    EXPECT_EQ(services.fileOrientationProvider(image), std::nullopt);
    EXPECT_EQ(services.sourceIdentityProvider(image), std::nullopt);
    EXPECT_EQ(services.transformProvider(image), std::nullopt);
    EXPECT_EQ(services.suffixProvider(image), std::nullopt);
    EXPECT_EQ(services.redirect(image), std::nullopt);
    EXPECT_EQ(services.renderResolver(image), std::nullopt);
    services.didWrite(image); // records nothing for a present disk; must not fail
}

TEST(LaunchHooks, SidecarOrientationForPath)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A JPEG without EXIF: the file's own orientation is the identity.
    const QString image = folder.filePath("IMG_1.jpg");
    QImage pixels(8, 4, QImage::Format_RGB32);
    pixels.fill(Qt::gray);
    ASSERT_TRUE(pixels.save(image, "JPEG"));

    // The sidecar sits beside the photo under the same base name. Truncating matters because the
    // same file is rewritten for each case.
    auto writeSidecar = [&](int orientation) {
        QFile sidecar(folder.filePath("IMG_1.xmp"));
        ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly | QIODevice::Truncate));
        sidecar.write(QStringLiteral(
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
            "rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"%1\"/>"
            "</rdf:RDF></x:xmpmeta>")
                          .arg(orientation)
                          .toUtf8());
    };

    // A null path is accepted and gives 1, the identity orientation.
    EXPECT_EQ(AppDelegate::sidecarOrientationForPath(nullptr), 1);
    // Kept in a variable because constData() points into it and is used until the end of the test.
    const QByteArray path = QFile::encodeName(image);
    EXPECT_EQ(AppDelegate::sidecarOrientationForPath(path.constData()), 1); // no sidecar

    // The two values agree in every row because the photo itself has orientation 1, so nothing has
    // to be combined. A photo with another orientation would need differing values.
    struct Case {
        int sidecar;
        int expected;
    };
    // File orientation 1: the sidecar's value is the relative one; 1 gives 1 (same as the file).
    for (const Case c : { Case { 6, 6 }, Case { 1, 1 }, Case { 3, 3 }, Case { 8, 8 }, Case { 2, 2 },
             Case { 5, 5 } }) {
        writeSidecar(c.sidecar);
        // Sidecar results are remembered per photo. Without this the lookup made before any
        // sidecar existed could answer for the first case, and the 6 of the first case for the 1
        // of the second.
        fq::XMPSidecarManager::invalidateMemo(image);
        EXPECT_EQ(AppDelegate::sidecarOrientationForPath(path.constData()), c.expected)
            << "sidecar " << c.sidecar;
    }
}
