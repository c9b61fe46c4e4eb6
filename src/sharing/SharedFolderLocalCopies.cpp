/*
 * Decides where shared folders and their photos live on disk, and loads and saves the catalog that
 * records them. The path functions only compute strings from a base folder and a catalog entry,
 * and the reading, writing and cleaning functions build on them. The naming functions choose names
 * that do not clash with the entries they are given, so their answer depends on what is already
 * held and belongs in the catalog once chosen. An arriving folder is placed by finding the top of
 * its tree and going below it, or else gets a top-level name of its own. The legacy migration has
 * to come before anything creates the new roots, since it skips a root that exists.
 */
#include "sharing/SharedFolderLocalCopies.h"

#include "sharing/SharedCopyGuard.h"
#include "librarykit/TWDevicePath.h"
#include "librarykit/TWSchema.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/ConfinedFiles.h"
#include "platform/files/FilePath.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace fq {

namespace {

// An identifier starting 1A2B3C4D-5E6F gives 1A2B3C4D, the suffix that sets clashing names apart.
QString uuidPrefix(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().left(8);
}

// These names are on users' disks: changing one strands the existing copies unless
// migrateLegacyFolders learns the old name too.
const QString sharedRootName = QStringLiteral("Shared");
const QString deviceRootName = QStringLiteral("From My Devices");

} // namespace

namespace sharedcopies {

QString rootURL(const QString &base, bool fromDevice)
{
    return path::appending(base, fromDevice ? deviceRootName : sharedRootName);
}

// For an own-device entry with deviceDirectory Studio and directoryName Trips the result is From
// My Devices/Studio/Trips under the base; without a deviceDirectory, Trips sits directly in the
// root.
QString localFolderURL(const QString &base, const SharedFolderEntry &entry)
{
    QString folder = rootURL(base, entry.isFromOwnDevice());
    if (entry.deviceDirectory && !entry.deviceDirectory->isEmpty())
        folder = path::appending(folder, *entry.deviceDirectory);
    return path::appending(folder, entry.directoryName);
}

// Gives nothing rather than the root when the entry has no device directory, so that a caller
// cannot take the root shared by several computers for the folder of one.
std::optional<QString> deviceFolderURL(const QString &base, const SharedFolderEntry &entry)
{
    if (!entry.isFromOwnDevice() || !entry.deviceDirectory || entry.deviceDirectory->isEmpty())
        return std::nullopt;
    return path::appending(rootURL(base, true), *entry.deviceDirectory);
}

// One catalog serves both roots and lies in the Shared one, which is why uniqueDirectoryName
// refuses index.json as a folder name.
QString catalogFileURL(const QString &base)
{
    return path::appending(rootURL(base, false), QStringLiteral("index.json"));
}

// Staging also lies in the Shared root for photos from the user's own devices.
QString incomingFolderURL(const QString &base)
{
    return path::appending(rootURL(base, false), QStringLiteral(".incoming"));
}

// The name depends on the asset alone, not its folder, so bytes can be staged before the folder is
// known. Thumbnail and proxy differ in their ending and can lie side by side.
QString stagedBytesURL(const QString &base, const QUuid &assetID, bool proxy)
{
    const QString name = assetID.toString(QUuid::WithoutBraces).toUpper() + (proxy ? QStringLiteral(".heic") : QStringLiteral(".thumb.heic"));
    return path::appending(incomingFolderURL(base), name);
}

// A file that cannot be opened and one that cannot be decoded both give an empty catalog with
// decoded set to false; only the second is moved aside. The flag is what tells a catalog that is
// really empty from one that was not read.
SharedFolderCatalogFile readCatalog(const QString &base, const QDateTime &now, bool *decoded)
{
    if (decoded)
        *decoded = false;
    const QString file = catalogFileURL(base);
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = input.readAll();
    // Closed before the rename below, which some platforms refuse for an open file.
    input.close();
    QString error;
    if (auto catalog = sharedcatalog::decode(bytes, &error)) {
        if (decoded)
            *decoded = true;
        return std::move(*catalog);
    }
    // Kept aside: the next save writes a fresh catalog, and the old one may still be recovered.
    const QString aside = file + QStringLiteral(".unreadable-") + now.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // QFile::rename does not replace an existing file, so a catalog set aside earlier in the same
    // second survives. The log names the new file only if the move worked.
    const bool kept = QFile::rename(file, aside);
    BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: catalogo illeggibile — riparto da zero (") + error + QStringLiteral(")")
        + (kept ? QStringLiteral(" — conservato come ") + path::lastComponent(aside) : QString()));
    return {};
}

// The result is the failure text; nothing means the catalog was written.
std::optional<QString> writeCatalog(const QString &base, const SharedFolderCatalogFile &catalog)
{
    // On a new base the root does not exist yet; mkpath also succeeds when it does.
    if (!QDir().mkpath(rootURL(base, false)))
        return QStringLiteral("cannot create ") + rootURL(base, false);
    if (auto written = AtomicFile::write(catalogFileURL(base), sharedcatalog::encode(catalog)); !written)
        return written.error().message;
    return std::nullopt;
}

