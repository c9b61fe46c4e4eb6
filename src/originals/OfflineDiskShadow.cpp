// The offline shadow's indexes, files and answers; see OfflineDiskShadow.h.
#include "originals/OfflineDiskShadow.h"

#include "originals/OfflineShadowFiles.h"

#include "cache/MultiResolutionCache.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/EditHistoryStore.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <thread>

namespace fq {

using namespace offline_shadow;

namespace {

// These limits bound what is held in memory. A container found above its limit is emptied as a
// whole before the next insert, so it can hold one entry more than the limit. Losing entries costs
// a new computation, a repeated warning or another mkpath, not data.
constexpr qsizetype kServedStateLimit = 20000;
constexpr qsizetype kWarnedPathLimit = 4096;
constexpr qsizetype kCreatedDirectoryLimit = 4096;
constexpr auto kSaveDelay = std::chrono::milliseconds(2000);

// The path is one of the mount points or lies below one.
const QString *mountPointHolding(const QString &path, const QSet<QString> &mountPoints)
{
    // The character after the mount point must be a slash: "/Volumes/A" holds "/Volumes/A/x.dng"
    // but not "/Volumes/AB/x.dng". The size test comes first so that the index stays in range. The
    // returned pointer points into the set, so the caller must keep the set unchanged, or locked,
    // while using it.
    for (const QString &mountPoint : mountPoints) {
        if (path == mountPoint
            || (path.size() > mountPoint.size() && path[mountPoint.size()] == u'/' && path.startsWith(mountPoint)))
            return &mountPoint;
    }
    return nullptr;
}

bool isBelowAny(const QString &path, const QSet<QString> &mountPoints)
{
    return mountPointHolding(path, mountPoints) != nullptr;
}

QString neutralLevelFolder(const QString &imagePath)
{
    const MultiResolutionCache &cache = MultiResolutionCache::shared();
    return cache.cacheDirectory() + QLatin1Char('/') + cacheFolderName(imagePath);
}

} // namespace

OfflineDiskShadow &OfflineDiskShadow::shared()
{
    // The instance is deliberately left undestroyed, so the destructor does not run for it at
    // program exit. Changes still waiting for the delayed save are written by flushDirtyIndexes.
    static OfflineDiskShadow *instance = new OfflineDiskShadow;
    return *instance;
}

// The function members set here are the shadow's links to the image cache, the edit history, the
// file reader and the clock, so the rest of the class calls them instead of those services
// directly. An empty support folder means the application's own, and a null probe means the
// platform's.
OfflineDiskShadow::OfflineDiskShadow(const QString &supportFolder, std::shared_ptr<VolumeProbe> probe)
    : rekeyCache([](const QString &oldPath, const QString &newPath) {
        MultiResolutionCache::shared().rekeyCache(oldPath, newPath);
    })
    , cachedVariants([](const QString &imagePath) { return MultiResolutionCache::shared().cachedVariants(imagePath); })
    , recordOfflineVersion([](const QString &imagePath, const QString &packetText) {
        XMPParser parser;
        const std::optional<XMPMetadata> metadata = parser.parse(packetText);
        // A packet that cannot be parsed still records a version, with the payload made from no
        // settings.
        const RawDevelopClipboard::Payload payload = RawDevelopClipboard::payloadFromSettings(
            metadata ? metadata->cameraRawSettings : std::nullopt);
        // The time is taken before the work is queued, so the version carries the moment of the
        // call and not the moment the history queue gets to it.
        const QDateTime now = Clock::wallNow();
        RawEditHistory::queue().async(
            [imagePath, now, payload] { RawEditHistory::recordVersion(imagePath, now, payload); });
    })
    , readEXIFOrientation(&readFileEXIFOrientation)
    , sleep([](Clock::Duration duration) { std::this_thread::sleep_for(duration); })
    , neutralCache { [] { return !MultiResolutionCache::shared().hasPendingWork(); },
        [](const QString &imagePath) {
            // An image counts as rendered only when both the Large level and metadata.json exist
            // in its folder.
            const QString folder = neutralLevelFolder(imagePath);
            return QFileInfo::exists(
                       folder + QLatin1Char('/') + QString::number(int(MultiResolutionCache::Resolution::Large))
                       + QStringLiteral(".heic"))
                && QFileInfo::exists(folder + QStringLiteral("/metadata.json"));
        },
        [](const QString &imagePath) {
            MultiResolutionCache::shared().renderLevelsNow(
                imagePath, { MultiResolutionCache::Resolution::Large, MultiResolutionCache::Resolution::Medium });
        } }
    , m_supportFolder(supportFolder.isEmpty() ? AppPaths::applicationSupport() : supportFolder)
    , m_probe(probe ? std::move(probe) : VolumeProbe::platform())
    , m_io(DispatchQueue::serial(QStringLiteral("com.tarnwick.offline-shadow"), QoS::Utility))
    , m_neutralQueue(DispatchQueue::serial(QStringLiteral("com.tarnwick.offline-neutral"), QoS::Background))
{ }

OfflineDiskShadow::~OfflineDiskShadow()
{
    {
        // m_stopping keeps scheduleSave from starting another timer. The lock is released again
        // before the queues are waited for, because the blocks running there take it themselves.
        const std::lock_guard guard(m_lock);
        m_stopping = true;
        ++m_walkGeneration;
    }
    // Queued blocks hold a weak_ptr to m_alive beside a plain this. Once it has expired they
    // return before touching a member, and the waits below let blocks already running finish
    // before the members are destroyed.
    m_alive.reset();
    // Work queued before the reset may queue more behind it; that finds the shadow gone.
    m_io.sync([] { });
    m_io.sync([] { });
    m_background.wait();
    m_neutralQueue.sync([] { });
}

void OfflineDiskShadow::flushForTesting() const
{
    // A block may queue another behind it (a recording its reconcile, a load its reconciles).
    for (int i = 0; i < 3; ++i)
        m_io.sync([] { });
}

void OfflineDiskShadow::waitForBackgroundWorkForTesting() const
{
    m_io.sync([] { });
    m_background.wait();
    // Draining the queue once is not enough while the pump is running, since it may queue more
    // work. The loop ends only when the flag, read under the lock, says that it has stopped.
    for (;;) {
        m_neutralQueue.sync([] { });
        const std::lock_guard guard(m_lock);
        if (!m_neutralPumpRunning)
            return;
    }
}

// ---- Keys and folders

QString OfflineDiskShadow::volumeKey(const QString &mountPoint) const
{
    // The volume's UUID is the preferred key because it stays the same when the disk is mounted
    // elsewhere. Without one, "/Volumes/Photos" gives "name-Photos", a key that follows the mount
    // name.
    if (const std::optional<QString> uuid = m_probe->volumeUUID(mountPoint); uuid && !uuid->isEmpty())
        return *uuid;
    return QStringLiteral("name-") + path::lastComponent(mountPoint).replace(u'/', u'_');
}

std::optional<QString> OfflineDiskShadow::diskFolder(const QString &key) const
{
    // A key that gives no folder name has no place on disk; callers then skip the file work for
    // that volume.
    const std::optional<QString> name = folderNameForVolumeKey(key);
    if (!name)
        return std::nullopt;
    return m_supportFolder + QStringLiteral("/OfflineDisks/") + *name;
}

QString OfflineDiskShadow::sidecarFolder(const QString &key, const QString &folderKey) const
{
    const std::optional<QString> disk = diskFolder(key);
    if (!disk)
        return {};
    // The disk's root has an empty folder key and uses "sidecars" itself; the key "2024/May" gives
    // "sidecars/2024/May".
    QString folder = *disk + QStringLiteral("/sidecars");
    if (!folderKey.isEmpty())
        folder += QLatin1Char('/') + folderKey;
    return folder;
}

std::optional<QString> OfflineDiskShadow::folderKeyFor(const QString &folder, const QString &mountPoint)
{
    // An empty string means the root of the disk, while nullopt means the folder is not on it. For
    // the mount point "/Volumes/A", "/Volumes/A/2024" gives "2024", and "/Volumes/AB" gives
    // nullopt.
    if (folder == mountPoint)
        return QString();
    if (folder.size() > mountPoint.size() + 1 && folder.startsWith(mountPoint) && folder[mountPoint.size()] == u'/')
        return folder.mid(mountPoint.size() + 1);
    return std::nullopt;
}

QString OfflineDiskShadow::relativeFile(const QString &folderKey, const QString &name)
{
    // This is the form in which pendingOfflineEdits names files: "x.dng" in the root, "2024/x.dng"
    // below it.
    return folderKey.isEmpty() ? name : folderKey + QLatin1Char('/') + name;
}

void OfflineDiskShadow::ensureDirectory(const QString &folder) const
{
    {
        // The lock is not held during mkpath, so slow disk work does not block readers. Two
        // threads may then create the same folder, which is harmless because mkpath succeeds on
        // one that exists.
        const std::lock_guard guard(m_lock);
        if (m_createdDirectories.contains(folder))
            return;
    }
    QDir().mkpath(folder);
    const std::lock_guard guard(m_lock);
    if (m_createdDirectories.size() > kCreatedDirectoryLimit)
        m_createdDirectories.clear();
    // The folder is remembered without looking at mkpath's result, which is why saveDirtyIndexes
    // takes it out again when a write into it fails.
    m_createdDirectories.insert(folder);
}

// ---- Saving

void OfflineDiskShadow::markDirty(const QString &key)
{
    // Takes no lock itself: the caller must hold m_lock. It only marks the index, and scheduleSave
    // or flushDirtyIndexes brings about the write. Sidecar locations are dropped because a changed
    // index can give an image another sidecar name.
    m_dirty.insert(key);
    m_sidecarLocations.clear();
}

void OfflineDiskShadow::scheduleSave()
{
    {
        // One timer serves all changes made while it runs: changes at 0, 0.5 and 1.9 seconds lead
        // to a single save at about 2 seconds. The lock is taken here, so callers must have
        // released it.
        const std::lock_guard guard(m_lock);
        if (m_saveScheduled || m_stopping)
            return;
        m_saveScheduled = true;
    }
    m_io.asyncAfter(kSaveDelay, [this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.expired())
            return;
        saveDirtyIndexes();
    });
}

