/*
 * Keeps the catalog of shared folders in memory, publishes it to other threads and answers
 * questions about the local copies. Changes go into m_catalog on the serial work queue;
 * saveCatalog then publishes an immutable list with a matching folder index and writes the file,
 * and finishChange also posts the change notice. The const queries leave m_catalog alone and read
 * what was last published, holding m_snapshotLock just long enough to take the pointers or one
 * name. loadCatalog has to come before the first change, because a decoded file replaces m_catalog
 * as a whole.
 */
#include "sharing/SharedFolderParticipantService.h"

#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/paths/AppPaths.h"
#include "platform/text/FinderOrder.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "sharing/SharedRoots.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QFileInfo>
#include <QtCore/QDir>

#include <algorithm>

namespace fq {

SharedFolderParticipantService &SharedFolderParticipantService::shared()
{
    static SharedFolderParticipantService instance;
    // The sidebar's slots, filled by src/app, are listed with the program's other slots.
    static const bool listed = [] {
        // The slots are asked for through sidebar() at each listing, so services set after this
        // first call are seen too.
        hookRegistry::add(&instance,
            [] { return qualifiedSlots(QStringLiteral("SharedFolderParticipantService.sidebar"), instance.sidebar()->hookSlots()); });
        return true;
    }();
    (void)listed;
    return instance;
}

SharedFolderParticipantService::SharedFolderParticipantService()
    : SharedFolderParticipantService(AppPaths::applicationSupport())
{ }

// `base` is moved into m_base, so everything after it must read m_base, which is declared first
// and therefore already set. The snapshot and its index start as empty objects, not null pointers:
// a query that runs before loadCatalog can dereference them and finds no entries.
SharedFolderParticipantService::SharedFolderParticipantService(QString base)
    : m_base(std::move(base))
    , m_copyRoots(sharedCopyRoots(m_base))
    , m_work(DispatchQueue::serial(QStringLiteral("com.tarnwick.sharedfolders"), QoS::Utility))
    , m_snapshot(std::make_shared<const QList<SharedFolderEntry>>())
    , m_snapshotFolders(std::make_shared<const FolderIndex>())
{
    // Every sidecar writer, the user's own edits in the copies included, stays inside them.
    XMPWriteGuard::addConfinedRoots({ sharedcopies::rootURL(m_base, false), sharedcopies::rootURL(m_base, true) });
}

// The caller's pointer keeps its list alive and unchanged even when a newer one is published
// meanwhile, so it can be read without the lock.
SharedFolderParticipantService::Snapshot SharedFolderParticipantService::snapshot() const
{
    std::lock_guard guard(m_snapshotLock);
    return m_snapshot;
}

// For queries that use positions: an index in `paths` or `entriesOf` is valid just for the list
// published with it, so both are taken under one lock. Calling snapshot() and reading the index
// separately could mix two publications.
SharedFolderParticipantService::PublishedFolders SharedFolderParticipantService::publishedFolders() const
{
    std::lock_guard guard(m_snapshotLock);
    return { m_snapshot, m_snapshotFolders };
}

SharedFolderCatalogFile &SharedFolderParticipantService::catalog()
{
    return m_catalog;
}

void SharedFolderParticipantService::loadCatalog()
{
    if (m_didLoad)
        return;
    // Set first: a file that failed to read is not tried again in this process.
    m_didLoad = true;
    // Must precede the mkpath below: an older root takes its new name only while that name is
    // free, so creating "Shared" first would leave the old copies behind.
    sharedcopies::migrateLegacyFolders(m_base);
    QDir().mkpath(sharedcopies::rootURL(m_base, false));
    sharedcopies::purgeStaleIncoming(m_base);
    // Without a file nothing is published, and readers keep the empty snapshot from the
    // constructor.
    if (!QFile::exists(sharedcopies::catalogFileURL(m_base)))
        return;
    // A catalog that does not read leaves the catalog and the snapshot as they are; the read has
    // said why.
    bool decoded = false;
    SharedFolderCatalogFile catalog = sharedcopies::readCatalog(m_base, QDateTime::currentDateTimeUtc(), &decoded);
    if (!decoded)
        return;
    m_catalog = std::move(catalog);
    publishSnapshot();
    BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: %1 cartelle nel catalogo locale").arg(m_catalog.folders.size()));
}

namespace {

// The local copies the user may not edit.
QStringList readOnlyRootsOf(const QList<SharedFolderEntry> &entries)
{
    // Reads localFolderURL, which publishSnapshot fills in on its own copy before it calls this.
    QStringList roots;
    for (const SharedFolderEntry &entry : entries) {
        if (!entry.canEdit)
            roots.append(entry.localFolderURL);
    }
    return roots;
}

} // namespace

void SharedFolderParticipantService::publishSnapshot()
{
    // Every change of the catalog is published: the trees the folders form are known anew here.
    assignPlainTreeTops(m_catalog.folders);
    // A copy, so that the local folders filled in below do not end up in m_catalog. Its order must
    // stay that of the index built beside it.
    QList<SharedFolderEntry> published = m_catalog.folders;
    // Standardized and indexed once here: the questions compare every entry's folder on every call.
    auto folders = std::make_shared<FolderIndex>();
    folders->paths.reserve(published.size());
    folders->assetKeyOf.reserve(published.size());
    for (qsizetype index = 0; index < published.size(); ++index) {
        SharedFolderEntry &entry = published[index];
        entry.localFolderURL = sharedcopies::localFolderURL(m_base, entry);
        folders->paths.append(path::standardized(entry.localFolderURL));
        // Several entries may have the same standardized folder, hence a list of positions per
        // folder.
        folders->entriesOf[folders->paths.constLast()].append(index);
        QHash<QString, QString> &keys = folders->assetKeyOf.emplace_back();
        keys.reserve(entry.assets.size());
        for (auto it = entry.assets.cbegin(); it != entry.assets.cend(); ++it)
            keys.insert(it->localName, it.key());
    }
    // The write guard learns what may be edited before anybody reads it here: a copy shown as
    // editable takes a rating at once, and one shown as read-only refuses it already.
    XMPWriteGuard::setReadOnlyRoots(readOnlyRootsOf(published));
    // Counted before the list is moved into the snapshot, since `published` is no longer usable
    // after that.
    qint64 owed = 0;
    for (const SharedFolderEntry &entry : std::as_const(published))
        owed += std::count_if(entry.assets.cbegin(), entry.assets.cend(), [](const SharedFolderAssetEntry &asset) { return asset.editOwed; });
    // Copied under the lock but called after it is released: the mutex is not recursive, so an
    // observer that asked for a snapshot would otherwise block itself. A count going from 2 to 3
    // is told; one that stays at 2 is not.
    std::function<void(qint64)> observer;
    {
        std::lock_guard guard(m_snapshotLock);
        m_snapshot = std::make_shared<const QList<SharedFolderEntry>>(std::move(published));
        m_snapshotFolders = std::move(folders);
        m_ownerNames = m_catalog.ownerNames.value_or(QMap<QString, QString>());
        if (m_owedEditCount.exchange(owed) != owed)
            observer = m_owedObserver;
    }
    if (observer)
        observer(owed);
}

void SharedFolderParticipantService::setOwedEditsObserver(std::function<void(qint64)> observer)
{
    std::lock_guard guard(m_snapshotLock);
    m_owedObserver = std::move(observer);
}

// A failed write is only logged. The change stays in memory and published, and the next save
// writes the whole catalog again.
void SharedFolderParticipantService::saveCatalog()
{
    // First, so that readers see the change even when writing fails.
    publishSnapshot();
    if (const auto failure = sharedcopies::writeCatalog(m_base, m_catalog))
        BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: catalogo non salvato — ") + *failure);
}

// The notice comes after the save, so whoever reacts to it reads the new snapshot. It is posted
// even when the file could not be written.
void SharedFolderParticipantService::finishChange()
{
    saveCatalog();
    postSharedFoldersChanged();
}

void SharedFolderParticipantService::replaceCatalog(QList<SharedFolderEntry> entries)
{
    m_work.sync([&] {
        // Loading first keeps a later loadCatalog from overwriting these entries with the file's,
        // and keeps the rest of the stored catalog, such as the owner names, since only the
        // folders are replaced.
        loadCatalog();
        m_catalog.folders = std::move(entries);
        finishChange();
    });
}

void postSharedFoldersChanged()
{
    DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(QStringLiteral("TWSharedFoldersChanged")); });
}

