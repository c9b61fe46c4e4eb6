// The offline shadow of external disks; see OfflineDiskShadow.h.
#include "originals/OfflineDiskShadow.h"

#include "originals/OfflineShadowFiles.h"

#include "browser/FolderListing.h"
#include "cache/MultiResolutionCache.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/EditHistoryStore.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "platform/volumes/Volumes.h"
#include "utils/Log.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QTimeZone>

namespace fq {

using namespace offline_shadow;

namespace {

constexpr int kIndexVersion = 1;

// The filesystem UUID of the disk mounted at the path (from the udev links), else its name.
QString defaultVolumeIdentity(const QString &mountPath)
{
    for (const volumes::Volume &volume : volumes::mountedVolumes()) {
        if (volume.mountPoint != mountPath)
            continue;
        const QFileInfo source(volume.source);
        const QDir byUUID(QStringLiteral("/dev/disk/by-uuid"));
        for (const QFileInfo &link : byUUID.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (link.isSymLink() && QFileInfo(link.symLinkTarget()).canonicalFilePath() == source.canonicalFilePath()
                && !source.canonicalFilePath().isEmpty())
                return QStringLiteral("uuid:") + link.fileName();
        }
        break;
    }
    return QStringLiteral("name:") + path::lastComponent(mountPath);
}

constexpr qsizetype kServedStateLimit = 20000;

// One path component that cannot lead outside its folder.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != u".." && name != u"."
        && !name.contains(QChar(0));
}

// A relative path of plain components ("" is the disk's root).
bool isPlainRelativePath(const QString &path)
{
    if (path.isEmpty())
        return true;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::all_of(parts.cbegin(), parts.cend(), isPlainName);
}

} // namespace

OfflineDiskShadow &OfflineDiskShadow::shared()
{
    static OfflineDiskShadow *instance = new OfflineDiskShadow;
    return *instance;
}

OfflineDiskShadow::OfflineDiskShadow(const QString &indexDirectory)
    : volumeIdentity(&defaultVolumeIdentity)
    , rekeyCache([](const QString &oldPath, const QString &newPath) {
        MultiResolutionCache::shared().rekeyCache(oldPath, newPath);
    })
    , cachedVariants([](const QString &imagePath) {
        return MultiResolutionCache::shared().cachedVariants(imagePath);
    })
    , recordOfflineVersion([](const QString &imagePath, const QString &packetText) {
        XMPParser parser;
        const std::optional<XMPMetadata> metadata = parser.parse(packetText);
        const RawDevelopClipboard::Payload payload = RawDevelopClipboard::payloadFromSettings(
            metadata ? metadata->cameraRawSettings : std::nullopt);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        RawEditHistory::queue().async(
            [imagePath, now, payload] { RawEditHistory::recordVersion(imagePath, now, payload); });
    })
    , m_directory(indexDirectory.isEmpty()
              ? AppPaths::applicationSupport() + QStringLiteral("/OfflineShadow")
              : indexDirectory)
    , m_queue(DispatchQueue::serial(QStringLiteral("com.fenquill.offlineshadow"), QoS::Utility))
{ }

OfflineDiskShadow::~OfflineDiskShadow()
{
    // A recording queues its save behind it: the second wait covers that save.
    m_queue.sync([] { });
    m_queue.sync([] { });
}

void OfflineDiskShadow::loadAll()
{
    m_queue.async([this] {
        const QDir directory(m_directory);
        for (const QString &name : directory.entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name))
            loadIndexFile(directory.filePath(name));
        // Offline edits of a disk that came back while the program was not running.
        QStringList mountedWithEdits;
        {
            const std::lock_guard guard(m_lock);
            for (const VolumeIndex &index : std::as_const(m_volumes)) {
                if (!index.missing && !index.pendingOfflineEdits.isEmpty())
                    mountedWithEdits.append(index.mountPath);
            }
        }
        for (const QString &mountPath : std::as_const(mountedWithEdits))
            scheduleReconcile(mountPath, {});
        NotificationCenter::defaultCenter().post(notification::OfflineDiskShadowDidLoad);
    });
}

