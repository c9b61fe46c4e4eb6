// New trees and devices of the local copies become sidebar favourites once each: chosen on the
// work queue, applied to the browsing model on the main queue.
#include "sharing/SharedFolderParticipantService.h"

#include "platform/files/FilePath.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QSet>

#include <algorithm>
#include <optional>

namespace fq {

namespace {

using SidebarServices = SharedFolderParticipantService::SidebarServices;

QString surfacingTag(bool fromDevice)
{
    return fromDevice ? QStringLiteral("📱 Dal dispositivo") : QStringLiteral("🤝 Condivise");
}

// A hook that was not set counts as "not a favourite".
bool isFavorite(const SidebarServices &sidebar, const QString &folder)
{
    return sidebar.isMappedFolder && sidebar.isMappedFolder(folder);
}

// The favourite of the folder (compared standardized), as (identifier, folder).
std::optional<std::pair<QUuid, QString>> favoriteOf(const SidebarServices &sidebar, const QString &folder)
{
    // The row's folder is standardized for the comparison too, so two spellings of one path match;
    // the pair returned keeps the row's own spelling.
    const QString wanted = path::standardized(folder);
    const QList<std::pair<QUuid, QString>> favorites = sidebar.folders ? sidebar.folders() : QList<std::pair<QUuid, QString>>();
    const auto row = std::find_if(favorites.cbegin(), favorites.cend(),
        [&](const std::pair<QUuid, QString> &favorite) { return path::standardized(favorite.second) == wanted; });
    // The pair is copied out, since the list it was found in ends with this function.
    return row == favorites.cend() ? std::nullopt : std::optional(*row);
}

void addFavorite(const SidebarServices &sidebar, const QString &folder)
{
    if (sidebar.addMappedFolder)
        sidebar.addMappedFolder(folder);
}

} // namespace

HookSlots SharedFolderParticipantService::SidebarServices::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(SidebarServices, FQ_HOOK_SLOT(folders), FQ_HOOK_SLOT(currentDirectory),
        FQ_HOOK_SLOT(isMappedFolder), FQ_HOOK_SLOT(addMappedFolder), FQ_HOOK_SLOT(removeMappedFolder),
        FQ_HOOK_SLOT(refreshMappedFolder),
        FQ_HOOK_SLOT(clearSearch), FQ_HOOK_SLOT(clearCatalogSelection), FQ_HOOK_SLOT(navigateTo),
        FQ_HOOK_SLOT(followMovedOpenFolder), FQ_HOOK_SLOT(followReappearedFolder));
}

void SharedFolderParticipantService::setSidebarServices(SidebarServices services)
{
    std::lock_guard guard(m_snapshotLock);
    // A new object replaces the old one and is never changed afterwards, so a block already queued
    // with the earlier pointer goes on using those hooks undisturbed.
    m_sidebar = std::make_shared<const SidebarServices>(std::move(services));
}

std::shared_ptr<const SharedFolderParticipantService::SidebarServices> SharedFolderParticipantService::sidebar() const
{
    std::lock_guard guard(m_snapshotLock);
    // Never null: before any services are set the caller gets an object with empty hooks. That is
    // why callers dereference it unchecked but test each hook before calling it.
    return m_sidebar ? m_sidebar : std::make_shared<const SidebarServices>();
}