void sortEntriesByDisplayName(QList<SharedFolderEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(),
        [](const SharedFolderEntry &a, const SharedFolderEntry &b) { return finderCompare(a.displayName, b.displayName) < 0; });
}

QList<SharedFolderEntry> SharedFolderParticipantService::sidebarEntries(bool ownDevices) const
{
    const Snapshot entries = snapshot();
    QList<SharedFolderEntry> chosen;
    // Holds positions in `chosen`, not pointers, because appending may move the elements. A
    // replacement keeps its position; sorting would not, so it waits until the loop is done.
    QHash<QString, qsizetype> byTree;
    for (const SharedFolderEntry &entry : *entries) {
        if (entry.dismissed() || entry.isFromOwnDevice() != ownDevices)
            continue;
        const QString key = entry.treeKey();
        const auto found = byTree.constFind(key);
        if (found == byTree.constEnd()) {
            byTree.insert(key, chosen.size());
            chosen.append(entry);
            continue;
        }
        SharedFolderEntry &current = chosen[*found];
        const bool candidateRoot = entry.isTreeRoot();
        const qsizetype candidateDepth = pathDepth(entry.displayPath);
        const qsizetype currentDepth = pathDepth(current.displayPath);
        // Of two entries with one key, a tree root beats any other. Otherwise the shallower path
        // wins, "Trips" over "Trips/Rome", and then the smaller path, compared in composed form so
        // that both encodings of an accented letter count as equal. On a full tie the earlier
        // entry stays.
        bool replaces = false;
        if (candidateRoot != current.isTreeRoot())
            replaces = candidateRoot;
        else if (candidateDepth != currentDepth)
            replaces = candidateDepth < currentDepth;
        else
            replaces = entry.displayPath.normalized(QString::NormalizationForm_C) < current.displayPath.normalized(QString::NormalizationForm_C);
        if (replaces)
            current = entry;
    }
    sortEntriesByDisplayName(chosen);
    return chosen;
}