void OfflineDiskShadow::loadIndexFile(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("⚠️ offline shadow: cannot read ") + file);
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
    const QJsonObject root = document.object();
    const QString identity = root.value(QStringLiteral("identity")).toString();
    const QString mountPath = root.value(QStringLiteral("mountPath")).toString();
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || root.value(QStringLiteral("version")).toInt() != kIndexVersion || identity.isEmpty()
        || !volumes::volumeMountPath(mountPath) || *volumes::volumeMountPath(mountPath) != mountPath) {
        log(QStringLiteral("⚠️ offline shadow: index skipped (damaged or unknown): ") + file);
        return;
    }
    const auto optionalString = [](const QJsonObject &object, const QString &key) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    VolumeIndex index;
    index.identity = identity;
    index.mountPath = mountPath;
    for (const QJsonValue &previous : root.value(QStringLiteral("previousMountPaths")).toArray())
        index.previousMountPaths.append(previous.toString());
    // Keys and names become paths inside the shadow's folder and on the disk: a damaged or foreign
    // index must not lead outside them.
    for (const QJsonValue &value : root.value(QStringLiteral("pendingOfflineEdits")).toArray()) {
        const QString relative = value.toString();
        if (!relative.isEmpty() && isPlainRelativePath(relative) && !index.pendingOfflineEdits.contains(relative))
            index.pendingOfflineEdits.append(relative);
    }
    const QJsonObject folders = root.value(QStringLiteral("folders")).toObject();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if (!isPlainRelativePath(it.key()))
            continue;
        const QJsonObject folder = it.value().toObject();
        FolderRecord record;
        for (const QJsonValue &name : folder.value(QStringLiteral("subfolders")).toArray())
            record.subfolders.append(name.toString());
        for (const QJsonValue &value : folder.value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            FileRecord file;
            file.name = entry.value(QStringLiteral("name")).toString();
            file.mtime = entry.value(QStringLiteral("mtime")).toDouble();
            file.size = entry.value(QStringLiteral("size")).toInteger();
            if (!isPlainName(file.name))
                continue;
            file.sidecarName = optionalString(entry, QStringLiteral("sidecarName"));
            file.sidecarDigest = optionalString(entry, QStringLiteral("sidecarDigest"));
            if (entry.value(QStringLiteral("sidecarMtime")).isDouble())
                file.sidecarMtime = entry.value(QStringLiteral("sidecarMtime")).toDouble();
            if (entry.value(QStringLiteral("sidecarSize")).isDouble())
                file.sidecarSize = entry.value(QStringLiteral("sidecarSize")).toInteger();
            const int orientation = entry.value(QStringLiteral("exifOrientation")).toInt(0);
            if (orientation >= 1 && orientation <= 8)
                file.exifOrientation = orientation;
            if (file.sidecarName && !isPlainName(*file.sidecarName)) {
                file.sidecarName.reset();
                file.sidecarDigest.reset();
            }
            record.files.append(file);
        }
        record.subfolders.removeIf([](const QString &name) { return !isPlainName(name); });
        index.folders.insert(it.key(), record);
    }
    index.missing = !volumes::volumeRoot(mountPath);
    const std::lock_guard guard(m_lock);
    // What this run recorded already is newer than the file.
    if (!m_volumes.contains(identity))
        m_volumes.insert(identity, std::move(index));
}

QString OfflineDiskShadow::indexFile(const QString &identity) const
{
    const QByteArray digest = QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_directory + QLatin1Char('/') + QString::fromLatin1(digest.left(32)) + QStringLiteral(".json");
}

QString OfflineDiskShadow::sidecarFolder(const QString &identity, const QString &folderKey) const
{
    const QString file = indexFile(identity);
    QString folder = file.left(file.size() - 5) + QStringLiteral("/sidecars");
    if (!folderKey.isEmpty())
        folder += QLatin1Char('/') + folderKey;
    return folder;
}

