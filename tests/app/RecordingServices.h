// Stand-ins for the launch and termination services that record each call in order.
#pragma once

#include "app/AppServices.h"

#include <QtCore/QStringList>

#include <functional>
#include <vector>

namespace fq::test {

// Turns each launch or termination step into a line of text in `calls`, so a test can compare the
// whole sequence with an expected list. Plain queries such as the version or the mapped folders
// are answered from fixed or settable values and mostly leave no line. Handlers given to the
// setters are kept in public fields, where a test can inspect or call them. Blocks meant for the
// main queue are held until runQueued(), so the test decides when the later turn comes.
class RecordingServices : public AppServices
{
public:
    // One list for all recorded steps, log messages included, so their order relative to each
    // other is kept.
    QStringList calls;
    // The log messages alone and without the "log: " prefix, for tests that care about the text
    // and not about the steps around it.
    QStringList logs;
    // Blocks in the order they were queued; they stay here unrun until runQueued().
    std::vector<std::function<void()>> queued;
    // Optional, so a test can also reset it and play a program without a version.
    std::optional<QString> version = QStringLiteral("1.2.3");
    // The answer of filmEngineBuild(); set it before the launch work asks.
    int engineBuild = 0;
    // The answer of mappedFolderURLs(); the preview and volume calls record whatever list they are
    // handed, not this field.
    QStringList favourites { QStringLiteral("/photos/a"), QStringLiteral("/photos/b") };

    // Each field holds what its setter was last given; a second call replaces the first, while
    // `calls` shows both.
    FileOrientationProvider fileOrientationProvider;
    SourceIdentityProvider sourceIdentityProvider;
    TransformProvider transformProvider;
    PathAnswer suffixProvider;
    PathAnswer redirect;
    PathAction didWrite;
    PathAnswer renderResolver;
    OrientationCallback orientationCallback = nullptr;

    // Runs the queued blocks in order, as the main queue would on its later turns.
    void runQueued()
    {
        // The blocks are moved out before any runs. A block that calls queueOnMain() then appends
        // to `queued` and not to the vector being looped over, which could invalidate the loop.
        // The added block waits for the next runQueued(): if A queues B, the first call runs A and
        // the second runs B.
        auto blocks = std::move(queued);
        // Makes the list empty whatever state the move left it in.
        queued.clear();
        for (auto &block : blocks)
            block();
    }