std::optional<SharedFolderEntry> SharedFolderParticipantService::entryContaining(const QString &fileURL) const
{
    const QString target = path::standardized(fileURL);
    if (!isInsideRoots(m_copyRoots, target))
        return std::nullopt;
    const auto [entries, folders] = publishedFolders();
    const SharedFolderEntry *best = nullptr;
    for (qsizetype index = 0; index < entries->size(); ++index) {
        const QString &root = folders->paths.at(index);
        if (root.isEmpty() || !isSameOrBelow(target, root))
            continue;
        const SharedFolderEntry &entry = entries->at(index);
        // Copies can nest, and the folders holding one file lie along a single path, so the longer
        // name is the deeper folder. For a file in "Trips/Rome", that entry (10 characters) wins
        // over "Trips" (5).
        if (!best || entry.directoryName.size() > best->directoryName.size())
            best = &entry;
    }
    return best ? std::optional(*best) : std::nullopt;
}

QStringList SharedFolderParticipantService::previewsBesideOriginals(const QString &folder) const
{
    const QString target = path::standardized(folder);
    if (!isInsideRoots(m_copyRoots, target))
        return {};
    const auto [entries, folders] = publishedFolders();
    QStringList previews;
    for (qsizetype index = 0; index < entries->size(); ++index) {
        // Only the folder itself counts here; copies below it are not looked at.
        if (folders->paths.at(index) != target)
            continue;
        for (const SharedFolderAssetEntry &asset : entries->at(index).assets) {
            // With "A.CR2" shown as "A.heic", "A.heic" is listed once "A.CR2" exists in the
            // folder. Equal names are passed over because the preview itself would be taken for
            // the original, and a name with "/" because it would point to another folder.
            if (!asset.localName.isEmpty() && asset.localName != asset.fileName && !asset.fileName.contains(QLatin1Char('/'))
                && QFileInfo::exists(path::appending(target, asset.fileName)))
                previews.append(asset.localName);
        }
    }
    return previews;
}

