// The favourites: adding, inserting, removing, testing, and their stored form; see
// FolderManager.h.
#include "browser/FolderManager.h"

#include "browser/BrowserHooks.h"
#include "browser/FolderManagerInternal.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/volumes/Volumes.h"
#include "utils/BufferedLogger.h"
#include "utils/ConsoleLine.h"
#include "utils/TWSecurityScope.h"

#include <QtCore/QFileInfo>

namespace fq {

using browser_detail::isOnUnmountedDisk;
using browser_detail::liesUnder;

namespace {

// Keeps the favourites in m_folders and a saved copy of them in the defaults. Adding, removing,
// reordering and moving to another mount change m_folders, signal foldersChanged and then write
// the whole list back through saveMappedFolders. An entry is stored as a path plus, where one can
// be made, a bookmark; loading tries the bookmark first and falls back on the path. The photo and
// availability flags are worked out from the disk by mappedFolderFacts and are not stored.
const QString kPath = QStringLiteral("path");
const QString kBookmark = QStringLiteral("bookmark");

// Tests the exact type instead of converting, because a QString variant would also convert to
// bytes and a stored text could then pass for a bookmark.
bool isBytes(const QVariant &value)
{
    return value.typeId() == QMetaType::QByteArray;
}

} // namespace

// Returns isPhoto, then isAvailable, the order in which callers unpack them. A path that exists is
// available, and is a photo when it is not a folder. A missing path is still available when no
// mount path is found for it or when that mount is a volume root.
std::pair<bool, bool> FolderManager::mappedFolderFacts(const QString &url)
{
    const QFileInfo info(url);
    if (info.exists())
        return { !info.isDir(), true };
    const std::optional<QString> mount = volumes::volumeMountPath(url);
    return { false, !mount || volumes::isVolumeRootPath(*mount) };
}

QStringList FolderManager::mappedFolderURLs() const
{
    QStringList urls;
    urls.reserve(m_folders.size());
    for (const MappedFolder &folder : m_folders)
        urls.append(folder.url);
    return urls;
}

bool FolderManager::isMappedFolder(const QString &url) const
{
    const QString wanted = path::standardized(url);
    return std::any_of(m_folders.cbegin(), m_folders.cend(),
        [&wanted](const MappedFolder &folder) { return path::standardized(folder.url) == wanted; });
}

void FolderManager::addMappedFolder(const QString &url)
{
    addMappedFolderAt(url, std::nullopt);
}

void FolderManager::insertMappedFolder(const QString &url, qsizetype index)
{
    addMappedFolderAt(url, index);
}

void FolderManager::addMappedFolderAt(const QString &url, std::optional<qsizetype> index)
{
    // Compared as given: a trailing-slash spelling is a new favourite, as stored lists expect.
    if (std::any_of(m_folders.cbegin(), m_folders.cend(),
            [&url](const MappedFolder &folder) { return folder.url == url; }))
        return;
    // Access is started before the facts are read and before the save below makes the bookmark,
    // since both depend on reaching the path.
    TWSecurityScope::shared().startAccessing(url);
    const auto [isPhoto, isAvailable] = mappedFolderFacts(url);
    const MappedFolder folder { QUuid::createUuid(), url, isPhoto, isAvailable };
    // The clamp turns an out-of-range index into the nearest end: with three favourites, 9 becomes
    // 3 and appends, and -1 becomes 0.
    if (index)
        m_folders.insert(std::clamp<qsizetype>(*index, 0, m_folders.size()), folder);
    else
        m_folders.append(folder);
    Q_EMIT foldersChanged();
    saveMappedFolders();
    rebuildCatalog(/*force=*/true);
    BrowserHooks::call(BrowserHooks::refreshFavoritePreview, url, true);
    if (!m_currentDirectory)
        navigateTo(url);
}

// Matches by id, so a favourite with another spelling of the same path stays. The argument must
// not refer to an element of m_folders, because its url is read again for the preview hook after
// that element is gone.
void FolderManager::removeMappedFolder(const MappedFolder &folder)
{
    TWSecurityScope::shared().stopAccessing(folder.url);
    m_folders.removeIf([&folder](const MappedFolder &other) { return other.id == folder.id; });
    Q_EMIT foldersChanged();
    saveMappedFolders();
    rebuildCatalog(/*force=*/true);
    BrowserHooks::call(BrowserHooks::removeFavoritePreview, folder.url);
}

bool FolderManager::removeMappedFolderForURL(const QString &url)
{
    const QString wanted = path::standardized(url);
    for (const MappedFolder &folder : std::as_const(m_folders)) {
        if (path::standardized(folder.url) == wanted) {
            // Passes a copy, as removeMappedFolder needs, and returns at once because the list
            // being looped over has changed.
            removeMappedFolder(MappedFolder(folder));
            return true;
        }
    }
    return false;
}

bool FolderManager::addCurrentFolderToFavorites()
{
    // Tested here because addMappedFolder ignores a duplicate silently; without this the method
    // could return true for a favourite that was already there.
    if (!m_currentDirectory || isMappedFolder(*m_currentDirectory))
        return false;
    addMappedFolder(path::standardized(*m_currentDirectory));
    return true;
}

// The given list replaces the favourites whole, so it has to hold each one to be kept; one left
// out is lost from the saved list too.
void FolderManager::moveMappedFolders(const QList<MappedFolder> &reordered)
{
    m_folders = reordered;
    Q_EMIT foldersChanged();
    saveMappedFolders();
}

void FolderManager::saveMappedFolders()
{
    // The bookmarks already saved are gathered by path before the list is overwritten: they are
    // the fallback when a new one cannot be made.
    QHash<QString, QByteArray> previous;
    for (const QVariant &stored : m_defaults.value(userDefaultsKey).toList()) {
        const QVariantMap entry = stored.toMap();
        const QVariant path = entry.value(kPath);
        const QVariant bookmark = entry.value(kBookmark);
        if (path.typeId() == QMetaType::QString && isBytes(bookmark))
            previous.insert(path.toString(), bookmark.toByteArray());
    }
    QVariantList entries;
    entries.reserve(m_folders.size());
    for (const MappedFolder &folder : std::as_const(m_folders)) {
        QVariantMap entry { { kPath, folder.url } };
        if (const auto bookmark = TWSecurityScope::makeBookmark(folder.url)) {
            entry.insert(kBookmark, *bookmark);
        } else if (previous.contains(folder.url)) {
            entry.insert(kBookmark, previous.value(folder.url));
            BufferedLogger::shared().log(QStringLiteral("💾 favourites: bookmark non rifatto per ")
                + folder.url + QStringLiteral(" — tenuto quello salvato"));
        } else {
            BufferedLogger::shared().log(QStringLiteral("⚠️ favourites: bookmark failed for ")
                + folder.url + QStringLiteral(" — kept by path"));
        }
        entries.append(entry);
    }
    m_defaults.setValue(userDefaultsKey, entries);
}

// Accepts two stored shapes: a list of maps, as saveMappedFolders writes, or a list of bare
// bookmarks. A list that mixes them leaves m_folders as it was.
void FolderManager::loadMappedFolders()
{
    const QVariant stored = m_defaults.value(userDefaultsKey);
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList)
        return;
    const QVariantList list = stored.toList();
    const auto favourite = [](const QString &url) {
        const auto [isPhoto, isAvailable] = mappedFolderFacts(url);
        return MappedFolder { QUuid::createUuid(), url, isPhoto, isAvailable };
    };
    const auto keptOffline = [](const QString &path) {
        BufferedLogger::shared().log(
            QStringLiteral("💾 preferito su disco non collegato, tenuto in lista: ") + path);
    };