void OfflineDiskShadow::scheduleSave(const QString &identity)
{
    {
        const std::lock_guard guard(m_lock);
        if (m_pendingSaves.contains(identity))
            return;
        m_pendingSaves.insert(identity);
    }
    m_queue.async([this, identity] { saveNow(identity); });
}

void OfflineDiskShadow::saveNow(const QString &identity)
{
    QJsonObject root;
    {
        const std::lock_guard guard(m_lock);
        m_pendingSaves.remove(identity);
        const auto it = m_volumes.constFind(identity);
        if (it == m_volumes.cend())
            return;
        root.insert(QStringLiteral("version"), kIndexVersion);
        root.insert(QStringLiteral("identity"), it->identity);
        root.insert(QStringLiteral("mountPath"), it->mountPath);
        root.insert(QStringLiteral("previousMountPaths"), QJsonArray::fromStringList(it->previousMountPaths));
        root.insert(QStringLiteral("pendingOfflineEdits"), QJsonArray::fromStringList(it->pendingOfflineEdits));
        QJsonObject folders;
        for (auto folder = it->folders.cbegin(); folder != it->folders.cend(); ++folder) {
            QJsonArray files;
            for (const FileRecord &file : folder->files) {
                QJsonObject entry { { QStringLiteral("name"), file.name },
                    { QStringLiteral("mtime"), file.mtime }, { QStringLiteral("size"), file.size } };
                if (file.sidecarName)
                    entry.insert(QStringLiteral("sidecarName"), *file.sidecarName);
                if (file.sidecarDigest)
                    entry.insert(QStringLiteral("sidecarDigest"), *file.sidecarDigest);
                if (file.sidecarMtime)
                    entry.insert(QStringLiteral("sidecarMtime"), *file.sidecarMtime);
                if (file.sidecarSize)
                    entry.insert(QStringLiteral("sidecarSize"), *file.sidecarSize);
                if (file.exifOrientation)
                    entry.insert(QStringLiteral("exifOrientation"), *file.exifOrientation);
                files.append(entry);
            }
            folders.insert(folder.key(),
                QJsonObject { { QStringLiteral("subfolders"), QJsonArray::fromStringList(folder->subfolders) },
                    { QStringLiteral("files"), files } });
        }
        root.insert(QStringLiteral("folders"), folders);
    }
    QDir().mkpath(m_directory);
    QSaveFile out(indexFile(identity));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0
        || !out.commit()) {
        log(
            QStringLiteral("⚠️ offline shadow: index not saved for %1: %2").arg(identity, out.errorString()));
    }
}

QString OfflineDiskShadow::relativeFolder(const QString &folder, const QString &mountPath)
{
    return folder == mountPath ? QString() : folder.mid(mountPath.size() + 1);
}

QString OfflineDiskShadow::relativeFile(const QString &folderKey, const QString &name)
{
    return folderKey.isEmpty() ? name : folderKey + QLatin1Char('/') + name;
}

OfflineDiskShadow::VolumeIndex *OfflineDiskShadow::indexForPath(const QString &path)
{
    const auto mount = volumes::volumeMountPath(path);
    if (!mount)
        return nullptr;
    for (VolumeIndex &index : m_volumes) {
        if (index.mountPath == *mount)
            return &index;
    }
    return nullptr;
}

const OfflineDiskShadow::VolumeIndex *OfflineDiskShadow::indexForPath(const QString &path) const
{
    return const_cast<OfflineDiskShadow *>(this)->indexForPath(path);
}

