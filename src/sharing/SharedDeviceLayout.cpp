// Other computers' trees lie in one folder per computer below "From My Devices"; the folder's
// name follows the computer's name, and the copies follow the folder.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWDevicePath.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QMultiHash>

#include <algorithm>

namespace fq {

namespace {

// The 8 characters that tell two computers of one name apart.
QString deviceShortID(const SharedFolderEntry &entry)
{
    // Falls back from the computer's own id to the root id in its device path, and last to the
    // folder's id. An id beginning "3F2A9C1B-" gives "3F2A9C1B".
    if (entry.deviceID && !entry.deviceID->isEmpty())
        return entry.deviceID->left(8);
    if (const auto parsed = entry.devicePath ? TWDevicePath::parse(*entry.devicePath) : std::nullopt)
        return TWAssetID::uuidText(parsed->rootID).left(8);
    return TWAssetID::uuidText(entry.folderID).left(8);
}

bool isEmptyFolder(const QString &folder)
{
    // Hidden and system entries count as content, so a folder holding only a dot file is not taken
    // for empty.
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Empty folders a move left behind, from `folder` up to the device root, which stays.
void removeEmptyFoldersUpTo(const QString &base, const QString &folder)
{
    const QString root = path::standardized(sharedcopies::rootURL(base, true));
    QString current = path::standardized(folder);
    // The removal is the last term of the condition, so it runs only after the checks before it
    // pass, and a failed one ends the climb. From "Mac/Trip" it tries "Trip", then "Mac"; the
    // slash after the root's path stops it at the root and keeps out a sibling whose name merely
    // begins alike.
    while (current.startsWith(root + QLatin1Char('/')) && sharedcopies::isInsideCopyRoots(base, current)
        && QFileInfo(current).isDir() && isEmptyFolder(current) && sharedcopies::removeEmptyFolderInsideCopyRoots(base, current))
        current = path::deletingLastComponent(current);
}

} // namespace

// Works out a folder name for each computer, by device key, without touching the disk or the
// catalog. It gathers the computers' names, counts how many want each one, and only then adds
// short ids where a name is contested. relayoutDeviceTrees() puts the result into effect.
QHash<QString, QString> SharedFolderParticipantService::deviceDirectoryNames() const
{
    QStringList keys; // in catalog order
    QHash<QString, QString> shortIDs;
    QHash<QString, QString> baseNames;
    for (const SharedFolderEntry &entry : m_catalog.folders) {
        if (!entry.isFromOwnDevice())
            continue;
        const QString key = entry.deviceKey();
        // The short id comes from the computer's first entry in the catalog, while its name may
        // come from a later one if the first has none. The short id therefore depends on catalog
        // order when entries of one computer would give different ids.
        if (!shortIDs.contains(key)) {
            keys.append(key);
            shortIDs.insert(key, deviceShortID(entry));
        }
        const QString name = entry.deviceName.value_or(QString()).trimmed();
        if (!baseNames.contains(key) && !name.isEmpty())
            baseNames.insert(key, sanitizedFolderName(name));
    }
    QHash<QString, qsizetype> uses;
    for (const QString &key : std::as_const(keys)) {
        QString name = baseNames.value(key);
        // The device folders share their root with nothing else, but a leading "." would hide one.
        if (name.isEmpty())
            name = QStringLiteral("Device ") + shortIDs.value(key);
        else if (name.startsWith(QLatin1Char('.')))
            name += QLatin1Char('-') + shortIDs.value(key);
        baseNames.insert(key, name);
        // All names are counted before one is handed out, so two computers called "Mac" both get a
        // suffix, such as "Mac 3F2A9C1B" and "Mac 77D0E412", and neither keeps the plain name.
        ++uses[name];
    }
    // A tree not yet laid out lies beside the computers' folders: no computer's folder may take
    // its place, or the tree would move into that computer's copies.
    QMultiHash<QString, QString> looseTops; // top folder name → computer
    // Only the top folder matters here: "Trip/Day 1" is entered as "Trip". Several computers may
    // have a loose tree of the same name, hence the multi-hash.
    for (const SharedFolderEntry &entry : m_catalog.folders) {
        if (entry.isFromOwnDevice() && (!entry.deviceDirectory || entry.deviceDirectory->isEmpty()))
            looseTops.insert(entry.directoryName.section(QLatin1Char('/'), 0, 0), entry.deviceKey());
    }
    QHash<QString, QString> names;
    for (const QString &key : std::as_const(keys)) {
        const QString name = baseNames.value(key);
        const QList<QString> holders = looseTops.values(name);
        const bool othersTree = std::any_of(holders.cbegin(), holders.cend(), [&](const QString &holder) { return holder != key; });
        names.insert(key, uses.value(name) > 1 || othersTree ? name + QLatin1Char(' ') + shortIDs.value(key) : name);
    }
    return names;
}

// Brings the entries of one computer to one name. A named entry at `index` passes its name to the
// others; an unnamed one takes the first name found among them. Without this,
// deviceDirectoryNames(), which uses the first non-blank name in catalog order, could go on using
// an old name from an earlier entry.
void SharedFolderParticipantService::spreadDeviceName(qsizetype index)
{
    if (index < 0 || index >= m_catalog.folders.size() || !m_catalog.folders[index].isFromOwnDevice())
        return;
    const QString key = m_catalog.folders[index].deviceKey();
    const std::optional<QString> own = m_catalog.folders[index].deviceName;
    if (own && !own->isEmpty()) {
        for (SharedFolderEntry &entry : m_catalog.folders) {
            if (entry.isFromOwnDevice() && entry.deviceKey() == key)
                entry.deviceName = own;
        }
        return;
    }
    for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders)) {
        if (entry.isFromOwnDevice() && entry.deviceKey() == key && entry.deviceName && !entry.deviceName->isEmpty()) {
            m_catalog.folders[index].deviceName = entry.deviceName;
            return;
        }
    }
}