void OfflineDiskShadow::flushDirtyIndexes()
{
    // Runs on m_io like the delayed save, so the two cannot write the same file at once, and
    // returns after the writes have been tried.
    m_io.sync([this] { saveDirtyIndexes(); });
}

void OfflineDiskShadow::saveDirtyIndexes()
{
    QList<Index> copies;
    {
        const std::lock_guard guard(m_lock);
        // The flag is cleared under the same lock that copies the indexes. A change made after
        // this block is therefore marked again and can start a new timer, so it is not lost
        // between the two.
        m_saveScheduled = false;
        for (const QString &key : std::as_const(m_dirty)) {
            const auto it = m_indexes.constFind(key);
            if (it != m_indexes.cend())
                copies.append(*it);
        }
        m_dirty.clear();
    }
    // The files are encoded and written from copies, outside the lock, so lookups do not wait for
    // the disk.
    for (const Index &index : std::as_const(copies)) {
        const std::optional<QString> folder = diskFolder(index.volumeUUID);
        if (!folder)
            continue;
        ensureDirectory(*folder);
        if (!AtomicFile::write(*folder + QStringLiteral("/index.json"), encodeIndex(index))) {
            // Kept for the next save (the next change, or the end of the program), not dropped;
            // the folder is looked for again then.
            const std::lock_guard guard(m_lock);
            // markDirty needs the lock, which was given up before the writing began.
            markDirty(index.volumeUUID);
            m_createdDirectories.remove(*folder);
        }
    }
}