void OfflineDiskShadow::recordListing(const QString &folderURL, const QList<BrowserItem> &entries)
{
    const QString folder = path::standardized(folderURL);
    const auto mount = volumes::volumeRoot(folder);
    if (!mount)
        return;
    m_queue.async([this, folder, mount = *mount, entries] {
        const QString identity = volumeIdentity(mount);
        const QString folderKey = relativeFolder(folder, mount);
        FolderRecord record = buildFolderRecord(identity, folder, folderKey, entries);
        {
            const std::lock_guard guard(m_lock);
            VolumeIndex &index = m_volumes[identity];
            if (index.identity.isEmpty()) {
                index.identity = identity;
                index.mountPath = mount;
            } else if (index.mountPath != mount) {
                // Recorded before at another mount point without a mount event (a launch in
                // between): follow the disk.
                index.previousMountPaths.removeAll(mount);
                index.previousMountPaths.append(index.mountPath);
                index.mountPath = mount;
            }
            index.missing = false;
            index.folders.insert(folderKey, std::move(record));
        }
        scheduleSave(identity);
    });
}

OfflineDiskShadow::FolderRecord OfflineDiskShadow::buildFolderRecord(const QString &identity,
    const QString &folder, const QString &folderKey, const QList<BrowserItem> &entries)
{
    QHash<QString, FileRecord> previous;
    QSet<QString> pending;
    {
        const std::lock_guard guard(m_lock);
        const auto index = m_volumes.constFind(identity);
        if (index != m_volumes.cend()) {
            const auto recorded = index->folders.constFind(folderKey);
            if (recorded != index->folders.cend()) {
                for (const FileRecord &file : recorded->files) {
                    if (!previous.contains(file.name))
                        previous.insert(file.name, file);
                }
            }
            pending = QSet<QString>(index->pendingOfflineEdits.cbegin(), index->pendingOfflineEdits.cend());
        }
    }
    XMPSidecarManager sidecars;
    FolderRecord record;
    for (const BrowserItem &item : entries) {
        if (path::deletingLastComponent(path::standardized(item.url())) != folder)
            continue; // a tree listing: only the folder's own entries
        if (item.isFolder()) {
            record.subfolders.append(path::lastComponent(item.url()));
            continue;
        }
        const ImageFile &image = item.imageFile();
        FileRecord file;
        file.name = path::lastComponent(image.url);
        file.mtime = image.modificationDate.toMSecsSinceEpoch() / 1000.0;
        file.size = image.byteSize.value_or(0);
        const auto before = previous.constFind(file.name);
        const bool known = before != previous.cend();

        // The orientation is read from the file only when it is new or changed.
        if (known && before->exifOrientation && before->mtime == file.mtime && before->size == file.size)
            file.exifOrientation = before->exifOrientation;
        else if (const std::optional<int> code = readFileEXIFOrientation(image.url); code && *code >= 1 && *code <= 8)
            file.exifOrientation = code;

        if (pending.contains(relativeFile(folderKey, file.name))) {
            // The shadow copy holds an offline edit not yet reconciled: keep its base as it was.
            if (known) {
                file.sidecarName = before->sidecarName;
                file.sidecarDigest = before->sidecarDigest;
                file.sidecarMtime = before->sidecarMtime;
                file.sidecarSize = before->sidecarSize;
            }
        } else if (const std::optional<QString> sidecar = sidecars.findSidecar(image.url);
                   sidecar && path::extension(*sidecar).toLower() == u"xmp") {
            const QFileInfo info(*sidecar);
            const double sidecarMtime = info.lastModified().isValid()
                ? info.lastModified().toMSecsSinceEpoch() / 1000.0
                : 0;
            const qint64 sidecarSize = info.size();
            if (known && before->sidecarName == info.fileName() && before->sidecarMtime == sidecarMtime
                && before->sidecarSize == sidecarSize && before->sidecarDigest) {
                file.sidecarName = before->sidecarName;
                file.sidecarDigest = before->sidecarDigest;
                file.sidecarMtime = before->sidecarMtime;
                file.sidecarSize = sidecarSize;
            } else if (const std::optional<SidecarCopy> copy = copySidecar(identity, folderKey, *sidecar)) {
                file.sidecarName = copy->name;
                file.sidecarDigest = copy->digest;
                file.sidecarMtime = copy->mtime;
                file.sidecarSize = copy->size;
            }
        }
        record.files.append(file);
    }
    return record;
}