// Moves the trees whose recorded computer folder differs from the name deviceDirectoryNames()
// gives now, and brings their catalog entries along. Each entry is changed only after its folder's
// move has succeeded, and emptied folders are cleared at the end. The catalog is changed in
// memory; `changed` tells the caller that it was.
SharedFolderParticipantService::DeviceRelayout SharedFolderParticipantService::relayoutDeviceTrees()
{
    const QHash<QString, QString> names = deviceDirectoryNames();
    DeviceRelayout result;
    QList<std::pair<qsizetype, QString>> pending;
    for (qsizetype index = 0; index < m_catalog.folders.size(); ++index) {
        const SharedFolderEntry &entry = m_catalog.folders[index];
        if (!entry.isFromOwnDevice())
            continue;
        const auto name = names.constFind(entry.deviceKey());
        // An unset deviceDirectory equals no name, so a tree not yet laid out is pending as well.
        if (name == names.constEnd() || entry.deviceDirectory == *name)
            continue;
        pending.append({ index, *name });
    }
    if (pending.isEmpty())
        return result;
    // A tree's top folder first: its sub-folders' copies travel inside it.
    std::stable_sort(pending.begin(), pending.end(), [this](const auto &a, const auto &b) {
        return pathDepth(m_catalog.folders[a.first].directoryName) < pathDepth(m_catalog.folders[b.first].directoryName);
    });

    QStringList leftBehind; // folders moved away from, which may have left empty parents
    for (const auto &[index, name] : std::as_const(pending)) {
        SharedFolderEntry &entry = m_catalog.folders[index];
        // A copy carries the new name, so that the old and the new path can both be worked out
        // while the entry still describes the old place.
        SharedFolderEntry updated = entry;
        updated.deviceDirectory = name;
        const QString oldFolder = sharedcopies::localFolderURL(m_base, entry);
        const QString newFolder = sharedcopies::localFolderURL(m_base, updated);
        if (path::standardized(oldFolder) != path::standardized(newFolder)) {
            (void)sharedcopies::makeFoldersInsideCopyRoots(m_base, path::deletingLastComponent(newFolder));
            if (!QFileInfo::exists(oldFolder)) {
                // Its copy travelled with its parent, or was never made.
                (void)sharedcopies::makeFoldersInsideCopyRoots(m_base, newFolder);
            } else if (!QFileInfo::exists(newFolder)) {
                if (const auto failure = sharedcopies::moveInsideCopyRoots(m_base, oldFolder, newFolder)) {
                    BufferedLogger::shared().log(QStringLiteral("⚠️ Dal dispositivo: “%1” non spostata sotto “%2” — %3")
                                                     .arg(entry.displayName, name, *failure));
                    // The entry keeps its old deviceDirectory, which still matches the disk, and
                    // so is pending again at the next call.
                    continue;
                }
                announceFolderMove(oldFolder, newFolder);
                leftBehind.append(path::deletingLastComponent(oldFolder));
            }
        }
        const std::optional<QString> previous = entry.deviceDirectory;
        // Set before the marker is written, because writeMarkerFile() learns the place from the
        // entry it is given.
        entry.deviceDirectory = name;
        sharedcopies::writeMarkerFile(m_base, entry);
        if (previous && !previous->isEmpty() && *previous != name) {
            const QString oldDevice = path::appending(sharedcopies::rootURL(m_base, true), *previous);
            // Several trees may leave the same computer folder, but it is reported once: three
            // trees going from "Mac" to "Studio" give one pair.
            const bool known = std::any_of(result.movedDeviceFolders.cbegin(), result.movedDeviceFolders.cend(),
                [&](const MovedFolder &pair) { return path::standardized(pair.first) == path::standardized(oldDevice); });
            if (!known)
                result.movedDeviceFolders.append({ oldDevice, *sharedcopies::deviceFolderURL(m_base, entry) });
        }
        BufferedLogger::shared().log(QStringLiteral("📱 Dal dispositivo: “%1” sotto “%2” → %3").arg(entry.displayName, name, newFolder));
        result.changed = true;
    }
    // Waits until all moves are done, since an old computer folder empties only when its last tree
    // leaves. One that still holds a tree whose move failed is not empty and stays.
    for (const MovedFolder &moved : std::as_const(result.movedDeviceFolders)) {
        if (sharedcopies::isInsideCopyRoots(m_base, moved.first) && isEmptyFolder(moved.first))
            sharedcopies::removeEmptyFolderInsideCopyRoots(m_base, moved.first);
    }
    for (const QString &folder : std::as_const(leftBehind))
        removeEmptyFoldersUpTo(m_base, folder);
    return result;
}