// ---- Loading

void OfflineDiskShadow::loadAll()
{
    m_io.async([this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.expired())
            return;
        loadIndexes();
    });
}

void OfflineDiskShadow::loadIndexes()
{
    // The earlier format is moved first so that the scan below finds the moved indexes in the same
    // run.
    moveEarlierIndexes();
    const QDir disks(m_supportFolder + QStringLiteral("/OfflineDisks"));
    QHash<QString, Index> loaded;
    for (const QString &name : disks.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const std::optional<QByteArray> bytes = readWholeFile(disks.filePath(name) + QStringLiteral("/index.json"));
        if (!bytes)
            continue;
        // The key is the UUID stored in the index, not the folder's name. A file that cannot be
        // decoded is passed over and stays on disk.
        if (std::optional<Index> index = decodeIndex(*bytes))
            loaded.insert(index->volumeUUID, std::move(*index));
    }
    {
        const std::lock_guard guard(m_lock);
        // What this run recorded already is newer than the file.
        for (auto it = loaded.begin(); it != loaded.end(); ++it) {
            if (!m_indexes.contains(it.key()))
                m_indexes.insert(it.key(), std::move(*it));
        }
        m_sidecarLocations.clear();
    }
    // Must follow the merge, because it works out the missing disks from m_indexes. It takes the
    // lock itself, so the block above has to end first.
    recomputeMissing();
    QStringList missing;
    QStringList withEdits;
    {
        // Both lists are copied so that the probing, the logging and the reconciling below run
        // without the lock.
        const std::lock_guard guard(m_lock);
        missing = m_missing.values();
        for (const Index &index : std::as_const(m_indexes)) {
            if (!index.pendingOfflineEdits.isEmpty())
                withEdits.append(index.mountPoint);
        }
    }
    if (!missing.isEmpty()) {
        missing.sort();
        log(QStringLiteral("💾 offline: dischi non collegati di cui abbiamo l'ombra — ") + missing.join(QStringLiteral(", ")));
    }
    for (const QString &mountPoint : std::as_const(withEdits)) {
        // Only a disk that is mounted now can take its pending edits. Those of an absent disk stay
        // listed in its index.
        if (m_probe->isVolumeRootPath(mountPoint))
            scheduleReconcile(mountPoint, {});
    }
    // Posted last, so observers that ask the shadow find the loaded indexes and the missing disks
    // in place.
    DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(notification::OfflineDiskShadowDidLoad); });
}