    std::optional<QString> applicationVersion() override { return version; }
    QString systemVersion() override { return QStringLiteral("Test OS 1"); }
    bool cloudProduction() override { return false; }
    QString cloudEnvironmentSource() override { return QStringLiteral("SecTask non disponibile"); }
    void createFileLogger() override { calls << QStringLiteral("createFileLogger"); }
    // The source location is dropped, so expected lines do not depend on where the message was
    // logged.
    void log(const QString &message, std::source_location) override
    {
        // With the message "x", `calls` gets "log: x" and `logs` gets "x".
        calls << QStringLiteral("log: ") + message;
        logs << message;
    }
    void installBrowserUndo() override { calls << QStringLiteral("installBrowserUndo"); }
    void setOrientationCallback(OrientationCallback callback) override
    {
        orientationCallback = callback;
        calls << QStringLiteral("setOrientationCallback");
    }
    void setFileOrientationProvider(FileOrientationProvider provider) override
    {
        fileOrientationProvider = std::move(provider);
        calls << QStringLiteral("setFileOrientationProvider");
    }
    void createImageCache() override { calls << QStringLiteral("createImageCache"); }
    void setSourceIdentityProvider(SourceIdentityProvider provider) override
    {
        sourceIdentityProvider = std::move(provider);
        calls << QStringLiteral("setSourceIdentityProvider");
    }
    void setXMPTransformProvider(TransformProvider provider) override
    {
        transformProvider = std::move(provider);
        calls << QStringLiteral("setXMPTransformProvider");
    }
    void setCacheSuffixOverrideProvider(PathAnswer provider) override
    {
        suffixProvider = std::move(provider);
        calls << QStringLiteral("setCacheSuffixOverrideProvider");
    }
    void setSidecarRedirectResolve(PathAnswer resolve) override
    {
        redirect = std::move(resolve);
        calls << QStringLiteral("setSidecarRedirectResolve");
    }
    void setSidecarRedirectDidWrite(PathAction action) override
    {
        didWrite = std::move(action);
        calls << QStringLiteral("setSidecarRedirectDidWrite");
    }
    void loadOfflineDiskShadow() override { calls << QStringLiteral("loadOfflineDiskShadow"); }
    void setCachedRenderResolver(PathAnswer resolver) override
    {
        renderResolver = std::move(resolver);
        calls << QStringLiteral("setCachedRenderResolver");
    }
    void initializeImageDecoder() override { calls << QStringLiteral("initializeImageDecoder"); }
    void startFeedbackQueue() override { calls << QStringLiteral("startFeedbackQueue"); }
    void startFeedbackKeepalive() override { calls << QStringLiteral("startFeedbackKeepalive"); }
    void installCrashHandlers() override { calls << QStringLiteral("installCrashHandlers"); }
    QString feedbackBuildType() override { return QStringLiteral("dev"); }
    void restoreFeedbackPalette() override { calls << QStringLiteral("restoreFeedbackPalette"); }
    void createUpdater() override { calls << QStringLiteral("createUpdater"); }
    // Unlike the other queries this one is recorded, so a test can check when the build was asked
    // for.
    int filmEngineBuild() override
    {
        calls << QStringLiteral("filmEngineBuild");
        return engineBuild;
    }
    void setFilmEngineStatus(int status, int pluginCount) override
    {
        // Status 1 with 3 plugins is recorded as "setFilmEngineStatus 1 3".
        calls << QStringLiteral("setFilmEngineStatus %1 %2").arg(status).arg(pluginCount);
    }
    void startFilmEngineClient() override { calls << QStringLiteral("startFilmEngineClient"); }
    void installPresetsMenu() override { calls << QStringLiteral("installPresetsMenu"); }
    QStringList mappedFolderURLs() override { return favourites; }
    void loadPersistedPreviews(const QStringList &urls) override
    {
        // With the default favourites the line is "loadPersistedPreviews /photos/a,/photos/b"; an
        // empty list leaves the trailing space after the name.
        calls << QStringLiteral("loadPersistedPreviews ") + urls.join(QLatin1Char(','));
    }
    void refreshPreviews(const QStringList &urls, bool force) override
    {
        // The flag is spelled out at the end in both cases: "/photos/a" with force gives
        // "refreshPreviews /photos/a force", without it "refreshPreviews /photos/a noforce".
        calls << QStringLiteral("refreshPreviews ") + urls.join(QLatin1Char(','))
                + (force ? QStringLiteral(" force") : QStringLiteral(" noforce"));
    }
    void refreshVolumes(const QStringList &urls) override
    {
        calls << QStringLiteral("refreshVolumes ") + urls.join(QLatin1Char(','));
    }
    void activateLibrarySync() override { calls << QStringLiteral("activateLibrarySync"); }
    void startSearchIndexer() override { calls << QStringLiteral("startSearchIndexer"); }
    void reloadShareBadges() override { calls << QStringLiteral("reloadShareBadges"); }
    void forceDarkAppearance() override { calls << QStringLiteral("forceDarkAppearance"); }
    void sizeMainWindow() override { calls << QStringLiteral("sizeMainWindow"); }
    void queueOnMain(std::function<void()> block) override
    {
        // Records only that something was queued. The steps inside the block show up in `calls`
        // after runQueued(), which separates work done at once from work put off.
        calls << QStringLiteral("queue");
        queued.push_back(std::move(block));
    }
    // The termination steps record their names and return at once; nothing is waited for or
    // written, so only their order can be tested with this class.
    void quiesceDevelopRenderer() override { calls << QStringLiteral("quiesceDevelopRenderer"); }
    void shutdownImageDecoder() override { calls << QStringLiteral("shutdownImageDecoder"); }
    void drainFeedbackFileQueue() override { calls << QStringLiteral("drainFeedbackFileQueue"); }
    void flushOfflineDiskShadow() override { calls << QStringLiteral("flushOfflineDiskShadow"); }
    void checkpointSearchIndex() override { calls << QStringLiteral("checkpointSearchIndex"); }
    void flushBufferedLog() override { calls << QStringLiteral("flushBufferedLog"); }
    void syncDefaults() override { calls << QStringLiteral("syncDefaults"); }
};

} // namespace fq::test