std::optional<OfflineDiskShadow::SidecarCopy> OfflineDiskShadow::copySidecar(
    const QString &identity, const QString &folderKey, const QString &diskSidecar)
{
    const QString name = path::lastComponent(diskSidecar);
    const std::optional<QByteArray> bytes = readSmallFile(diskSidecar);
    if (!bytes || !decodeText(*bytes)) {
        log(QStringLiteral("⚠️ offline shadow: sidecar not copied (unreadable, too large or not UTF-8): ")
            + diskSidecar);
        return std::nullopt;
    }
    const QString folder = sidecarFolder(identity, folderKey);
    QDir().mkpath(folder);
    const QString copy = folder + QLatin1Char('/') + name;
    if (const auto written = AtomicFile::write(copy, *bytes); !written) {
        log(QStringLiteral("⚠️ offline shadow: sidecar not copied: ") + written.error().message);
        return std::nullopt;
    }
    const QFileInfo info(diskSidecar);
    SidecarCopy result;
    result.name = name;
    result.digest = digestOf(*bytes);
    if (info.lastModified().isValid())
        result.mtime = info.lastModified().toMSecsSinceEpoch() / 1000.0;
    result.size = bytes->size();
    return result;
}

void OfflineDiskShadow::rekeyFolderIfMoved(const QString &folderURL)
{
    const QString folder = path::standardized(folderURL);
    QStringList previous;
    QStringList names;
    QString relative;
    {
        const std::lock_guard guard(m_lock);
        VolumeIndex *index = indexForPath(folder);
        if (!index || index->missing || index->previousMountPaths.isEmpty()
            || index->rekeyedFolders.contains(folder))
            return;
        index->rekeyedFolders.insert(folder);
        previous = index->previousMountPaths;
        relative = relativeFolder(folder, index->mountPath);
        for (const FileRecord &file : index->folders.value(relative).files)
            names.append(file.name);
    }
    if (names.isEmpty())
        return;
    m_queue.async([this, folder, previous, relative, names] {
        for (const QString &oldMount : previous) {
            const QString oldFolder = relative.isEmpty() ? oldMount : oldMount + QLatin1Char('/') + relative;
            for (const QString &name : names)
                rekeyCache(path::canonicalImagePath(oldFolder + QLatin1Char('/') + name),
                    path::canonicalImagePath(folder + QLatin1Char('/') + name));
        }
        BufferedLogger::shared().log(QStringLiteral("💾 offline shadow: %1 levels re-keyed to %2")
                .arg(names.size())
                .arg(folder));
    });
}

std::optional<QString> OfflineDiskShadow::volumeDidMount(const QString &mountPathURL)
{
    const QString mountPath = path::standardized(mountPathURL);
    const QString identity = volumeIdentity(mountPath);
    std::optional<QString> previous;
    {
        const std::lock_guard guard(m_lock);
        const auto it = m_volumes.find(identity);
        if (it == m_volumes.end())
            return std::nullopt;
        it->missing = false;
        if (it->mountPath != mountPath) {
            previous = it->mountPath;
            it->previousMountPaths.removeAll(mountPath);
            if (!it->previousMountPaths.contains(*previous))
                it->previousMountPaths.append(*previous);
            it->mountPath = mountPath;
            it->rekeyedFolders.clear();
        }
        m_servedStates.clear();
    }
    // The disk's own sidecars answer again.
    XMPSidecarManager::invalidateAllMemos();
    if (previous) {
        BufferedLogger::shared().log(
            QStringLiteral("💾 offline shadow: disk moved %1 → %2").arg(*previous, mountPath));
        scheduleSave(identity);
    }
    return previous;
}

bool OfflineDiskShadow::volumeDidUnmount(const QString &mountPathURL)
{
    const QString mountPath = path::standardized(mountPathURL);
    {
        const std::lock_guard guard(m_lock);
        VolumeIndex *found = nullptr;
        for (VolumeIndex &index : m_volumes) {
            if (index.mountPath == mountPath)
                found = &index;
        }
        m_servedStates.clear();
        if (!found)
            return false;
        found->missing = true;
    }
    // Sidecar reads of the disk's images now go to the shadow's copies.
    XMPSidecarManager::invalidateAllMemos();
    BufferedLogger::shared().log(QStringLiteral("💾 offline shadow: %1 is now served from the shadow").arg(mountPath));
    return true;
}