// The earlier format kept one "OfflineShadow/<hash>.json" per disk with its sidecar copies in
// "OfflineShadow/<hash>/sidecars". Each is moved to the disk's folder once; a file that cannot be
// read or moved is left where it is, so nothing it holds is lost.
void OfflineDiskShadow::moveEarlierIndexes()
{
    const QDir earlier(m_supportFolder + QStringLiteral("/OfflineShadow"));
    const QStringList files = earlier.entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        const QString file = earlier.filePath(name);
        const std::optional<QByteArray> bytes = readWholeFile(file);
        // Unreadable bytes, an undecodable index and a key without a folder name all end in the
        // same branch below, which leaves the old file alone.
        const std::optional<Index> index = bytes ? decodeEarlierIndex(*bytes) : std::nullopt;
        const std::optional<QString> folder = index ? diskFolder(index->volumeUUID) : std::nullopt;
        if (!folder) {
            log(QStringLiteral("⚠️ offline: a shadow of the earlier format cannot be read and stays where it is — ") + file);
            continue;
        }
        const QString indexFile = *folder + QStringLiteral("/index.json");
        // An index already in the new place wins; the old one is not merged into it.
        if (QFileInfo::exists(indexFile)) {
            log(QStringLiteral("⚠️ offline: a shadow of the earlier format was not moved: the disk has one already — ") + file);
            continue;
        }
        QDir().mkpath(*folder);
        // The 5 is the length of ".json": "ab12.json" has its copies in "ab12/sidecars".
        const QString oldSidecars = file.left(file.size() - 5) + QStringLiteral("/sidecars");
        const QString newSidecars = *folder + QStringLiteral("/sidecars");
        const bool hasSidecars = QFileInfo(oldSidecars).isDir();
        // The copies move before the index is written, because an existing index.json makes later
        // runs skip the disk. If the program stops between the two steps, the next run finds no
        // old copies, writes the index and so completes the move.
        if (hasSidecars && (QFileInfo::exists(newSidecars) || !QDir().rename(oldSidecars, newSidecars))) {
            log(QStringLiteral("⚠️ offline: the sidecar copies were not moved; the shadow stays where it is — ") + file);
            continue;
        }
        if (!AtomicFile::write(indexFile, encodeIndex(*index))) {
            // Without a new index the copies go back beside the old file, so the next run can try
            // the whole move again.
            if (hasSidecars)
                QDir().rename(newSidecars, oldSidecars);
            continue;
        }
        // The old data goes only after the new index has been written.
        QFile::remove(file);
        QDir(file.left(file.size() - 5)).removeRecursively();
        log(QStringLiteral("💾 offline: ombra di ") + index->mountPoint + QStringLiteral(" spostata in ") + *folder);
    }
    if (!files.isEmpty())
        earlier.rmdir(earlier.path()); // only when nothing is left in it
}

