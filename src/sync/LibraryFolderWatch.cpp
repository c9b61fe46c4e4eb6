// The library's folders watched for what other programs do to their files, and folders read again
// without a browser; see LibrarySyncCore.h.
#include "sync/LibrarySyncCore.h"

#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/hooks/LaunchHook.h"
#include "platform/inotify/DirectoryWatcher.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncLog.h"
#include "sync/SyncStore.h"

#include <QtCore/QFileInfo>

namespace fq {

using sync_detail::log;

namespace {

// Turns file changes made by other programs into folder scans. watchLibraryFolder() sets a watch
// whose events become notes, and flushFolderNotes() later lists each noted folder again and scans
// it only when its file names differ from the stored ones. readFolderAgainAndWait() leaves out
// that comparison and waits for its scan. Both ways need the lister given to
// setFolderImageLister() and do nothing without it.
LaunchHook<QStringList(const QString &)> g_folderLister;
const hookRegistry::Listed listedFolderLister { "LibrarySyncCore::folderImageLister", g_folderLister };

// Each watch is one kernel watch; a run that browsed more folders watches the first ones.
constexpr qsizetype maximumWatchedFolders = 4000;

} // namespace

void LibrarySyncCore::setFolderImageLister(FolderImageLister lister)
{
    g_folderLister.set(std::move(lister));
}

bool LibrarySyncCore::readFolderAgainAndWait(const QString &folder, std::chrono::milliseconds deadline)
{
    const auto *lister = g_folderLister.get();
    if (!lister || !LibrarySyncManager::isSyncEnabled() || !QFileInfo(folder).isDir())
        return false;
    return scanFolderAndWait(folder, (*lister)(folder), deadline);
}

void LibrarySyncCore::watchLibraryFolder(const QString &folder)
{
    if (folder.isEmpty() || m_folderWatches.contains(folder))
        return;
    if (m_folderWatches.size() >= maximumWatchedFolders) {
        // The flag is set by the first folder over the limit, so the message is logged once and
        // not for each further folder.
        if (!std::exchange(m_folderWatchCapLogged, true)) {
            log(QStringLiteral("☁️ Sync: %1 cartelle gia' sorvegliate — le altre si rileggono solo quando le sfogli")
                    .arg(maximumWatchedFolders));
        }
        return;
    }
    // The callback is kept by the shared watcher, so it holds the core weakly and does not prolong
    // its life.
    const std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    // Runs on the watcher's reader thread: the note hops to the core's queue.
    const auto watch = DirectoryWatcher::shared().watch(folder, [weak, folder](DirectoryEvent event) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (event == DirectoryEvent::Ended) {
            // Forgetting an ended watch frees its place under the limit and lets a later call
            // watch the same folder again.
            self->m_queue.async([weak, folder] {
                if (const auto core = weak.lock(); core && core->m_folderWatches.remove(folder) > 0)
                    core->m_watchedFolderCount = core->m_folderWatches.size();
            });
            return;
        }
        self->noteFolderEntriesChanged(folder);
    });
    if (!watch)
        return;
    m_folderWatches.insert(folder, *watch);
    m_watchedFolderCount = m_folderWatches.size();
}

qsizetype LibrarySyncCore::watchedFolderCountForTesting() const
{
    return m_watchedFolderCount;
}

void LibrarySyncCore::noteFolderEntriesChanged(const QString &folder)
{
    gatherNote(folder, &LibrarySyncCore::m_pendingFolders, &LibrarySyncCore::m_folderFlushScheduled, &LibrarySyncCore::flushFolderNotes);
}

void LibrarySyncCore::flushFolderNotes()
{
    // The notes are taken before the checks, so those gathered while sync is off or no lister is
    // set are dropped, not kept for later.
    const QSet<QString> folders = std::exchange(m_pendingFolders, {});
    const auto *lister = g_folderLister.get();
    if (folders.isEmpty() || !lister || !LibrarySyncManager::isSyncEnabled())
        return;
    for (const QString &folder : folders) {
        if (!QFileInfo(folder).isDir())
            continue;
        // Sidecars saved in place and files of other kinds change no photo's place: only a photo
        // renamed, added or deleted reads the folder again.
        const QStringList images = (*lister)(folder);
        if (!folderListingDiffers(folder, images))
            continue;
        log(QStringLiteral("☁️ Sync: %1 — foto rinominate, aggiunte o cancellate da un altro programma, rileggo la cartella")
                .arg(path::lastComponent(folder)));
        scanBesideBrowsing(folder, images, {});
    }
}

// Compares names as sets, so order, sizes and dates play no part. A folder that is not stored, or
// whose rows cannot be read, answers false and is therefore not scanned from here. After a.jpg is
// renamed to b.jpg, the sets {b.jpg} and {a.jpg} differ.
bool LibrarySyncCore::folderListingDiffers(const QString &folder, const QStringList &images)
{
    const auto stored = m_store.folderForMacPath(folder);
    if (!stored || !*stored)
        return false;
    const auto rows = m_store.assetsInFolder((*stored)->folderID);
    if (!rows)
        return false;
    QSet<QString> named;
    for (const TWSyncStoreLite::AssetRow &row : *rows) {
        // Rows from subfolders have a slash in their path; the listing covers this one folder, so
        // they would always look like missing files.
        if (!row.relativePath.contains(u'/'))
            named.insert(row.relativePath);
    }
    QSet<QString> listed;
    for (const QString &image : images)
        listed.insert(path::lastComponent(image));
    return listed != named;
}

} // namespace fq