QByteArray markerFileContent(const SharedFolderEntry &entry)
{
    QString note;
    if (entry.ownerDisplayName)
        note = QStringLiteral("Cartella condivisa con te da ") + *entry.ownerDisplayName + QStringLiteral(". ");
    note += QStringLiteral("Copia locale di una cartella condivisa con te (Fenquill). "
                           "I file sono le ANTEPRIME 512px inviate da chi condivide, con il suo "
                           "sviluppo gia' applicato — non gli originali, che restano sul suo computer. "
                           "Accanto a ognuna c'e' il suo sidecar .xmp verbatim: modificarlo lo "
                           "rimanda indietro. (Le condivisioni fatte prima di settembre 2026 "
                           "possono avere anteprime ~4096px a base neutra.)");
    // The note is for a person who opens the folder; the other values tell which shared folder the
    // copy belongs to.
    QJsonObject marker { { QStringLiteral("folderID"), entry.folderID.toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("zoneName"), entry.zoneName }, { QStringLiteral("ownerName"), entry.ownerName },
        { QStringLiteral("displayPath"), entry.displayPath }, { QStringLiteral("note"), note } };
    if (entry.ownerDisplayName && !entry.ownerDisplayName->isEmpty())
        marker.insert(QStringLiteral("ownerDisplayName"), *entry.ownerDisplayName);
    return QJsonDocument(marker).toJson(QJsonDocument::Indented);
}

void writeMarkerFile(const QString &base, const SharedFolderEntry &entry)
{
    // A missing folder, or one that is a link, gets no marker.
    (void)writeInsideCopyRoots(base, path::appending(localFolderURL(base, entry), QStringLiteral(".tw-shared-folder.json")),
        markerFileContent(entry));
}

// Renames the roots used under older names. A second run changes nothing, because the old name is
// gone or the new one exists.
void migrateLegacyFolders(const QString &base)
{
    const std::pair<QString, QString> pairs[] = { { QStringLiteral("SharedWithMe"), sharedRootName },
        { QStringLiteral("FromMyDevices"), deviceRootName } };
    for (const auto &[oldName, newName] : pairs) {
        const QString from = path::appending(base, oldName);
        const QString to = path::appending(base, newName);
        // Two existing roots are never merged: with both SharedWithMe and Shared present, the old
        // one stays as it is. Creating Shared first, as writeCatalog does, therefore prevents the
        // move.
        if (!QFileInfo::exists(from) || QFileInfo::exists(to))
            continue;
        if (QDir().rename(from, to)) {
            BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: “%1” rinominata in “%2”").arg(oldName, newName));
        } else {
            BufferedLogger::shared().log(
                QStringLiteral("⚠️ Condivise: “%1” non rinominata — %2").arg(oldName, QString::fromLocal8Bit(strerror(errno))));
        }
    }
}

void purgeStaleIncoming(const QString &base, const QDateTime &now)
{
    // 604800 seconds are seven days (7 × 24 × 3600); an item changed exactly at the cutoff is
    // still kept.
    const QDateTime cutoff = now.addSecs(-604800);
    QDir incoming(incomingFolderURL(base));
    if (!incoming.exists())
        return;
    // Hidden and System bring in dot files and special entries, which would otherwise never be
    // cleared.
    const QFileInfoList items = incoming.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &item : items) {
        // An item without a valid modification time counts as stale and is removed.
        const QDateTime modified = item.lastModified().toUTC();
        if (modified.isValid() && modified >= cutoff)
            continue;
        (void)confined::removeAll(rootURL(base, false), item.filePath());
    }
}

} // namespace sharedcopies

// Chooses the name of a top-level copy. If Trips is taken, a folder whose identifier starts with
// 1A2B3C4D becomes Trips-1A2B3C4D; the suffix comes from the folder itself, so it does not depend
// on the order of arrival.
QString uniqueDirectoryName(const QString &displayName, const QString &displayPath, const QUuid &folderID,
    bool ownDevice, const QList<SharedFolderEntry> &folders)
{
    const QString name = sanitizedFolderName(displayName.isEmpty() ? displayPath : displayName);
    // Top-level copies share their root with the catalog and the staging folder.
    bool taken = name.startsWith(QLatin1Char('.')) || name == QLatin1String("index.json");
    // Another computer's folder shares the root of this user's computers' trees: its name is taken.
    for (qsizetype i = 0; i < folders.size() && !taken; ++i) {
        const SharedFolderEntry &other = folders[i];
        // Only entries under the same root can clash, so Trips may exist once in each.
        taken = other.isFromOwnDevice() == ownDevice
            && (other.directoryName == name || (ownDevice && other.deviceDirectory == name));
    }
    return taken ? name + QLatin1Char('-') + uuidPrefix(folderID) : name;
}