void OfflineDiskShadow::recomputeMissing()
{
    // The mount points are copied first because probing the volumes is done without the lock.
    QStringList mountPoints;
    {
        const std::lock_guard guard(m_lock);
        for (const Index &index : std::as_const(m_indexes))
            mountPoints.append(index.mountPoint);
    }
    QSet<QString> missing;
    for (const QString &mountPoint : std::as_const(mountPoints)) {
        // An index without a mount point is never counted as missing.
        if (!mountPoint.isEmpty() && !m_probe->isVolumeRootPath(mountPoint))
            missing.insert(mountPoint);
    }
    const std::lock_guard guard(m_lock);
    m_missing = std::move(missing);
    // The count repeats the set's size as an atomic, so lookups can see without a lock that no
    // disk is missing. It must change together with m_missing.
    m_missingCount = int(m_missing.size());
    // shadowSidecarURL trusts a remembered location without checking the disk again, so a disk
    // that has come back would still be answered from the shadow if these stayed.
    m_sidecarLocations.clear();
}

// ---- Lookups

QHash<QString, OfflineDiskShadow::FileEntry> OfflineDiskShadow::fileEntriesByName(
    const QString &key, const QString &folderKey) const
{
    QHash<QString, FileEntry> entries;
    const std::lock_guard guard(m_lock);
    const auto index = m_indexes.constFind(key);
    if (index == m_indexes.cend())
        return entries;
    const auto folder = index->folders.constFind(folderKey);
    if (folder == index->folders.cend())
        return entries;
    // The first of several entries with the same name wins, which matches the first hit that
    // indexedFileEntry returns.
    for (const FileEntry &file : folder->files)
        if (!entries.contains(file.name))
            entries.insert(file.name, file);
    return entries;
}

std::optional<OfflineDiskShadow::FileEntry> OfflineDiskShadow::indexedFileEntry(
    const QString &key, const QString &folderKey, const QString &name) const
{
    // The entry is returned as a copy, so the caller can use it after the lock is gone. An unknown
    // disk, folder or name gives nullopt.
    const std::lock_guard guard(m_lock);
    const auto index = m_indexes.constFind(key);
    if (index == m_indexes.cend())
        return std::nullopt;
    const auto folder = index->folders.constFind(folderKey);
    if (folder == index->folders.cend())
        return std::nullopt;
    for (const FileEntry &file : folder->files) {
        if (file.name == name)
            return file;
    }
    return std::nullopt;
}

