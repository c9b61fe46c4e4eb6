// Folder trees taken into the library; see FolderTreeEnrolment.h.
#include "sync/FolderTreeEnrolment.h"

#include "sync/LibrarySyncCore.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncStore.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>

namespace fq::folderTree {

// Scans into the library the subfolders it has no row for yet. The whole tree is listed first,
// each folder paired with the images the caller's lister gives, or with none when there is no
// lister; each listing is then checked against the store, and a scan is waited for before the next
// folder is looked at.
QList<Listing> subfolderListings(const QString &folderURL, const ImageLister &imagesOf)
{
    QList<Listing> listings;
    QDirIterator folders(folderURL, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        if (LibrarySyncManager::isExcluded(folder))
            continue;
        listings.append({ folder, imagesOf ? imagesOf(folder) : QStringList() });
    }
    return listings;
}

QStringList enrollUnlistedSubfolders(
    LibrarySyncCore &core, const QString &folderURL, const ImageLister &imagesOf, std::chrono::milliseconds deadline)
{
    QStringList late;
    if (!LibrarySyncManager::isSyncEnabled())
        return late;
    for (const Listing &listing : subfolderListings(folderURL, imagesOf)) {
        const auto known = core.store().folderForMacPath(listing.folder);
        // A failed lookup is passed over like a known folder: only a lookup that worked and found
        // no row leads to a scan.
        if (!known || known->has_value())
            continue;
        if (!core.scanFolderAndWait(listing.folder, listing.images, deadline))
            late.append(listing.folder);
        // Enrolled like a browsed folder: whoever sees the folder in the cloud sees its mosaic too.
        LibrarySyncCore::refreshFolderPreview(listing.folder);
    }
    return late;
}

} // namespace fq::folderTree