// Chooses the preview's name in the local copy. The suffixed name is tried on disk first, so that
// after a lost catalog a photo finds its earlier preview and sidecar again. An empty heldOnDisk
// skips that check.
QString localFileName(const QString &fileName, const QUuid &assetID, const SharedFolderEntry &entry,
    const std::function<bool(const QString &localName)> &heldOnDisk)
{
    // Only the last component of the record's name is used, so directories in it do not reach the
    // local path.
    const QString stem = sanitizedFolderName(path::deletingExtension(path::lastComponent(fileName)));
    const QString plain = stem + QStringLiteral(".heic");
    const QString own = stem + QLatin1Char('-') + uuidPrefix(assetID) + QStringLiteral(".heic");
    // Only this photo's files carry its identifier.
    if (heldOnDisk && heldOnDisk(own))
        return own;
    // Previews share one extension, so IMG_1.CR3 and IMG_1.JPG both want IMG_1.heic; the second to
    // arrive gets its identifier added, as in IMG_1-1A2B3C4D.heic.
    const bool taken = std::any_of(entry.assets.cbegin(), entry.assets.cend(),
        [&](const SharedFolderAssetEntry &asset) { return asset.localName == plain; });
    return taken ? own : plain;
}

// Picks the entry that stands for the top of a tree, or nothing when no entry has the key. A
// marked root wins, then the smaller depth, then the lower path in string order; on a full tie the
// earlier entry stays.
std::optional<qsizetype> treeRootIndex(const QList<SharedFolderEntry> &folders, const QString &treeKey)
{
    std::optional<qsizetype> best;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const SharedFolderEntry &candidate = folders[i];
        if (candidate.treeKey() != treeKey)
            continue;
        if (!best) {
            best = i;
            continue;
        }
        const SharedFolderEntry &current = folders[*best];
        const bool candidateRoot = candidate.isTreeRoot();
        // Depth is compared only when both or neither are roots, so a root at depth 3 still beats
        // a plain entry at depth 1.
        if (candidateRoot != current.isTreeRoot()) {
            if (candidateRoot)
                best = i;
            continue;
        }
        const qsizetype candidateDepth = pathDepth(candidate.displayPath);
        const qsizetype currentDepth = pathDepth(current.displayPath);
        // Without a marked root, an entry at depth 2 replaces one at depth 3, as the nearest thing
        // to a top the list holds.
        if (candidateDepth != currentDepth) {
            if (candidateDepth < currentDepth)
                best = i;
            continue;
        }
        if (candidate.displayPath < current.displayPath)
            best = i;
    }
    return best;
}

// Places an arriving folder by what it says of its origin: a device path first, then a device
// identifier, then its zone. Each case either ends at the top level or yields a tree key to look
// up.
QString localFolderPath(const ArrivingFolder &folder, const QList<SharedFolderEntry> &folders)
{
    const auto topLevel = [&](bool ownDevice) {
        return uniqueDirectoryName(folder.displayName, folder.displayPath, folder.folderID, ownDevice, folders);
    };
    // A shared zone's folder records carry the owner's device values, which say nothing about
    // this user's devices.
    if (!folder.ownZone && TWSchema::isSharedZoneName(folder.zoneName) && (folder.devicePath || !folder.deviceID.isEmpty())) {
        // With both device values cleared this condition cannot hold again, so the call repeats
        // only once.
        ArrivingFolder owners = folder;
        owners.devicePath.reset();
        owners.deviceID.clear();
        return localFolderPath(owners, folders);
    }
    QString treeKey;
    if (folder.devicePath) {
        const auto parsed = TWDevicePath::parse(*folder.devicePath);
        if (!parsed && folder.devicePath->startsWith(u'/')) {
            // Known by its path on its computer: below the shallowest folder that holds it.
            const QString deviceKey = folder.deviceID.isEmpty() ? folder.zoneName : folder.deviceID;
            if (const auto top = plainTreeTopIndex(folders, deviceKey, *folder.devicePath)) {
                if (auto below = localSubfolderPath(folder.displayPath, folders[*top]))
                    return *below;
            }
            return topLevel(true);
        }
        // A tree's own root has nothing above it, and a path that cannot be parsed names no tree,
        // so both go to the top level.
        if (!parsed || parsed->isRoot())
            return topLevel(true);
        // The key must be spelled exactly as treeKey() spells it, because treeRootIndex compares
        // the strings.
        treeKey = QStringLiteral("vorlaine:") + parsed->rootID.toString(QUuid::WithoutBraces).toUpper();
    } else if (!folder.deviceID.isEmpty()) {
        treeKey = QStringLiteral("device:") + folder.deviceID;
    } else {
        // The folder the zone was made for is itself the top; other folders of that zone look for
        // it by the zone name.
        const auto shared = TWSchema::shareFolderID(folder.zoneName);
        if (!shared || *shared == folder.folderID)
            return topLevel(false);
        treeKey = folder.zoneName;
    }
    // When no entry of the tree is held yet, or no path below its top can be formed, the folder
    // gets a top-level name instead of being refused.
    if (const auto top = treeRootIndex(folders, treeKey)) {
        if (auto below = localSubfolderPath(folder.displayPath, folders[*top]))
            return *below;
    }
    return topLevel(folder.devicePath.has_value());
}

} // namespace fq