// Picks the trees not offered before that have at least one downloaded photo. It reads and changes
// `m_catalog`, so it belongs on the work queue; the new `surfacedTrees` is set in memory only,
// with no `saveCatalog` here.
QList<SharedFolderParticipantService::TreeToSurface> SharedFolderParticipantService::treesToSurface()
{
    const QStringList known = m_catalog.surfacedTrees.value_or(QStringList());
    QSet<QString> surfaced(known.cbegin(), known.cend());
    QStringList keys;
    for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders))
        keys.append(entry.treeKey());
    // Entries of one tree share a key, so each tree is looked at once; sorting makes the order of
    // the offers independent of the order of the folders.
    keys.removeDuplicates();
    keys.sort();
    QList<TreeToSurface> offered;
    for (const QString &key : std::as_const(keys)) {
        // A tree whose root entry is not found is not marked, so a later call can still offer it.
        const auto top = treeRootIndex(m_catalog.folders, key);
        if (!top)
            continue;
        // Counted over the whole tree: a root with 0 downloads and a subfolder with 2 gives 2, and
        // the tree is offered.
        qsizetype downloaded = 0;
        for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders)) {
            if (entry.treeKey() == key)
                downloaded += entry.downloadedAssetCount();
        }
        // Without a preview on disk the tree is looked at again after a later batch.
        if (downloaded < 1 || surfaced.contains(key))
            continue;
        // Marked when chosen, before the main queue has shown anything. As long as the key stays
        // in `surfacedTrees`, the tree is not offered again, even if its favourite is removed.
        surfaced.insert(key);
        const SharedFolderEntry &entry = m_catalog.folders[*top];
        const bool fromDevice = entry.isFromOwnDevice();
        // The favourite is the common root, while the folder to open is the tree's own top; trees
        // from the same side therefore share one favourite.
        offered.append({ sharedcopies::localFolderURL(m_base, entry), sharedcopies::rootURL(m_base, fromDevice),
            entry.displayName.isEmpty() ? entry.directoryName : entry.displayName, fromDevice });
    }
    if (!offered.isEmpty()) {
        // A set has no fixed order; sorting gives the same stored list for the same trees.
        QStringList sorted(surfaced.cbegin(), surfaced.cend());
        sorted.sort();
        m_catalog.surfacedTrees = sorted;
    }
    return offered;
}

void SharedFolderParticipantService::handToSidebar(
    const QList<DeviceToSurface> &devices, const QList<MovedFolder> &movedDeviceFolders)
{
    if (devices.isEmpty() && movedDeviceFolders.isEmpty())
        return;
    // The services, not the service: the block may run after the service is gone.
    DispatchQueue::main().async(
        [sidebar = sidebar(), devices, movedDeviceFolders] { surfaceDevicesWith(*sidebar, movedDeviceFolders, devices); });
}

void SharedFolderParticipantService::handTreesToSidebar(const QList<TreeToSurface> &trees)
{
    if (trees.isEmpty())
        return;
    // The capture calls `sidebar()` now, on the calling thread, so hooks set after this point do
    // not reach the block.
    DispatchQueue::main().async([sidebar = sidebar(), trees] { surfaceTreesWith(*sidebar, trees); });
}

void SharedFolderParticipantService::handRemovedCopyToSidebar(bool othersRemain)
{
    // The root is worked out before queuing because `m_base` belongs to the service. `false`
    // selects the root of shared folders; the devices' root is not touched.
    DispatchQueue::main().async([sidebar = sidebar(), root = sharedcopies::rootURL(m_base, false), othersRemain] {
        followRemovedCopy(*sidebar, root, othersRemain);
    });
}

void SharedFolderParticipantService::followRemovedCopy(const SidebarServices &sidebar, const QString &sharedRoot, bool othersRemain)
{
    const auto row = favoriteOf(sidebar, sharedRoot);
    if (!row)
        return;
    if (othersRemain) {
        // Gets the folder as the favourite spells it, not `sharedRoot`, which may differ before
        // standardizing.
        if (sidebar.refreshMappedFolder)
            sidebar.refreshMappedFolder(row->second);
        return;
    }
    // Its figures would count photos that are gone, and nothing is left to open there.
    if (sidebar.removeMappedFolder)
        sidebar.removeMappedFolder(row->first);
    BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: no shared folder is left — “%1” leaves the sidebar")
                                     .arg(path::lastComponent(path::standardized(sharedRoot))));
}

// Queues the hook on the main queue; `followMovedFolder` calls the same hook at once, on the
// caller's thread.
void SharedFolderParticipantService::announceFolderMove(const QString &oldFolder, const QString &newFolder)
{
    DispatchQueue::main().async([sidebar = sidebar(), oldFolder, newFolder] {
        if (sidebar->followMovedOpenFolder)
            sidebar->followMovedOpenFolder(oldFolder, newFolder);
    });
}

void SharedFolderParticipantService::announceFolderMade(const QString &folder)
{
    DispatchQueue::main().async([sidebar = sidebar(), folder] {
        if (sidebar->followReappearedFolder)
            sidebar->followReappearedFolder(folder);
    });
}