bool OfflineDiskShadow::isPendingOfflineEdit(const QString &key, const QString &folderKey, const QString &name) const
{
    const std::lock_guard guard(m_lock);
    const auto index = m_indexes.constFind(key);
    return index != m_indexes.cend() && index->pendingOfflineEdits.contains(relativeFile(folderKey, name));
}

std::optional<OfflineDiskShadow::Index> OfflineDiskShadow::index(const QString &key) const
{
    const std::lock_guard guard(m_lock);
    const auto it = m_indexes.constFind(key);
    if (it == m_indexes.cend())
        return std::nullopt;
    return *it;
}

QStringList OfflineDiskShadow::pendingOfflineEdits(const QString &mountPath) const
{
    // Index mount points are compared as exact strings, so the argument is standardized first.
    const QString mountPoint = path::standardized(mountPath);
    const std::lock_guard guard(m_lock);
    for (const Index &index : m_indexes) {
        if (index.mountPoint == mountPoint)
            return index.pendingOfflineEdits;
    }
    return {};
}

// ---- Answers for files on missing disks

bool OfflineDiskShadow::isOnMissingDisk(const QString &path) const
{
    return missingMountPoint(path).has_value();
}

std::optional<QString> OfflineDiskShadow::missingMountPoint(const QString &path) const
{
    // With every known disk connected, lookups end here without touching the lock. The path is
    // compared as given, so it should already be standardized; locateOnMissingDisk sees to that,
    // while isOnMissingDisk passes on what it gets.
    if (m_missingCount.load(std::memory_order_relaxed) == 0)
        return std::nullopt;
    const std::shared_lock guard(m_lock);
    // The mount point is copied while the lock is held, because the pointer refers to an element
    // of m_missing.
    if (const QString *mountPoint = mountPointHolding(path, m_missing))
        return *mountPoint;
    return std::nullopt;
}

std::optional<QString> OfflineDiskShadow::volumeKeyForMountPoint(const QString &mountPoint) const
{
    const std::lock_guard guard(m_lock);
    for (const Index &index : m_indexes) {
        if (index.mountPoint == mountPoint)
            return index.volumeUUID;
    }
    return std::nullopt;
}

std::optional<OfflineDiskShadow::Location> OfflineDiskShadow::locateOnMissingDisk(const QString &imagePath) const
{
    // Splits a path into the parts the index is keyed by: with "/Volumes/A" missing and stored
    // under key K, "/Volumes/A/2024/x.dng" becomes K, "/Volumes/A", "2024" and "x.dng". Any part
    // that cannot be found gives nullopt. The helpers lock for themselves, so this must be called
    // without the lock.
    const QString path = path::standardized(imagePath);
    const std::optional<QString> mountPoint = missingMountPoint(path);
    if (!mountPoint)
        return std::nullopt;
    const std::optional<QString> key = volumeKeyForMountPoint(*mountPoint);
    if (!key)
        return std::nullopt;
    const std::optional<QString> folderKey = folderKeyFor(path::deletingLastComponent(path), *mountPoint);
    const QString name = path::lastComponent(path);
    if (!folderKey || !isPlainName(name))
        return std::nullopt;
    return Location { *key, *mountPoint, *folderKey, name };
}

std::optional<OfflineDiskShadow::FileEntry> OfflineDiskShadow::fileEntry(const QString &imagePath) const
{
    const std::optional<Location> location = locateOnMissingDisk(imagePath);
    if (!location)
        return std::nullopt;
    return indexedFileEntry(location->key, location->folderKey, location->name);
}

