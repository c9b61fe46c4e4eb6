// The services the launch and termination work starts and stops, behind one interface so the
// order of the work can be checked step by step with recording stand-ins.
#pragma once

#include "cache/MultiResolutionCache.h"
#include "develop/core/Geometry.h"
#include "xmp/XMPOrientation.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <source_location>

namespace fq {

// Main thread. Each member is one step of the launch or termination work; DefaultAppServices
// calls the real services.
class AppServices
{
public:
    // The develop core's: what the editor and the develop renders orient a file by.
    using OrientationCallback = FQOrientationProvider;
    using FileOrientationProvider = std::function<std::optional<XMPOrientation>(const QString &)>;
    using SourceIdentityProvider
        = std::function<std::optional<MultiResolutionCache::SourceIdentity>(const QString &)>;
    using TransformProvider = std::function<std::optional<XMPTransformState>(const QString &)>;
    using PathAnswer = std::function<std::optional<QString>(const QString &)>;
    using PathAction = std::function<void(const QString &)>;

    virtual ~AppServices();

    // --- what the banner reports
    virtual std::optional<QString> applicationVersion() = 0;
    virtual QString systemVersion() = 0;
    virtual bool cloudProduction() = 0;
    virtual QString cloudEnvironmentSource() = 0;

    // --- launch
    virtual void createFileLogger() = 0;
    virtual void log(const QString &message, std::source_location where) = 0;
    virtual void installBrowserUndo() = 0;
    virtual void setOrientationCallback(OrientationCallback callback) = 0;
    virtual void setFileOrientationProvider(FileOrientationProvider provider) = 0;
    virtual void createImageCache() = 0;
    virtual void setSourceIdentityProvider(SourceIdentityProvider provider) = 0;
    virtual void setXMPTransformProvider(TransformProvider provider) = 0;
    virtual void setCacheSuffixOverrideProvider(PathAnswer provider) = 0;
    virtual void setSidecarRedirectResolve(PathAnswer resolve) = 0;
    virtual void setSidecarRedirectDidWrite(PathAction didWrite) = 0;
    virtual void loadOfflineDiskShadow() = 0;
    virtual void setCachedRenderResolver(PathAnswer resolver) = 0;
    virtual void initializeImageDecoder() = 0;
    virtual void startFeedbackQueue() = 0;
    virtual void startFeedbackKeepalive() = 0;
    virtual void installCrashHandlers() = 0;
    virtual QString feedbackBuildType() = 0;
    virtual void restoreFeedbackPalette() = 0;
    virtual void createUpdater() = 0;
    virtual int filmEngineBuild() = 0;
    virtual void setFilmEngineStatus(int status, int pluginCount) = 0;
    virtual void startFilmEngineClient() = 0;
    virtual void installPresetsMenu() = 0;
    virtual QStringList mappedFolderURLs() = 0;
    virtual void loadPersistedPreviews(const QStringList &folderURLs) = 0;
    virtual void refreshPreviews(const QStringList &folderURLs, bool force) = 0;
    virtual void refreshVolumes(const QStringList &folderURLs) = 0;
    virtual void activateLibrarySync() = 0;
    virtual void startSearchIndexer() = 0;
    virtual void reloadShareBadges() = 0;
    virtual void forceDarkAppearance() = 0;
    virtual void sizeMainWindow() = 0;
    // Queues a block for a later turn of the main queue.
    virtual void queueOnMain(std::function<void()> block) = 0;

    // --- termination
    virtual void quiesceDevelopRenderer() = 0;
    virtual void shutdownImageDecoder() = 0;
    virtual void drainFeedbackFileQueue() = 0;
    // Writes the offline shadow's changed indexes, so an offline edit made just before quitting is kept.
    virtual void flushOfflineDiskShadow() = 0;
    // Folds the search index's write-ahead log into its database file.
    virtual void checkpointSearchIndex() = 0;
    virtual void flushBufferedLog() = 0;
    virtual void syncDefaults() = 0;
};

// The real services. `sizeMainWindow` is given by the application, which knows its windows.
class DefaultAppServices : public AppServices
{
public:
    DefaultAppServices() = default;

    // The two steps that act on the application's windows; the application sets them.
    void setWindowSteps(
        std::function<void()> sizeMainWindow, std::function<void()> forceDarkAppearance);

    std::optional<QString> applicationVersion() override;
    QString systemVersion() override;
    bool cloudProduction() override;
    QString cloudEnvironmentSource() override;
    void createFileLogger() override;
    void log(const QString &message, std::source_location where) override;
    void installBrowserUndo() override;
    void setOrientationCallback(OrientationCallback callback) override;
    void setFileOrientationProvider(FileOrientationProvider provider) override;
    void createImageCache() override;
    void setSourceIdentityProvider(SourceIdentityProvider provider) override;
    void setXMPTransformProvider(TransformProvider provider) override;
    void setCacheSuffixOverrideProvider(PathAnswer provider) override;
    void setSidecarRedirectResolve(PathAnswer resolve) override;
    void setSidecarRedirectDidWrite(PathAction didWrite) override;
    void loadOfflineDiskShadow() override;
    void setCachedRenderResolver(PathAnswer resolver) override;
    void initializeImageDecoder() override;
    void startFeedbackQueue() override;
    void startFeedbackKeepalive() override;
    void installCrashHandlers() override;
    QString feedbackBuildType() override;
    void restoreFeedbackPalette() override;
    void createUpdater() override;
    int filmEngineBuild() override;
    void setFilmEngineStatus(int status, int pluginCount) override;
    void startFilmEngineClient() override;
    void installPresetsMenu() override;
    QStringList mappedFolderURLs() override;
    void loadPersistedPreviews(const QStringList &folderURLs) override;
    void refreshPreviews(const QStringList &folderURLs, bool force) override;
    void refreshVolumes(const QStringList &folderURLs) override;
    void activateLibrarySync() override;
    void startSearchIndexer() override;
    void reloadShareBadges() override;
    void forceDarkAppearance() override;
    void sizeMainWindow() override;
    void queueOnMain(std::function<void()> block) override;
    void quiesceDevelopRenderer() override;
    void shutdownImageDecoder() override;
    void drainFeedbackFileQueue() override;
    void flushOfflineDiskShadow() override;
    void checkpointSearchIndex() override;
    void flushBufferedLog() override;
    void syncDefaults() override;

private:
    std::function<void()> m_sizeMainWindow;
    std::function<void()> m_forceDarkAppearance;
};

} // namespace fq