    // all_of is true for an empty list, so an empty one takes this branch and clears the
    // favourites; a list of strings fits neither branch.
    const bool allEntries = std::all_of(list.cbegin(), list.cend(),
        [](const QVariant &v) { return v.typeId() == QMetaType::QVariantMap; });
    if (allEntries) {
        QList<MappedFolder> loaded;
        bool needsResave = false;
        for (const QVariant &value : list) {
            const QVariantMap entry = value.toMap();
            const QVariant bookmark = entry.value(kBookmark);
            if (isBytes(bookmark)) {
                if (const auto resolved
                    = TWSecurityScope::resolveBookmarkData(bookmark.toByteArray())) {
                    TWSecurityScope::shared().startAccessing(resolved->path);
                    needsResave = needsResave || resolved->isStale;
                    loaded.append(favourite(resolved->path));
                    continue;
                }
            }
            // Reached when there is no bookmark or it does not resolve. The path is kept if it
            // exists, if its disk is not mounted, or if the process is sandboxed, where a missing
            // permission can look like a missing file; otherwise the entry is left out.
            const QVariant pathValue = entry.value(kPath);
            if (pathValue.typeId() != QMetaType::QString)
                continue;
            const QString path = pathValue.toString();
            if (QFileInfo::exists(path)) {
                loaded.append(favourite(path));
            } else if (isOnUnmountedDisk(path)) {
                keptOffline(path);
                loaded.append(favourite(path));
            } else if (TWSecurityScope::isSandboxed()) {
                BufferedLogger::shared().log(
                    QStringLiteral("🔒 preferito senza permesso, tenuto in lista: ") + path);
                loaded.append(favourite(path));
            }
        }
        m_folders = loaded;
        Q_EMIT foldersChanged();
        // Comes after m_folders is set, because that is the list saveMappedFolders writes; one
        // save serves all the stale bookmarks.
        if (needsResave)
            saveMappedFolders();
        return;
    }

