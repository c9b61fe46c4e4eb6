// The application delegate: the launch and termination work, and the requests the desktop sends
// while the program runs (open files and folders, reopen, select all, accept a share).
#pragma once

#include "app/AppServices.h"
#include "librarykit/CloudShareMetadata.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace fq {

class FolderManager;
class SelectionManager;

// Main thread. Holds no state between requests.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds revealTimeout { 6 };

    // The application's windows in order (the main window first).
    using WindowList = std::function<QList<QWidget *>()>;

    explicit AppDelegate(AppServices &services, QObject *parent = nullptr);
    // For tests: the browsing model and selection to drive instead of the shared ones.
    AppDelegate(AppServices &services, FolderManager &folders, SelectionManager &selection,
        QObject *parent = nullptr);

    void setWindowList(WindowList windows) { m_windows = std::move(windows); }

    // --- launch and termination
    void didFinishLaunching();
    void willTerminate();
    // The block the launch work queues second: the presets menu and the favourites' previews.
    void installMenusAndFavourites();

    // --- requests
    // Shows the file or folder at the path in the browser; answers true in every case.
    bool openFile(const QString &path);
    // Handles the first URL only: a file URL opens in the browser, a share link is accepted.
    void openURLs(const QList<QUrl> &urls);
    bool shouldHandleReopen(bool hasVisibleWindows);
    // No untitled window is ever created.
    bool shouldOpenUntitledFile() const { return false; }
    // Select All when no text field takes it: the grid selects all images.
    void selectAll();
    // A share link: asks the cloud layer what the link is and accepts it from that answer only,
    // on a later main-queue turn.
    void acceptShareLink(const QUrl &url);
    // A library folder or a received gallery, either joined only with the user's consent.
    void acceptShare(const CloudShareMetadata &metadata);

    void openInBrowser(const QString &path);
    void showWindows(bool hasVisibleWindows);

    // --- hooks set by the launch work (any thread)
    static int32_t sidecarOrientationForPath(const char *utf8Path);
    static std::optional<XMPOrientation> fileOrientationForMissingDisk(const QString &imagePath);
    static std::optional<MultiResolutionCache::SourceIdentity> shadowSourceIdentity(
        const QString &imagePath);
    static std::optional<XMPTransformState> shadowTransformState(const QString &imagePath);
    static std::optional<QString> shadowCacheSuffix(const QString &imagePath);
    static std::optional<QString> shadowSidecarLocation(const QString &imagePath);
    static void noteSidecarWritten(const QString &imagePath);
    // The valid cached level with the greatest pixel size.
    static std::optional<QString> cachedRenderFor(const QString &imagePath);

private:
    void openReceivedGallery(const CloudShareMetadata &metadata);
    void log(const QString &message, std::source_location where = std::source_location::current());
    FolderManager &folders();
    SelectionManager &selection();

    AppServices &m_services;
    FolderManager *m_folders = nullptr;
    SelectionManager *m_selection = nullptr;
    WindowList m_windows;
};

} // namespace fq
