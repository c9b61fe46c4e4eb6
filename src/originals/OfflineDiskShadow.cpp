// The offline shadow of external disks; see OfflineDiskShadow.h.
#include "originals/OfflineDiskShadow.h"

#include "browser/FolderListing.h"
#include "cache/MultiResolutionCache.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "platform/volumes/Volumes.h"
#include "utils/Log.h"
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
        NotificationCenter::defaultCenter().post(notification::OfflineDiskShadowDidLoad);
    });
}

void OfflineDiskShadow::loadIndexFile(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        BufferedLogger::shared().log(QStringLiteral("⚠️ offline shadow: cannot read ") + file);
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
        BufferedLogger::shared().log(QStringLiteral("⚠️ offline shadow: index skipped (damaged or unknown): ") + file);
        return;
    }
    VolumeIndex index;
    index.identity = identity;
    index.mountPath = mountPath;
    for (const QJsonValue &previous : root.value(QStringLiteral("previousMountPaths")).toArray())
        index.previousMountPaths.append(previous.toString());
    const QJsonObject folders = root.value(QStringLiteral("folders")).toObject();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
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
            file.hasSidecar = entry.value(QStringLiteral("sidecar")).toBool();
            // A name is one component: a record cannot lead outside its folder.
            if (file.name.isEmpty() || file.name.contains(QLatin1Char('/')) || file.name == u".."
                || file.name == u".")
                continue;
            record.files.append(file);
        }
        record.subfolders.removeIf([](const QString &name) {
            return name.isEmpty() || name.contains(QLatin1Char('/')) || name == u".." || name == u".";
        });
        index.folders.insert(it.key(), record);
    }
    index.missing = !volumes::volumeRoot(mountPath);
    const std::lock_guard guard(m_lock);
    m_volumes.insert(identity, std::move(index));
}

QString OfflineDiskShadow::indexFile(const QString &identity) const
{
    const QByteArray digest = QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_directory + QLatin1Char('/') + QString::fromLatin1(digest.left(32)) + QStringLiteral(".json");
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
        QJsonObject folders;
        for (auto folder = it->folders.cbegin(); folder != it->folders.cend(); ++folder) {
            QJsonArray files;
            for (const FileRecord &file : folder->files) {
                files.append(QJsonObject { { QStringLiteral("name"), file.name },
                    { QStringLiteral("mtime"), file.mtime }, { QStringLiteral("size"), file.size },
                    { QStringLiteral("sidecar"), file.hasSidecar } });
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
        BufferedLogger::shared().log(
            QStringLiteral("⚠️ offline shadow: index not saved for %1: %2").arg(identity, out.errorString()));
    }
}

QString OfflineDiskShadow::relativeFolder(const QString &folder, const QString &mountPath)
{
    return folder == mountPath ? QString() : folder.mid(mountPath.size() + 1);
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
            file.hasSidecar = image.hasXMPSidecar;
            record.files.append(file);
        }
        const QString identity = volumeIdentity(mount);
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
            index.folders.insert(relativeFolder(folder, mount), record);
        }
        scheduleSave(identity);
    });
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
    }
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
        if (!found)
            return false;
        found->missing = true;
    }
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
        entry.hasSidecar = file.hasSidecar;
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
    m_queue.async([mountPath, completion = std::move(completion)]() mutable {
        // No offline sidecar edits are recorded yet: nothing to reconcile for this disk.
        Q_UNUSED(mountPath);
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

OfflineDiskShadow::SidecarState OfflineDiskShadow::sidecarState(const QString &) const
{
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
    return FileEntry { file->mtime, file->size, std::nullopt };
}

std::optional<QString> OfflineDiskShadow::shadowSidecarURL(const QString &, bool) const
{
    return std::nullopt;
}

void OfflineDiskShadow::noteSidecarEdited(const QString &)
{ }

} // namespace fq