    const bool allBookmarks = std::all_of(list.cbegin(), list.cend(), isBytes);
    if (!allBookmarks)
        return;
    QList<MappedFolder> loaded;
    for (const QVariant &value : list) {
        const QByteArray data = value.toByteArray();
        if (const auto resolved = TWSecurityScope::resolveBookmarkData(data)) {
            TWSecurityScope::shared().startAccessing(resolved->path);
            loaded.append(favourite(resolved->path));
            continue;
        }
        // A bookmark that does not resolve may still give its path, which is enough to keep the
        // favourite while its disk is away.
        const std::optional<QString> path = TWSecurityScope::bookmarkPath(data);
        if (path && isOnUnmountedDisk(*path)) {
            keptOffline(*path);
            loaded.append(favourite(*path));
        }
    }
    m_folders = loaded;
    Q_EMIT foldersChanged();
    printConsoleLine(
        QStringLiteral("📚 Loaded %1 folders from bookmarks").arg(m_folders.size()));
}

// Ids and urls stay, and nothing is saved because the flags are not part of the stored form.
void FolderManager::refreshMappedFolderAvailability()
{
    bool changed = false;
    for (MappedFolder &folder : m_folders) {
        // The volume helper decides which disk a path is on; a favourite of a deleted folder on
        // an internal disk stays available.
        const auto [isPhoto, isAvailable] = mappedFolderFacts(folder.url);
        if (folder.isPhoto != isPhoto || folder.isAvailable != isAvailable) {
            folder.isPhoto = isPhoto;
            folder.isAvailable = isAvailable;
            changed = true;
        }
    }
    if (changed)
        Q_EMIT foldersChanged();
}

void FolderManager::relocateMappedFolders(const QString &oldMount, const QString &newMount)
{
    bool replaced = false;
    for (MappedFolder &folder : m_folders) {
        const QString p = path::standardized(folder.url);
        if (!liesUnder(p, oldMount))
            continue;
        // The part after the old mount is put behind the new one: with /Volumes/A becoming
        // /Volumes/B, /Volumes/A/2024 turns into /Volumes/B/2024. As p is standardized, oldMount
        // must be too, or its length would cut p in the wrong place.
        const QString url = newMount + p.mid(oldMount.size());
        const auto [isPhoto, isAvailable] = mappedFolderFacts(url);
        folder = MappedFolder { QUuid::createUuid(), url, isPhoto, isAvailable };
        replaced = true;
    }
    // The open folder moves along even when no favourite does, so this stands before the early
    // return.
    if (m_currentDirectory) {
        const QString current = path::standardized(*m_currentDirectory);
        if (liesUnder(current, oldMount)) {
            m_currentDirectory = newMount + current.mid(oldMount.size());
            Q_EMIT currentDirectoryChanged();
        }
    }
    if (!replaced)
        return;
    Q_EMIT foldersChanged();
    saveMappedFolders();
    BufferedLogger::shared().log(QStringLiteral("💾 preferiti spostati da ") + oldMount
        + QStringLiteral(" a ") + newMount + QStringLiteral(": il disco e' tornato altrove"));
}

// Reads the stored entries because m_folders does not carry the bookmarks. It starts access again
// for those under mountPath and changes neither the list nor the defaults.
void FolderManager::reacquireMappedFolderAccess(const QString &mountPath)
{
    const QVariant stored = m_defaults.value(userDefaultsKey);
    if (stored.typeId() != QMetaType::QVariantList)
        return;
    for (const QVariant &value : stored.toList()) {
        const QVariantMap entry = value.toMap();
        const QVariant path = entry.value(kPath);
        const QVariant bookmark = entry.value(kBookmark);
        if (path.typeId() != QMetaType::QString || !isBytes(bookmark)
            || !liesUnder(path::standardized(path.toString()), mountPath))
            continue;
        if (const auto resolved = TWSecurityScope::resolveBookmarkData(bookmark.toByteArray()))
            TWSecurityScope::shared().startAccessing(resolved->path);
    }
}

} // namespace fq