// Offers each computer's folder once, when it first has a photo on disk. The computers offered are
// noted in the catalog in memory, so a second call does not return them again.
QList<SharedFolderParticipantService::DeviceToSurface> SharedFolderParticipantService::devicesToSurface()
{
    const QStringList known = m_catalog.surfacedDevices.value_or(QStringList());
    QSet<QString> surfaced(known.cbegin(), known.cend());
    QMap<QString, std::pair<QString, qsizetype>> devices; // by device key: folder, photos on disk
    for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders)) {
        const auto folder = sharedcopies::deviceFolderURL(m_base, entry);
        if (!folder)
            continue;
        auto &device = devices[entry.deviceKey()];
        // Adds up the photos over the computer's trees; a new key starts at zero, so trees with 0,
        // 12 and 5 photos make 17.
        device = { *folder, device.second + entry.downloadedAssetCount() };
    }
    QList<DeviceToSurface> offered;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        // A computer without photos is passed over without being noted, so it can still be offered
        // by a later call.
        if (it->second < 1 || surfaced.contains(it.key()))
            continue;
        surfaced.insert(it.key());
        offered.append({ it->first, path::lastComponent(it->first) });
    }
    if (!offered.isEmpty()) {
        // Sorted because a QSet has no stable order, and the stored list would otherwise vary for
        // the same devices.
        QStringList sorted(surfaced.cbegin(), surfaced.cend());
        sorted.sort();
        m_catalog.surfacedDevices = sorted;
    }
    return offered;
}

} // namespace fq