std::optional<SharedFolderParticipantService::CopyFigures> SharedFolderParticipantService::copyFigures(const QString &folder) const
{
    const QString target = path::standardized(folder);
    if (!isInsideRoots(m_copyRoots, target))
        return std::nullopt;
    const auto [entries, folders] = publishedFolders();
    CopyFigures figures;
    for (qsizetype index = 0; index < entries->size(); ++index) {
        const QString &root = folders->paths.at(index);
        // The reverse of the test in entryContaining: here the copy must lie at or below the
        // folder asked about.
        if (root.isEmpty() || !isSameOrBelow(root, target))
            continue;
        for (const SharedFolderAssetEntry &asset : entries->at(index).assets) {
            ++figures.photos;
            // Sizes of 10, unknown and 20 give 3 photos and 30 bytes. When no size is known the
            // sum stays empty instead of becoming 0.
            if (asset.byteSize)
                figures.originalBytes = figures.originalBytes.value_or(0) + *asset.byteSize;
        }
    }
    return figures;
}

std::optional<QUuid> SharedFolderParticipantService::assetIDForLocalFile(const QString &fileURL) const
{
    const QString standardized = path::standardized(fileURL);
    if (!isInsideRoots(m_copyRoots, standardized))
        return std::nullopt;
    const QString folder = path::deletingLastComponent(standardized);
    const QString name = path::lastComponent(standardized);
    const auto [entries, folders] = publishedFolders();
    // Two hash lookups, folder and then exact file name, replace a walk over every asset. Where
    // entries share the folder, the first one holding the name answers.
    for (const qsizetype index : folders->entriesOf.value(folder)) {
        const auto key = folders->assetKeyOf.at(index).constFind(name);
        if (key == folders->assetKeyOf.at(index).cend())
            continue;
        // A key that is not a UUID parses to the null one and is answered as nothing.
        const QUuid id = QUuid::fromString(*key);
        return id.isNull() ? std::nullopt : std::optional(id);
    }
    return std::nullopt;
}

std::optional<SharedFolderEntry> SharedFolderParticipantService::entryForAssetID(const QUuid &assetID) const
{
    // Asset keys are matched by exact text in upper case without braces, while QUuid writes lower
    // case; without toUpper() no key containing a letter would be found.
    const QString key = assetID.toString(QUuid::WithoutBraces).toUpper();
    const Snapshot entries = snapshot();
    for (const SharedFolderEntry &entry : *entries) {
        if (entry.assets.contains(key))
            return entry;
    }
    return std::nullopt;
}

bool SharedFolderParticipantService::snapshotContainsAsset(const QUuid &assetID) const
{
    return entryForAssetID(assetID).has_value();
}

std::optional<QString> SharedFolderParticipantService::entryForZoneName(const QString &zoneName) const
{
    const Snapshot entries = snapshot();
    for (const SharedFolderEntry &entry : *entries) {
        if (entry.zoneName == zoneName)
            return entry.displayName;
    }
    return std::nullopt;
}

std::optional<QString> SharedFolderParticipantService::ownerName(const QString &zoneName) const
{
    // Held until the name has been copied into the result, since publishSnapshot replaces the map
    // under the same lock.
    std::lock_guard guard(m_snapshotLock);
    const auto it = m_ownerNames.constFind(zoneName);
    if (it == m_ownerNames.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace fq