// Runs before returning, on the caller's thread, so it has to be called where the browsing model
// may be used; `handTreesToSidebar` is the queued way.
void SharedFolderParticipantService::surfaceTrees(const QList<TreeToSurface> &trees)
{
    surfaceTreesWith(*sidebar(), trees);
}

void SharedFolderParticipantService::surfaceDevices(
    const QList<MovedFolder> &movedDeviceFolders, const QList<DeviceToSurface> &devices)
{
    surfaceDevicesWith(*sidebar(), movedDeviceFolders, devices);
}

void SharedFolderParticipantService::followMovedFolder(const QString &oldFolder, const QString &newFolder)
{
    const auto services = sidebar();
    if (services->followMovedOpenFolder)
        services->followMovedOpenFolder(oldFolder, newFolder);
}

// Uses only its arguments, so a queued block can run it without the service. Pins each tree's root
// if needed, then opens the tree only when nothing is open.
void SharedFolderParticipantService::surfaceTreesWith(const SidebarServices &sidebar, const QList<TreeToSurface> &trees)
{
    BufferedLogger &log = BufferedLogger::shared();
    for (const TreeToSurface &tree : trees) {
        const QString tag = surfacingTag(tree.fromDevice);
        const QString pinName = path::lastComponent(tree.pin);
        if (isFavorite(sidebar, tree.pin)) {
            log.log(tag + QStringLiteral(": “%1” e' gia' nella sidebar").arg(pinName));
        } else {
            addFavorite(sidebar, tree.pin);
            // Both values go into one `arg` call, so a folder name that contains `%2` is not
            // itself filled in.
            log.log(tag + QStringLiteral(": “%1” aggiunta alla sidebar → %2").arg(pinName, tree.pin));
        }
        // Asked after adding: a favourite added while nothing is open is open now.
        const std::optional<QString> open = sidebar.currentDirectory ? sidebar.currentDirectory() : std::nullopt;
        // Only a missing value means nothing is open; an empty string counts as open and is logged
        // as "?". Asked again for each tree: once the first of two has been opened and
        // `currentDirectory` reports it, the second is only logged.
        if (!open) {
            if (sidebar.clearSearch)
                sidebar.clearSearch();
            if (sidebar.clearCatalogSelection)
                sidebar.clearCatalogSelection();
            if (sidebar.navigateTo)
                sidebar.navigateTo(tree.open);
            log.log(tag + QStringLiteral(": apro “%1” → %2 (non c'era niente aperto)").arg(tree.name, tree.open));
        } else {
            log.log(tag + QStringLiteral(": “%1” pronta → %2 — NON la apro: l'utente sta in “%3”")
                              .arg(tree.name, tree.open, open->isEmpty() ? QStringLiteral("?") : path::lastComponent(*open)));
        }
    }
}

// Moves go first: if a renamed folder is also among the devices, its new row is already there when
// the second loop checks, and it is not added twice.
void SharedFolderParticipantService::surfaceDevicesWith(
    const SidebarServices &sidebar, const QList<MovedFolder> &movedDeviceFolders, const QList<DeviceToSurface> &devices)
{
    BufferedLogger &log = BufferedLogger::shared();
    for (const auto &[oldFolder, newFolder] : movedDeviceFolders) {
        const auto row = favoriteOf(sidebar, oldFolder);
        // With no favourite for the old folder there is nothing to rename, and none is added for
        // the new one.
        if (!row)
            continue;
        // Replaced, not edited: the row gets a new identifier.
        if (sidebar.removeMappedFolder)
            sidebar.removeMappedFolder(row->first);
        addFavorite(sidebar, newFolder);
        log.log(QStringLiteral("📱 Dal dispositivo: riga rinominata “%1” → “%2”")
                    .arg(path::lastComponent(oldFolder), path::lastComponent(newFolder)));
    }
    for (const DeviceToSurface &device : devices) {
        if (isFavorite(sidebar, device.pin)) {
            log.log(QStringLiteral("📱 Dal dispositivo: “%1” e' gia' nella sidebar").arg(device.name));
        } else {
            addFavorite(sidebar, device.pin);
            log.log(QStringLiteral("📱 Dal dispositivo: “%1” aggiunta alla sidebar → %2").arg(device.name, device.pin));
        }
    }
}

} // namespace fq