void OfflineDiskShadow::warnUnknownOrientation(const QString &imagePath)
{
    const QString path = path::standardized(imagePath);
    {
        // Each path is logged once, until the set grows past its limit and is emptied. The message
        // itself is written after the lock is released.
        const std::lock_guard guard(m_lock);
        if (m_loggedUnknownOrientation.size() > kWarnedPathLimit)
            m_loggedUnknownOrientation.clear();
        if (m_loggedUnknownOrientation.contains(path))
            return;
        m_loggedUnknownOrientation.insert(path);
    }
    log(QStringLiteral("💾 offline: ") + path::lastComponent(path) + QStringLiteral(" — orientamento EXIF del file non ")
        + QStringLiteral("registrato nell'ombra: la rotazione si calcola come se fosse 1 ")
        + QStringLiteral("(ricollega il disco e risfoglia la cartella per correggerlo)"));
}

QString OfflineDiskShadow::shadowSidecarName(const QString &key, const QString &folderKey, const QString &imagePath) const
{
    const QString name = path::lastComponent(imagePath);
    const QString stem = path::deletingExtension(name);
    const QString extension = path::extension(name);
    const std::lock_guard guard(m_lock);
    // The pointer leads into m_indexes, so the lock is held until the function returns.
    const FolderEntry *folder = nullptr;
    if (const auto index = m_indexes.constFind(key); index != m_indexes.cend()) {
        if (const auto found = index->folders.constFind(folderKey); found != index->folders.cend())
            folder = &*found;
    }
    if (folder) {
        // A sidecar name recorded for the file comes before any rule. An entry without one ends
        // the search and leaves the name to the rules below.
        for (const FileEntry &file : folder->files) {
            if (file.name == name) {
                if (file.sidecarName)
                    return *file.sidecarName;
                break;
            }
        }
    }
    // Raw files and names without an extension use the plain stem: "IMG_1.dng" gives "IMG_1.xmp".
    if (extension.isEmpty() || rawExtensions().contains(extension.toLower()))
        return stem + QStringLiteral(".xmp");
    // A non-raw image beside a raw file of the same stem has its own, qualified sidecar. Asked for
    // every image of a missing disk, so the folder is scanned without building strings.
    if (folder) {
        for (const FileEntry &file : folder->files) {
            const QStringView other(file.name);
            // Accepts a neighbour only if its last dot comes directly after the same stem, in any
            // letter case. For "IMG_1.jpg", "img_1.DNG" matches and the result is "IMG_1.jpg.xmp";
            // "IMG_1.a.dng" does not match, since its last dot comes later. The size test goes
            // first to keep the index in range.
            if (other.size() <= stem.size() + 1 || other[stem.size()] != u'.' || other == name
                || other.lastIndexOf(u'.') != stem.size()
                || other.first(stem.size()).compare(stem, Qt::CaseInsensitive) != 0)
                continue;
            if (rawExtensions().contains(other.sliced(stem.size() + 1).toString().toLower()))
                return stem + QLatin1Char('.') + extension + QStringLiteral(".xmp");
        }
    }
    return stem + QStringLiteral(".xmp");
}

std::optional<QString> OfflineDiskShadow::shadowSidecarURL(const QString &imagePath, bool createFolders) const
{
    if (m_missingCount.load(std::memory_order_relaxed) == 0)
        return std::nullopt;
    // Asked for each image of a missing disk whenever its sidecar is read or written: answered from
    // memory after the first time.
    const QString path = path::standardized(imagePath);
    std::optional<QString> location;
    {
        // Many readers can hold the shared lock together. A remembered location is enough by
        // itself, because markDirty and recomputeMissing empty the table whenever it could be out
        // of date.
        const std::shared_lock guard(m_lock);
        if (const auto known = m_sidecarLocations.constFind(path); known != m_sidecarLocations.cend())
            location = *known;
        else if (!isBelowAny(path, m_missing))
            return std::nullopt;
    }
    if (!location) {
        // Done after the shared lock is released, since locateOnMissingDisk and shadowSidecarName
        // lock for themselves.
        const std::optional<Location> found = locateOnMissingDisk(path);
        if (!found)
            return std::nullopt;
        const QString folder = sidecarFolder(found->key, found->folderKey);
        if (folder.isEmpty())
            return std::nullopt;
        location = folder + QLatin1Char('/') + shadowSidecarName(found->key, found->folderKey, path);
        const std::lock_guard guard(m_lock);
        if (m_sidecarLocations.size() > kServedStateLimit)
            m_sidecarLocations.clear();
        m_sidecarLocations.insert(path, *location);
    }
    // Writers ask for the folder to be made; a plain read does not, so looking up an image leaves
    // no empty folders behind. The sidecar itself may not exist yet in either case.
    if (createFolders)
        ensureDirectory(path::deletingLastComponent(*location));
    return location;
}

