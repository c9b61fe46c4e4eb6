// Opening folders, back, forward and up, the last folder across launches, and following the open
// folder when it moved on disk; see FolderManager.h.
#include "browser/FolderManager.h"

#include "browser/BrowserHooks.h"
#include "browser/FolderManagerInternal.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"
#include "utils/ConsoleLine.h"
#include "utils/Log.h"
#include "utils/TWSecurityScope.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

namespace fq {

using browser_detail::isOnUnmountedDisk;
using browser_detail::kPreviewCrawlDepth;
using browser_detail::kPreviewCrawlLimit;
using browser_detail::liesUnder;

namespace {

// Counted from the move itself: applyMovedSelection drops the remembered selection once this has
// passed, so a late scan cannot pull back a selection from long ago.
constexpr std::chrono::seconds kMovedSelectionLifetime { 20 };
// Delay after a scan's publication at which the selection is put back once more and then
// forgotten.
constexpr std::chrono::milliseconds kMovedSelectionLastTry { 400 };

QString componentOrNil(const std::optional<QString> &url)
{
    return url ? path::lastComponent(*url) : QStringLiteral("nil");
}

} // namespace

// The url rewritten for a move of oldPath to newPath; none when it does not lie under oldPath.
std::optional<QString> remapMovedURL(
    const QString &url, const QString &oldPath, const QString &newPath)
{
    // Only url is standardized here, so oldPath must arrive in standardized form or neither test
    // matches. With oldPath "/a/b" and newPath "/x", "/a/b/c.jpg" keeps its tail from index 4,
    // "/c.jpg", and becomes "/x/c.jpg".
    const QString p = path::standardized(url);
    if (p == oldPath)
        return newPath;
    if (liesUnder(p, oldPath))
        return newPath + p.mid(oldPath.size());
    return std::nullopt;
}

// Takes one of three ways: a path on a missing disk is shown from the offline shadow, a folder or
// a path that does not exist is scanned and watched, and an existing file is shown alone. Each way
// records the folder being left before replacing it, and clears the forward list.
void FolderManager::navigateTo(const QString &url, const std::optional<QString> &selectFolder)
{
    printConsoleLine(QStringLiteral("📍 navigateTo: url = '") + path::lastComponent(url)
        + QStringLiteral("', selectFolder = '") + componentOrNil(selectFolder) + QStringLiteral("'"));
    // Must come before the refresh below, which copies the generation into its scan request. Scans
    // requested earlier carry the old number, and applyScanResult discards them when they arrive.
    advanceNavigationGeneration();
    m_selectionBeforeSearch.reset();
    clearSearch();
    clearCatalogSelection();
    // Reads m_currentDirectory, so it has to run before that member is overwritten. Opening B from
    // A with an empty history leaves the history as [A]; with nothing open yet, nothing is
    // appended.
    const auto push = [this] {
        if (m_currentDirectory)
            m_navigationHistory.append(*m_currentDirectory);
        m_navigationForward.clear();
    };

    // Decided before the path is examined on disk: a folder of a missing disk would look
    // nonexistent and fall into the scanning branch. Here nothing is scanned or watched, and the
    // last-folder record keeps its earlier value.
    if (isOnUnmountedDisk(url)) {
        push();
        m_currentDirectory = url;
        m_folderToSelect = selectFolder;
        m_currentDirectoryIsAvailable = false;
        Q_EMIT currentDirectoryChanged();
        stopDirectoryMonitor();
        // On success the shadow has already published its items, so clearing the listing
        // afterwards would wipe them.
        if (showOfflineShadow(url))
            return;
        clearListing();
        BufferedLogger::shared().log(QStringLiteral("💾 disco non collegato: ") + url
            + QStringLiteral(" — nessuna scansione, bookmark intatto"));
        return;
    }

    m_currentDirectoryIsAvailable = true;
    const QFileInfo info(url);
    // A path that does not exist is handled as a folder too; only something that exists and is not
    // a directory gets past this block.
    if (!info.exists() || info.isDir()) {
        // Taken and emptied by the next refreshCurrentDirectory that starts a scan, so the time
        // since the click is logged for that scan only.
        m_navigationStartedAt = Clock::now();
        push();
        m_currentDirectory = url;
        m_folderToSelect = selectFolder;
        Q_EMIT currentDirectoryChanged();
        printConsoleLine(QStringLiteral("   → folderToSelect is now set to: '")
            + componentOrNil(m_folderToSelect) + QStringLiteral("'"));
        saveLastDirectory(url);
        logMessage(QStringLiteral("📂 Opened folder: ") + url);
        // Releases the previous folder's watch and cancels its delayed rescan.
        // startDirectoryMonitor overwrites the held watch without releasing it, so a stop has to
        // come before each start.
        stopDirectoryMonitor();
        BrowserHooks::call(BrowserHooks::setPriorityDirectory, path::standardized(url));
        BrowserHooks::call(BrowserHooks::cancelQueuedPrefetch);
        refreshCurrentDirectory();
        startDirectoryMonitor(url);
        BrowserHooks::call(BrowserHooks::scheduleCrawl, url, kPreviewCrawlDepth, kPreviewCrawlLimit);
        return;
    }

    // From here the path is an existing file. It is listed on its own by refreshImage, with no
    // folder watch and no crawl, and its parent gets the priority instead.
    push();
    m_currentDirectory = url;
    m_folderToSelect.reset();
    Q_EMIT currentDirectoryChanged();
    saveLastDirectory(url);
    stopDirectoryMonitor();
    BrowserHooks::call(BrowserHooks::setPriorityDirectory,
        path::standardized(path::deletingLastComponent(url)));
    BrowserHooks::call(BrowserHooks::cancelQueuedPrefetch);
    refreshImage(url);
}

// Moves one entry between the two lists instead of calling navigateTo, which would clear the
// forward list. With history [A, B] and C open, B is opened, the history becomes [A], C goes to
// the forward list and is the folder to select.
void FolderManager::goBack()
{
    if (m_navigationHistory.isEmpty())
        return;
    const QString target = m_navigationHistory.takeLast();
    if (m_currentDirectory)
        m_navigationForward.append(*m_currentDirectory);
    openFromHistory(target, m_currentDirectory);
}

// The mirror of goBack: the open folder returns to the history and the newest forward entry is
// opened. That entry is also the one to select, as there is no child folder being left.
void FolderManager::goForward()
{
    if (m_navigationForward.isEmpty())
        return;
    const QString target = m_navigationForward.takeLast();
    if (m_currentDirectory)
        m_navigationHistory.append(*m_currentDirectory);
    openFromHistory(target, target);
}

// Expects the caller to have updated both history lists already; it only switches the folder,
// scans it and sets up its watch. The search and the last-folder record are left as they are.
void FolderManager::openFromHistory(const QString &target, const std::optional<QString> &select)
{
    // Must stay the first statement: goBack passes m_currentDirectory itself by reference, and the
    // next assignment overwrites it. In the other order the folder to select would become the
    // target instead of the folder just left.
    m_folderToSelect = select;
    m_currentDirectory = target;
    Q_EMIT currentDirectoryChanged();
    // Like any navigation: a scan of the folder left behind must not publish, and the folder on
    // screen is the one watched.
    advanceNavigationGeneration();
    stopDirectoryMonitor();
    refreshCurrentDirectory();
    // refreshCurrentDirectory has just updated the availability flag, so this test has to follow
    // it. A single file or a folder on a missing disk gets no watch.
    if (m_currentDirectoryIsAvailable && QFileInfo(target).isDir())
        startDirectoryMonitor(target);
}

// Counts the components of the parent, not of the open folder. With "/Users/Shared" open the
// parent "/Users" counts two and going up is allowed; with "/Users" open the parent "/" counts one
// and it is refused.
bool FolderManager::canGoToParentFolder() const
{
    if (!m_currentDirectory)
        return false;
    const QString parent = path::deletingLastComponent(path::standardized(*m_currentDirectory));
    // Path components count the leading "/": the root has one, "/Users" two.
    return parent.split(u'/', Qt::SkipEmptyParts).size() + 1 > 1;
}

// Going up is an ordinary navigation: it adds the open folder to the history and clears the
// forward list. The folder being left is passed as the one to select in its parent.
void FolderManager::goToParentFolder()
{
    if (!m_currentDirectory) {
        printConsoleLine(QStringLiteral("❌ goToParentFolder: no current directory"));
        return;
    }
    const QString current = *m_currentDirectory;
    const QString parent = path::deletingLastComponent(path::standardized(current));
    printConsoleLine(QStringLiteral("🔙 goToParentFolder: current = '") + path::lastComponent(current)
        + QStringLiteral("', parent = '") + path::lastComponent(parent) + QStringLiteral("'"));
    if (!canGoToParentFolder()) {
        printConsoleLine(QStringLiteral("❌ Cannot go to parent - at root directory"));
        return;
    }
    printConsoleLine(QStringLiteral("✅ Calling navigateTo(parent: '") + path::lastComponent(parent)
        + QStringLiteral("', selectFolder: '") + path::lastComponent(current) + QStringLiteral("')"));
    navigateTo(parent, current);
}

// Stores the path and then reads it back to log what the store really holds. A failed or differing
// record is only logged; the caller gets no result and carries on.
void FolderManager::saveLastDirectory(const QString &url)
{
    printConsoleLine(QStringLiteral("💾 saveLastDirectory called with: ") + url);
    // The last-folder record lives where the security scope keeps bookmarks: the shared store.
    TWSecurityScope::storeBookmark(url, lastDirectoryKey);
    Defaults::shared().requestSync();
    const auto stored = TWSecurityScope::storedBookmark(lastDirectoryKey);
    if (!stored) {
        printConsoleLine(QStringLiteral("❌ Failed to save path!"));
        return;
    }
    printConsoleLine(QStringLiteral("✅ Verified saved path: ") + stored->path
        + QStringLiteral(" (bookmark: ")
        + (stored->bookmark ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")"));
    if (stored->path != url)
        printConsoleLine(QStringLiteral("⚠️ Path mismatch! Expected: ") + url
            + QStringLiteral(", Got: ") + stored->path);
}

// Picks the folder to open at launch: the saved one if it can be read, granted or is on a missing
// disk, otherwise the first standard folder that exists. The choice then goes through navigateTo
// like any other.
void FolderManager::restoreLastDirectory()
{
    printConsoleLine(QStringLiteral("📂 restoreLastDirectory() called"));
    if (m_hasRestoredLastDirectory) {
        printConsoleLine(QStringLiteral("📂 → already restored, ignoring duplicate onAppear"));
        return;
    }
    // Set before any work, so a second call does nothing even if this one ends without opening a
    // folder.
    m_hasRestoredLastDirectory = true;
    printConsoleLine(QStringLiteral("📂 UserDefaults key: '") + lastDirectoryKey + QStringLiteral("'"));
    QStringList keys;
    // For the log only. A key counts as present when either of the two stores holds it.
    for (const QString &key : { userDefaultsKey, lastDirectoryKey, lastScrollOffsetKey,
             SelectionManager::userDefaultsKey, SelectionManager::folderDefaultsKey }) {
        if (m_defaults.contains(key) || Defaults::shared().contains(key))
            keys.append(key);
    }
    printConsoleLine(QStringLiteral("📂 All UserDefaults keys: [") + keys.join(QStringLiteral(", "))
        + QStringLiteral("]"));

    std::optional<QString> folder;
    const std::optional<QString> candidate = TWSecurityScope::resolveBookmark(lastDirectoryKey);
    if (!candidate) {
        printConsoleLine(QStringLiteral("📂 ❌ NO saved directory found in UserDefaults!"));
    } else {
        printConsoleLine(
            QStringLiteral("📂 ✅ Found saved directory: '") + *candidate + QStringLiteral("'"));
        // The order of these cases matters: readable first, then asking for permission, and only
        // then the question whether the path is gone or its disk is just absent. Forgetting the
        // record is left for a path that is not on a missing disk.
        if (TWSecurityScope::canRead(*candidate)) {
            printConsoleLine(QStringLiteral("✅ Directory exists and is valid: ") + *candidate);
            folder = candidate;
        } else if (TWSecurityScope::isSandboxed()
            && !TWSecurityScope::promptedPaths().contains(path::standardized(*candidate))) {
            printConsoleLine(QStringLiteral("🔒 Last directory needs permission: ") + *candidate);
            // The folder granted may differ from the one asked for, so the saved path is kept if
            // it can now be read and the granted one is used otherwise. If the request yields
            // nothing, folder stays empty and the default search below takes over.
            if (const auto granted = TWSecurityScope::requestAccess(*candidate, lastDirectoryKey))
                folder = TWSecurityScope::canRead(*candidate) ? *candidate : *granted;
        } else if (!isOnUnmountedDisk(*candidate)) {
            // Also reached inside the sandbox for an unreadable path that was already prompted
            // for, so the same question is not put again.
            Defaults::shared().remove(lastDirectoryKey);
            printConsoleLine(QStringLiteral("⚠️ Last directory no longer exists: ") + *candidate);
        } else {
            BufferedLogger::shared().log(
                QStringLiteral("💾 ultima cartella su disco non collegato: ") + *candidate);
            // A folder on a missing disk is kept as the choice, because navigateTo can show it
            // from the offline shadow.
            folder = candidate;
        }
    }
    if (!folder) {
        printConsoleLine(QStringLiteral("📂 No saved directory available, using default folder"));
        const QList<QStandardPaths::StandardLocation> locations { QStandardPaths::PicturesLocation,
            QStandardPaths::HomeLocation, QStandardPaths::DesktopLocation };
        // Tries Pictures, then Home, then Desktop, looking only at the first path of each. A
        // location with no path, or whose path is not an existing directory, is passed over.
        for (const auto location : locations) {
            const QStringList paths = QStandardPaths::standardLocations(location);
            if (!paths.isEmpty() && QFileInfo(paths.first()).isDir()) {
                folder = paths.first();
                printConsoleLine(QStringLiteral("📂 Using default folder: ") + *folder);
                break;
            }
        }
    }
    if (!folder) {
        printConsoleLine(QStringLiteral("❌ No directory to navigate to!"));
        return;
    }
    printConsoleLine(QStringLiteral("📂 Navigating to: ") + *folder);
    navigateTo(*folder);
}

// Rewrites the paths held by the browser after a move on disk. The result is true only when the
// open folder was moved itself or lies under the moved one: with "/p/a" moved to "/p/b", an open
// "/p/a/x" becomes "/p/b/x". It can be false although history entries were rewritten.
bool FolderManager::followMovedOpenFolder(const QString &oldURL, const QString &newURL)
{
    const QString oldPath = path::standardized(oldURL);
    const QString newPath = path::standardized(newURL);
    // A move onto the same path would rescan for nothing, and an empty old path names no folder to
    // follow.
    if (oldPath == newPath || oldPath.isEmpty())
        return false;
    const auto remapAll = [&](QStringList &urls) {
        for (QString &url : urls) {
            if (const auto moved = remapMovedURL(url, oldPath, newPath))
                url = *moved;
        }
    };
    // Done before looking at the open folder, so back and forward lead to the new place even when
    // the open folder is not affected.
    remapAll(m_navigationHistory);
    remapAll(m_navigationForward);
    if (!m_currentDirectory)
        return false;
    const std::optional<QString> moved = remapMovedURL(*m_currentDirectory, oldPath, newPath);
    if (!moved)
        return false;
    BufferedLogger::shared().log(
        QStringLiteral("📂 la cartella aperta e' stata spostata sul disco: ") + *m_currentDirectory
        + QStringLiteral(" → ") + *moved + QStringLiteral(" — il browser la segue, selezione compresa"));
    // Gives none for a url outside the moved folder, so that part of the selection is not
    // reapplied. The multiple selection differs: remapAll leaves urls from elsewhere in the list
    // unchanged.
    const auto remapOptional = [&](const std::optional<QString> &url) -> std::optional<QString> {
        return url ? remapMovedURL(*url, oldPath, newPath) : std::nullopt;
    };
    QStringList multi = m_selection.multiSelectedImageURLs();
    remapAll(multi);
    m_movedSelection = MovedSelection { *moved, remapOptional(m_selection.selectedImageURL()),
        remapOptional(m_selection.selectedFolderURL()), multi,
        Clock::now() + kMovedSelectionLifetime };
    // Applied at once and again after the rescan, through reapplyMovedSelectionAfterScan, which
    // recognises the scan by the directory stored in the record.
    applyMovedSelection();
    m_currentDirectory = *moved;
    // A pending folder to select that lies outside the moved folder keeps its old value.
    if (m_folderToSelect) {
        if (const auto folder = remapMovedURL(*m_folderToSelect, oldPath, newPath))
            m_folderToSelect = folder;
    }
    Q_EMIT currentDirectoryChanged();
    // Without this the next launch would look for the folder at its old path.
    saveLastDirectory(*moved);
    stopDirectoryMonitor();
    BrowserHooks::call(BrowserHooks::setPriorityDirectory, *moved);
    refreshCurrentDirectory();
    startDirectoryMonitor(*moved);
    return true;
}

// Reacts when the open folder, or a folder above it, exists again. It reports whether the open
// folder was rescanned and watched anew.
bool FolderManager::followReappearedFolder(const QString &folder)
{
    if (!m_currentDirectory)
        return false;
    const QString open = path::standardized(*m_currentDirectory);
    const QString made = path::standardized(folder);
    // The added slash keeps siblings apart: with "/a/bc" open, a new "/a/b" does not match, while
    // with "/a/b/c" open it does.
    if (open != made && !open.startsWith(made + u'/'))
        return false;
    // A parent can come back without the open folder inside it; there is nothing to list or watch
    // then.
    if (!QFileInfo(open).isDir())
        return false;
    // The watch of a folder that was gone watches nothing: it is made again on the new folder.
    stopDirectoryMonitor();
    refreshCurrentDirectory();
    startDirectoryMonitor(*m_currentDirectory);
    return true;
}

// Leaves the record in place after applying it, because it is called several times for one move.
// An image takes precedence over a folder, and the multiple selection is restored only together
// with an image.
void FolderManager::applyMovedSelection()
{
    if (!m_movedSelection)
        return;
    if (Clock::now() >= m_movedSelection->until) {
        m_movedSelection.reset();
        return;
    }
    if (m_movedSelection->image) {
        m_selection.selectImage(m_movedSelection->image);
        if (!m_movedSelection->multi.isEmpty())
            m_selection.setMultiSelectedImageURLs(m_movedSelection->multi);
    } else if (m_movedSelection->folder) {
        m_selection.selectFolder(m_movedSelection->folder);
    }
}

// Puts the selection back three times: now, on the next turn of the main queue, and after the
// last-try delay, which also forgets it. A scan of another folder leaves the record waiting for
// the right one.
void FolderManager::reapplyMovedSelectionAfterScan(const QString &folder)
{
    if (!m_movedSelection
        || path::standardized(m_movedSelection->directory) != path::standardized(folder))
        return;
    applyMovedSelection();
    // The blocks can outlive the manager, so each one tests this pointer before using it.
    QPointer<FolderManager> self(this);
    DispatchQueue::main().async([self] {
        if (self)
            self->applyMovedSelection();
    });
    DispatchQueue::main().asyncAfter(kMovedSelectionLastTry, [self] {
        if (!self)
            return;
        self->applyMovedSelection();
        self->m_movedSelection.reset();
    });
}

} // namespace fq