std::optional<OfflineListing> OfflineDiskShadow::listing(const QString &folderURL) const
{
    const QString folder = path::standardized(folderURL);
    const std::lock_guard guard(m_lock);
    const VolumeIndex *index = indexForPath(folder);
    if (!index || !index->missing)
        return std::nullopt;
    const auto record = index->folders.constFind(relativeFolder(folder, index->mountPath));
    if (record == index->folders.cend())
        return std::nullopt;
    OfflineListing listing;
    for (const QString &name : record->subfolders)
        listing.subfolders.append(folder + QLatin1Char('/') + name);
    for (const FileRecord &file : record->files) {
        OfflineListing::File entry;
        entry.url = folder + QLatin1Char('/') + file.name;
        entry.modificationDate = QDateTime::fromMSecsSinceEpoch(qint64(file.mtime * 1000.0), Qt::UTC);
        entry.hasSidecar = file.sidecarName.has_value();
        listing.files.append(entry);
    }
    return listing;
}

const OfflineDiskShadow::FileRecord *OfflineDiskShadow::fileRecord(const QString &imagePath) const
{
    const QString path = path::standardized(imagePath);
    const VolumeIndex *index = indexForPath(path);
    if (!index || !index->missing)
        return nullptr;
    const auto record
        = index->folders.constFind(relativeFolder(path::deletingLastComponent(path), index->mountPath));
    if (record == index->folders.cend())
        return nullptr;
    const QString name = path::lastComponent(path);
    for (const FileRecord &file : record->files) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

void OfflineDiskShadow::installBrowserHooks()
{
    BrowserHooks::recordListing.set(
        [this](const QString &folder, const QList<BrowserItem> &entries) { recordListing(folder, entries); });
    BrowserHooks::rekeyFolderIfMoved.set([this](const QString &folder) { rekeyFolderIfMoved(folder); });
    BrowserHooks::volumeDidMount.set([this](const QString &mountPath) { return volumeDidMount(mountPath); });
    BrowserHooks::volumeDidUnmount.set([this](const QString &mountPath) { return volumeDidUnmount(mountPath); });
    BrowserHooks::offlineListing.set([this](const QString &folder) { return listing(folder); });
    BrowserHooks::refreshVolumes.set([this](const QStringList &urls) { refreshVolumes(urls); });
    BrowserHooks::scheduleReconcile.set(
        [this](const QString &mountPath, std::function<void()> completion) {
            scheduleReconcile(mountPath, std::move(completion));
        });
}

void OfflineDiskShadow::scheduleReconcile(const QString &mountPath, std::function<void()> completion)
{
    m_queue.async([this, mountPath = path::standardized(mountPath), completion = std::move(completion)]() mutable {
        reconcile(mountPath);
        if (completion)
            DispatchQueue::main().async(std::move(completion));
    });
}

void OfflineDiskShadow::refreshVolumes(const QStringList &urls)
{
    QStringList onDisks;
    for (const QString &url : urls) {
        if (volumes::volumeRoot(path::standardized(url)))
            onDisks.append(path::standardized(url));
    }
    if (onDisks.isEmpty())
        return;
    DispatchQueue::global(QoS::Background).async([this, onDisks] {
        XMPSidecarManager sidecars;
        for (const QString &folder : onDisks) {
            ScanTally tally;
            recordListing(folder, listing::listFolder(folder, tally, sidecars));
        }
    });
}

void OfflineDiskShadow::warnUnknownOrientation(const QString &imagePath)
{
    {
        const std::lock_guard guard(m_warnedLock);
        if (m_warnedPaths.contains(imagePath))
            return;
        m_warnedPaths.insert(imagePath);
    }
    BufferedLogger::shared().log(
        QStringLiteral("⚠️ offline shadow: no EXIF orientation recorded for ") + imagePath
        + QStringLiteral(" — shown unrotated"));
}

OfflineDiskShadow::SidecarState OfflineDiskShadow::sidecarState(const QString &imageURL) const
{
    const QString imagePath = path::standardized(imageURL);
    {
        const std::lock_guard guard(m_lock);
        const auto served = m_servedStates.constFind(imagePath);
        if (served != m_servedStates.cend())
            return *served;
    }
    std::optional<XMPMetadata> metadata;
    if (const std::optional<QString> copy = shadowSidecarURL(imagePath, /*createFolders=*/false);
        copy && QFileInfo::exists(*copy)) {
        if (const std::optional<QByteArray> bytes = readSmallFile(*copy)) {
            if (const std::optional<QString> text = decodeText(*bytes))
                metadata = XMPParser().parse(*text);
        }
    }
    const XMPTransformState read = XMPTransformState::makeFromXMP(
        metadata ? metadata->cameraRawSettings : std::nullopt,
        metadata ? metadata->tiffOrientation : std::nullopt);
    // Send the cache to the levels it already holds: the exact state, else a developed variant
    // for a developed image, else whatever is cached.
    const QList<std::pair<QString, XMPTransformState>> variants = cachedVariants(imagePath);
    const std::pair<QString, XMPTransformState> *picked = nullptr;
    for (const auto &variant : variants) {
        if (variant.second == read) {
            picked = &variant;
            break;
        }
    }
    if (!picked && read.isNonNeutral()) {
        for (const auto &variant : variants) {
            if (variant.second.isNonNeutral()) {
                picked = &variant;
                break;
            }
        }
    }
    if (!picked && !variants.isEmpty())
        picked = &variants.first();
    SidecarState answer;
    answer.transform = picked ? picked->second : read;
    if (picked)
        answer.suffix = picked->first;
    const std::lock_guard guard(m_lock);
    auto &served = m_servedStates;
    if (served.size() > kServedStateLimit)
        served.clear();
    served.insert(imagePath, answer);
    return answer;
}

void OfflineDiskShadow::forgetServedState(const QString &imagePath)
{
    const std::lock_guard guard(m_lock);
    m_servedStates.remove(path::standardized(imagePath));
}

QStringList OfflineDiskShadow::pendingOfflineEdits(const QString &mountPath) const
{
    const std::lock_guard guard(m_lock);
    for (const VolumeIndex &index : m_volumes) {
        if (index.mountPath == path::standardized(mountPath))
            return index.pendingOfflineEdits;
    }
    return {};
}

bool OfflineDiskShadow::isOnMissingDisk(const QString &path) const
{
    const std::lock_guard guard(m_lock);
    const VolumeIndex *index = indexForPath(path::standardized(path));
    return index && index->missing;
}

std::optional<OfflineDiskShadow::FileEntry> OfflineDiskShadow::fileEntry(const QString &imagePath) const
{
    const std::lock_guard guard(m_lock);
    const FileRecord *file = fileRecord(imagePath);
    if (!file)
        return std::nullopt;
    return FileEntry { file->mtime, file->size, file->exifOrientation };
}

std::optional<OfflineDiskShadow::Location> OfflineDiskShadow::locateOnMissingDisk(const QString &imagePath) const
{
    const QString path = path::standardized(imagePath);
    const VolumeIndex *index = indexForPath(path);
    if (!index || !index->missing)
        return std::nullopt;
    const QString folder = path::deletingLastComponent(path);
    if (folder != index->mountPath && !folder.startsWith(index->mountPath + QLatin1Char('/')))
        return std::nullopt;
    const QString name = path::lastComponent(path);
    if (!isPlainName(name))
        return std::nullopt;
    return Location { index->identity, index->mountPath, relativeFolder(folder, index->mountPath), name };
}

QString OfflineDiskShadow::shadowSidecarName(const Location &location, const QString &imagePath) const
{
    const auto index = m_volumes.constFind(location.identity);
    const FolderRecord *folder = nullptr;
    if (index != m_volumes.cend()) {
        const auto found = index->folders.constFind(location.folderKey);
        if (found != index->folders.cend())
            folder = &*found;
    }
    if (folder) {
        for (const FileRecord &file : folder->files) {
            if (file.name == location.name) {
                if (file.sidecarName)
                    return *file.sidecarName;
                break;
            }
        }
    }
    const QString stem = path::deletingExtension(location.name);
    const QString extension = path::extension(imagePath);
    if (extension.isEmpty() || rawExtensions().contains(extension.toLower()))
        return stem + QStringLiteral(".xmp");
    // A non-raw image beside a raw file of the same stem has its own, qualified sidecar.
    if (folder) {
        for (const FileRecord &file : folder->files) {
            if (file.name != location.name
                && path::deletingExtension(file.name).compare(stem, Qt::CaseInsensitive) == 0
                && rawExtensions().contains(path::extension(file.name).toLower()))
                return stem + QLatin1Char('.') + extension + QStringLiteral(".xmp");
        }
    }
    return stem + QStringLiteral(".xmp");
}

std::optional<QString> OfflineDiskShadow::shadowSidecarURL(const QString &imagePath, bool createFolders) const
{
    QString folder;
    QString name;
    {
        const std::lock_guard guard(m_lock);
        const std::optional<Location> location = locateOnMissingDisk(imagePath);
        if (!location)
            return std::nullopt;
        folder = sidecarFolder(location->identity, location->folderKey);
        name = shadowSidecarName(*location, imagePath);
    }
    if (createFolders)
        QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

OfflineDiskShadow::FileRecord *OfflineDiskShadow::recordAt(
    const QString &identity, const QString &folderKey, const QString &name)
{
    const auto index = m_volumes.find(identity);
    if (index == m_volumes.end())
        return nullptr;
    const auto folder = index->folders.find(folderKey);
    if (folder == index->folders.end())
        return nullptr;
    for (FileRecord &file : folder->files) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

void OfflineDiskShadow::noteSidecarEdited(const QString &imagePath)
{
    // Located now, not when the queue gets to it: a disk plugged back in meanwhile must still
    // find this edit pending when its reconcile runs.
    std::optional<Location> location;
    QString copy;
    {
        const std::lock_guard guard(m_lock);
        location = locateOnMissingDisk(imagePath);
        if (!location)
            return;
        copy = sidecarFolder(location->identity, location->folderKey) + QLatin1Char('/')
            + shadowSidecarName(*location, imagePath);
    }
    m_queue.async([this, location = *location, imagePath = path::standardized(imagePath), copy] {
        recordOfflineEdit(location, imagePath, copy);
    });
}

void OfflineDiskShadow::recordOfflineEdit(const Location &location, const QString &imagePath, const QString &copy)
{
    if (!QFileInfo::exists(copy))
        return; // the write went elsewhere
    {
        const std::lock_guard guard(m_lock);
        const auto index = m_volumes.find(location.identity);
        if (index == m_volumes.end())
            return;
        const auto folder = index->folders.find(location.folderKey);
        if (folder != index->folders.end()) {
            FileRecord *file = recordAt(location.identity, location.folderKey, location.name);
            if (!file) {
                FileRecord added;
                added.name = location.name;
                added.mtime = QDateTime::currentMSecsSinceEpoch() / 1000.0;
                folder->files.append(added);
                file = &folder->files.last();
            }
            if (!file->sidecarName)
                file->sidecarName = path::lastComponent(copy);
        }
        const QString relative = relativeFile(location.folderKey, location.name);
        if (!index->pendingOfflineEdits.contains(relative))
            index->pendingOfflineEdits.append(relative);
        m_servedStates.remove(imagePath);
    }
    scheduleSave(location.identity);
    log(QStringLiteral("💾 offline: sidecar di ") + location.name
        + QStringLiteral(" scritto nell'ombra (il disco non e' collegato)"));
}

} // namespace fq