OfflineDiskShadow::SidecarState OfflineDiskShadow::sidecarState(const QString &imageURL)
{
    const QString imagePath = path::standardized(imageURL);
    {
        // State and suffix are stored and dropped together, and an answer from memory needs both.
        const std::shared_lock guard(m_lock);
        const auto state = m_servedStates.constFind(imagePath);
        const auto suffix = m_servedSuffixes.constFind(imagePath);
        if (state != m_servedStates.cend() && suffix != m_servedSuffixes.cend())
            return SidecarState { *state, *suffix };
    }
    std::optional<XMPMetadata> metadata;
    // No location, no copy and an unreadable packet all leave metadata empty, and the state is
    // then made from no settings and no orientation.
    if (const std::optional<QString> copy = shadowSidecarURL(imagePath, /*createFolders=*/false)) {
        if (const std::optional<QByteArray> bytes = readSmallFile(*copy)) {
            metadata = XMPParser().parse(decodeText(*bytes));
        }
    }
    const XMPTransformState read = XMPTransformState::makeFromXMP(
        metadata ? metadata->cameraRawSettings : std::nullopt, metadata ? metadata->tiffOrientation : std::nullopt);
    // Send the cache to the levels it already holds: the exact state, else a developed variant
    // for a developed image, else whatever is cached.
    const QList<std::pair<QString, XMPTransformState>> variants = cachedVariants(imagePath);
    // If the sidecar says developed state B and the cache holds neutral and developed A, A is
    // picked although it differs from B. If the sidecar is neutral and only A is cached, the last
    // step picks A.
    auto picked = std::find_if(variants.cbegin(), variants.cend(), [&](const auto &v) { return v.second == read; });
    if (picked == variants.cend() && read.isNonNeutral())
        picked = std::find_if(variants.cbegin(), variants.cend(), [](const auto &v) { return v.second.isNonNeutral(); });
    if (picked == variants.cend() && !variants.isEmpty())
        picked = variants.cbegin();
    SidecarState answer;
    // The picked variant's own state is returned, not the one read, so that state and suffix
    // describe the same cached level. With nothing cached, the state read from the sidecar is the
    // answer.
    answer.transform = picked != variants.cend() ? picked->second : read;
    if (picked != variants.cend())
        answer.suffix = picked->first;
    const std::lock_guard guard(m_lock);
    // Both tables are emptied together to keep their entries in pairs.
    if (m_servedStates.size() > kServedStateLimit) {
        m_servedStates.clear();
        m_servedSuffixes.clear();
    }
    m_servedStates.insert(imagePath, *answer.transform);
    m_servedSuffixes.insert(imagePath, answer.suffix);
    return answer;
}

void OfflineDiskShadow::forgetServedState(const QString &imagePath)
{
    // Needed whenever an image's sidecar copy or cached variants change: sidecarState answers from
    // these tables first, and markDirty does not clear them.
    const QString path = path::standardized(imagePath);
    const std::lock_guard guard(m_lock);
    m_servedStates.remove(path);
    m_servedSuffixes.remove(path);
}

void OfflineDiskShadow::announce(const QString &imagePath) const
{
    // The handler is copied into the block, so the block does not use the shadow when it runs
    // later on the main queue. Without a handler nothing is queued.
    if (routeSidecarChangeToSync)
        DispatchQueue::main().async([route = routeSidecarChangeToSync, imagePath] { route(imagePath); });
}

} // namespace fq
