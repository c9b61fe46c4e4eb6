// The folder scan and the per-file comparison; see LibraryScanner.h.
#include "sync/LibraryScanner.h"
#include "sync/SidecarEditDate.h"

#include "librarykit/TWFingerprint.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/files/FilePath.h"
#include "platform/volumes/Volumes.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncLog.h"
#include "sync/SyncStore.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <dirent.h>

namespace fq {

using sync_detail::log;
using AssetRow = TWSyncStoreLite::AssetRow;

namespace {

// Compares the files of a folder with its stored rows and answers the differences as a ScanDelta,
// without writing rows itself. scan() queues scanFolder() on a serial queue, which hands each file
// to scanFile(): there it is matched by its place, then by the asset its sidecar names, then by
// its fingerprint, and otherwise becomes a new asset. collectDeletions() has to come last, because
// it relies on the names seen and the assets claimed that the loop gathers in ScanContext.
constexpr qint64 scannerNsPerMs = 1'000'000;

// Modification dates count as equal when less than 0.001 s apart. The store keeps milliseconds,
// the disk nanoseconds: compare at the finer grain so that a file is not re-read for a rounding.
bool scannerDatesMatch(qint64 diskNs, const QDateTime &stored)
{
    // Without a stored date nothing matches, so the file is looked at again.
    if (!stored.isValid())
        return false;
    // With 1000 ms stored, a disk time of 1,000,400,000 ns is 400,000 ns away and matches;
    // 1,001,000,000 ns is a full millisecond away and does not.
    const qint64 difference = diskNs - stored.toMSecsSinceEpoch() * scannerNsPerMs;
    return difference > -scannerNsPerMs && difference < scannerNsPerMs;
}

QDateTime scannerDateOfNs(qint64 ns)
{
    // Floor, so that the stored milliseconds never lie after the disk's time.
    qint64 ms = ns / scannerNsPerMs;
    // Integer division rounds toward zero, which is upward for times before 1970: -1 ns gives 0
    // with remainder -1, corrected here to -1 ms.
    if (ns % scannerNsPerMs < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Paths are compared as text, so both sides need this form; otherwise a folder reached through a
// link would seem to be another one.
QString scannerResolved(const QString &path)
{
    return path::resolvingSymlinks(path::standardized(path));
}

bool scannerIsDirectory(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}

bool scannerFileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

// The place lies on a disk under the removable mounts that is not mounted now.
bool scannerOnUnmountedDisk(const QString &path)
{
    // A path without a volume mount point counts as lying on the system disk and so is not
    // reported as unmounted.
    const std::optional<QString> mount = volumes::volumeMountPath(path);
    return mount && !volumes::isVolumeRootPath(*mount);
}

QString scannerShortID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().left(8);
}

} // namespace

// --- cancellation and errors ---

void LibraryScanner::Cancellation::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
}

bool LibraryScanner::Cancellation::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

LibraryScanner::ScanError LibraryScanner::ScanError::cancellation()
{
    return { true, QStringLiteral("LibraryScanner: scansione annullata") };
}

QString ScanDelta::summary() const
{
    if (rootUnavailable)
        return QStringLiteral("radice non disponibile — nessuna modifica, nessuna cancellazione");
    qint64 added = 0, content = 0, moved = 0, sidecar = 0, tiers = 0, realigned = 0;
    for (const ScanEntry &entry : entries) {
        added += entry.changes.contains(ScanChange::added) ? 1 : 0;
        content += entry.changes.contains(ScanChange::content) ? 1 : 0;
        moved += entry.changes.contains(ScanChange::moved) ? 1 : 0;
        sidecar += entry.changes.contains(ScanChange::sidecar) ? 1 : 0;
        tiers += entry.changes.contains(ScanChange::thumbTiers) ? 1 : 0;
        // An entry without a change flag still has a row that differs from the stored one, for
        // instance after a new file date with the same content. The other counters overlap: a
        // moved file with new content counts in both.
        realigned += entry.changes.isEmpty() ? 1 : 0;
    }
    QString text = QStringLiteral("+%1 nuove, ~%2 contenuto, →%3 spostate, xmp%4, -%5 sparite")
                       .arg(added)
                       .arg(content)
                       .arg(moved)
                       .arg(sidecar)
                       .arg(deleted.size());
    if (tiers > 0)
        text += QStringLiteral(", %1 con livelli nuovi").arg(tiers);
    if (realigned > 0)
        text += QStringLiteral(", %1 riallineate").arg(realigned);
    if (deletionsSkippedReason)
        text += QStringLiteral(" (cancellazioni saltate: %1)").arg(*deletionsSkippedReason);
    return text;
}

// --- the scanner ---

struct LibraryScanner::ScanContext {
    QString folderPath;
    TWSyncStoreLite::FolderRow folder;
    // The stored rows the scan covers, by their path below the folder.
    QHash<QString, AssetRow> byRelativePath;
    // Names the caller listed, including files that could not be examined afterwards.
    QSet<QString> seen;
    // Assets already given to a file in this scan, so that two files cannot end up with the same
    // one.
    QSet<QUuid> claimed;
};

LibraryScanner::LibraryScanner(SyncStore &store)
    : m_store(store)
    , m_queue(DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.scanner"), QoS::Utility))
    , m_sidecars(std::make_unique<XMPSidecarManager>())
{ }

std::shared_ptr<LibraryScanner> LibraryScanner::make(SyncStore &store)
{
    return std::shared_ptr<LibraryScanner>(new LibraryScanner(store));
}

std::shared_ptr<LibraryScanner> LibraryScanner::shared()
{
    static const std::shared_ptr<LibraryScanner> scanner = make(SyncStore::shared());
    return scanner;
}

void LibraryScanner::setCachedTierMask(std::function<qint64(const QString &)> provider)
{
    m_cachedTierMask = std::move(provider);
}

qint64 LibraryScanner::uploadBits() const
{
    // An override takes the place of the setting altogether.
    if (m_uploadBitsOverride)
        return *m_uploadBitsOverride;
    return LibrarySyncManager::uploadsProxies() ? 7 : 3;
}

void LibraryScanner::scan(const QString &folderURL, const QStringList &fileURLs, bool recursive,
    std::shared_ptr<Cancellation> cancellation, Completion completion)
{
    // A scanner that is gone before its turn scans nothing, and the completion is not called.
    // Otherwise the completion runs on the scanner's serial queue, where long work delays the next
    // scan.
    std::weak_ptr<LibraryScanner> weak = weak_from_this();
    m_queue.async([weak, folderURL, fileURLs, recursive, cancellation = std::move(cancellation),
                      completion = std::move(completion)] {
        const std::shared_ptr<LibraryScanner> self = weak.lock();
        if (!self)
            return;
        completion(self->scanFolder(folderURL, fileURLs, recursive, cancellation.get()));
    });
}

LibraryScanner::ScanResult LibraryScanner::scanFolder(const QString &folderURL, const QStringList &fileURLs,
    bool recursive, const Cancellation *cancellation)
{
    const QString folderPath = scannerResolved(folderURL);
    const auto stored = m_store.folderForMacPath(folderPath);
    // A failed lookup must not pass for an unknown folder, or all its files would be reported as
    // new.
    if (!stored)
        return makeUnexpected(ScanError { false, stored.error().description() });

    ScanDelta delta;
    delta.root = folderURL;
    delta.folder = rootOf(folderURL, folderPath, *stored);
    delta.folderIsNew = !stored->has_value();
    const QString folderName = path::lastComponent(path::standardized(folderURL));

    // Checked before any file is compared: on a missing disk each stored file would look deleted.
    // The answer is a normal delta with a flag, not an error.
    if (!isRootReachable(folderPath)) {
        delta.rootUnavailable = true;
        delta.deletionsSkippedReason = QStringLiteral("radice non raggiungibile");
        log(QStringLiteral("📚 Scan %1: %2").arg(folderName, delta.summary()));
        return delta;
    }

    QList<AssetRow> known;
    if (stored->has_value()) {
        auto rows = m_store.assetsInFolder((*stored)->folderID);
        if (!rows)
            return makeUnexpected(ScanError { false, rows.error().description() });
        for (const AssetRow &row : *rows) {
            // A flat scan leaves out rows such as 2024/a.jpg, because its listing says nothing
            // about subfolders and they would all become candidates for deletion.
            if (!recursive && row.relativePath.contains(QLatin1Char('/')))
                continue;
            known.append(row);
        }
    }

    ScanContext context;
    context.folderPath = folderPath;
    context.folder = delta.folder;
    for (const AssetRow &row : known)
        context.byRelativePath.insert(row.relativePath, row);

    for (const QString &fileURL : fileURLs) {
        // A cancelled scan answers an error and drops the entries found so far. Files not yet
        // reached are not in seen, so going on to the deletions would put their rows among the
        // candidates.
        if (cancellation && cancellation->isCancelled())
            return makeUnexpected(ScanError::cancellation());
        const std::optional<QString> relative = relativePath(fileURL, folderURL);
        if (!relative || (!recursive && relative->contains(QLatin1Char('/'))))
            continue;
        // Noted before the file is examined, so a listed file whose size or date cannot be read is
        // not taken for a deleted one.
        context.seen.insert(*relative);
        const std::optional<FileStamp> stamp = fileStamp(fileURL);
        if (!stamp)
            continue;
        auto entry = scanFile(fileURL, *relative, *stamp, context);
        if (!entry)
            return makeUnexpected(entry.error());
        // An empty answer means that the file and its row already agree.
        if (*entry)
            delta.entries.append(**entry);
    }

    // Only after the whole loop is it known which missing rows were claimed by files found
    // elsewhere.
    collectDeletions(known, context, folderPath, delta);
    log(QStringLiteral("📚 Scan %1: %2").arg(folderName, delta.summary()));
    return delta;
}

// The matches go from cheap to costly: a file at its known place with the same size and date is
// settled without being opened. Errors come only from the store; an image that cannot be read
// still gets an entry when its row changes.
Expected<std::optional<ScanEntry>, LibraryScanner::ScanError> LibraryScanner::scanFile(const QString &fileURL,
    const QString &relative, const FileStamp &stamp, ScanContext &context)
{
    const std::optional<QString> sidecar = sidecarURL(fileURL);
    const std::optional<SidecarState> state = sidecar ? sidecarState(*sidecar) : std::nullopt;

    // Same place: the stored row of this name, unless another file of this scan took its asset.
    const auto here = context.byRelativePath.constFind(relative);
    if (here != context.byRelativePath.cend() && !context.claimed.contains(here->assetID)) {
        const AssetRow &stored = *here;
        context.claimed.insert(stored.assetID);
        AssetRow row = stored;
        // Set even for an unchanged file, so that a row still carrying another folder or root
        // differs in the comparison below and is reported.
        row.folderID = context.folder.folderID;
        row.rootPath = context.folderPath;
        ScanChange changes;
        // Both size and date must agree; if either differs, the fingerprint decides whether the
        // content is new.
        const bool unchanged = stored.byteSize == stamp.size && scannerDatesMatch(stamp.modifiedNs, stored.fileModifiedAt);
        if (!unchanged) {
            row.byteSize = stamp.size;
            row.fileModifiedAt = stamp.modified;
            const std::optional<QString> print = fingerprint(fileURL, stamp.size);
            if (takeNewContent(print, stored.fingerprint, row)) {
                changes.rawValue |= ScanChange::content;
            } else {
                if (print)
                    row.fingerprint = *print;
                // The date or size changed but no new content was established, as when a file is
                // only touched. The record alone becomes pending, and the thumbnail tiers stay
                // counted as uploaded.
                row.pendingMask |= TWSyncStoreLite::Pending::record;
            }
        }
        if (applySidecarState(state, row))
            changes.rawValue |= ScanChange::sidecar;
        if (markMissingThumbTiers(fileURL, row))
            changes.rawValue |= ScanChange::thumbTiers;
        // The whole row is compared and not just the flags, since some corrections above set no
        // flag.
        if (row == stored)
            return std::optional<ScanEntry>();
        return std::optional<ScanEntry>(ScanEntry { fileURL, row, changes, sidecar, std::nullopt, std::nullopt });
    }

    // The sidecar names the asset: it moved here, unless its old place still holds it (a copy).
    if (state && state->assetID && !context.claimed.contains(*state->assetID)) {
        const auto found = m_store.asset(*state->assetID);
        if (!found)
            return makeUnexpected(ScanError { false, found.error().description() });
        if (*found && !oldLocationHoldsFile(**found, relative, context.folderPath))
            return std::optional<ScanEntry>(
                takeOver(**found, fileURL, relative, stamp, state, sidecar, QStringLiteral("tw:AssetID"), context));
    }

    // The content names the asset: a stored row with this fingerprint whose place is empty now.
    const std::optional<QString> print = fingerprint(fileURL, stamp.size);
    if (print) {
        const auto candidates = m_store.withLite<QList<AssetRow>>(
            [&](TWSyncStoreLite &lite) { return lite.assetsWithFingerprint(*print); });
        if (!candidates)
            return makeUnexpected(ScanError { false, candidates.error().description() });
        // Files with the same size and the same first bytes share a fingerprint, so several rows
        // can match. The first one that is unclaimed and passes the test below is taken.
        for (const AssetRow &candidate : *candidates) {
            if (context.claimed.contains(candidate.assetID))
                continue;
            // Here the old place need not be empty: the file standing there is the one being
            // scanned.
            const bool pointsHere
                = candidate.rootPath == context.folderPath && candidate.relativePath == relative;
            // The root must be mounted and present before a missing file counts as moved away;
            // otherwise a copy would take over the asset of an original on an unplugged disk.
            const bool oldPlaceEmpty = !scannerOnUnmountedDisk(candidate.rootPath)
                && scannerIsDirectory(candidate.rootPath)
                && !scannerFileExists(path::appending(candidate.rootPath, candidate.relativePath));
            if (pointsHere || oldPlaceEmpty)
                return std::optional<ScanEntry>(
                    takeOver(candidate, fileURL, relative, stamp, state, sidecar, QStringLiteral("impronta"), context));
        }
    }

    // A new asset.
    AssetRow row;
    row.assetID = QUuid::createUuid();
    context.claimed.insert(row.assetID);
    row.folderID = context.folder.folderID;
    row.relativePath = relative;
    row.rootPath = context.folderPath;
    row.byteSize = stamp.size;
    row.fileModifiedAt = stamp.modified;
    row.fingerprint = print.value_or(QString());
    // A new asset starts with every upload bit pending, while a moved one below adds only the
    // record.
    row.pendingMask = uploadBits();
    ScanChange changes { ScanChange::added };
    if (applySidecarState(state, row))
        changes.rawValue |= ScanChange::sidecar;
    return std::optional<ScanEntry>(ScanEntry { fileURL, row, changes, sidecar, std::nullopt, std::nullopt });
}

// Gives a found asset to the file at its new place. The row keeps its identity and whatever is not
// overwritten here, and the old root and path travel in the entry's last two fields. A file moved
// from one folder to another with the same content and sidecar has only its record marked pending.
ScanEntry LibraryScanner::takeOver(const AssetRow &found, const QString &fileURL, const QString &relative,
    const FileStamp &stamp, const std::optional<SidecarState> &state, const std::optional<QString> &sidecar,
    const QString &tag, ScanContext &context) const
{
    context.claimed.insert(found.assetID);
    AssetRow row = found;
    row.folderID = context.folder.folderID;
    row.rootPath = context.folderPath;
    row.relativePath = relative;
    row.byteSize = stamp.size;
    row.fileModifiedAt = stamp.modified;
    row.pendingMask |= TWSyncStoreLite::Pending::record;
    ScanChange changes { ScanChange::moved };
    // This matters for a match by sidecar, where the image itself may have changed. After a match
    // by fingerprint the two prints are equal and the answer is false.
    if (takeNewContent(fingerprint(fileURL, stamp.size), found.fingerprint, row))
        changes.rawValue |= ScanChange::content;
    if (applySidecarState(state, row))
        changes.rawValue |= ScanChange::sidecar;
    log(QStringLiteral("📚 Scan: %1 → %2 (%3, asset %4)")
            .arg(found.relativePath, relative, tag, scannerShortID(found.assetID)));
    return { fileURL, row, changes, sidecar, found.rootPath, found.relativePath };
}

// A stored folder keeps its names and ID, and only its path is refreshed. For an unknown one the
// row is built from the volume it lies on.
TWSyncStoreLite::FolderRow LibraryScanner::rootOf(const QString &folderURL, const QString &resolved,
    const std::optional<TWSyncStoreLite::FolderRow> &stored) const
{
    if (stored) {
        TWSyncStoreLite::FolderRow row = *stored;
        row.macPath = resolved;
        return row;
    }
    // An external disk is named by its mount point; everything else lies on the system disk.
    const QString volumeURL = volumes::volumeMountPath(resolved).value_or(QStringLiteral("/"));
    const QString volumeName = path::lastComponent(volumeURL);
    TWSyncStoreLite::FolderRow row;
    row.rootName = volumeName.isEmpty() || volumeURL == QLatin1String("/") ? volumes::rootVolumeName() : volumeName;
    const std::optional<QString> inside = relativePath(resolved, volumeURL);
    // With the mount point /mnt/usb, the folder /mnt/usb/Photos/2024 has the root name usb and is
    // displayed as usb/Photos/2024. The volume's own root has no inner part and shows the root
    // name alone.
    row.displayPath = inside ? row.rootName + QLatin1Char('/') + *inside : row.rootName;
    // A folder that turns out not to lie below its volume is shown by its last name only.
    if (!inside && resolved != volumeURL)
        row.displayPath = path::lastComponent(path::standardized(folderURL));
    // Derived from the path, so scanning the same folder again before its row is stored gives the
    // same ID.
    row.folderID = folderID(resolved);
    row.macPath = resolved;
    row.zoneName = TWSchema::mainZoneName;
    return row;
}

void LibraryScanner::collectDeletions(const QList<AssetRow> &known, const ScanContext &context,
    const QString &folderPath, ScanDelta &delta) const
{
    QList<AssetRow> candidates;
    for (const AssetRow &row : known) {
        // A row claimed by another file of this scan was moved, not deleted.
        if (!context.seen.contains(row.relativePath) && !context.claimed.contains(row.assetID))
            candidates.append(row);
    }
    if (candidates.isEmpty())
        return;
    if (context.seen.isEmpty()) {
        // An empty listing may be a folder that cannot be read: ask the disk once before deleting.
        DIR *listing = ::opendir(QFile::encodeName(folderPath).constData());
        if (!listing) {
            delta.deletionsSkippedReason = QStringLiteral("cartella non leggibile con elenco vuoto");
            return;
        }
        ::closedir(listing);
    }
    qint64 skipped = 0;
    for (const AssetRow &row : candidates) {
        const QString file = path::appending(row.rootPath, row.relativePath);
        // A missing parent folder is no proof that the file was deleted, so the row is kept and
        // only counted for the reason below.
        if (!scannerIsDirectory(path::deletingLastComponent(file))) {
            ++skipped;
            continue;
        }
        // The disk has the last word: a file the caller did not list but that still exists keeps
        // its row.
        if (!scannerFileExists(file))
            delta.deleted.append({ row.assetID, row.rootPath, row.relativePath });
    }
    if (skipped > 0)
        delta.deletionsSkippedReason = QStringLiteral("%1 con cartella padre assente").arg(skipped);
}

// --- per-file helpers ---

std::optional<LibraryScanner::FileStamp> LibraryScanner::fileStamp(const QString &path)
{
    const QFileInfo info(path);
    // Folders and missing files have no stamp, and callers skip them.
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    const std::optional<qint64> ns = path::modificationTimeNs(path);
    if (!ns)
        return std::nullopt;
    // Carries the time twice: floored to milliseconds for storing, and in nanoseconds for
    // comparing with scannerDatesMatch().
    return FileStamp { info.size(), scannerDateOfNs(*ns), *ns };
}

std::optional<QString> LibraryScanner::fingerprint(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the start of the file is read, which keeps the cost the same for large files; the size
    // goes into the fingerprint beside it.
    const QByteArray head = file.read(TWFingerprint::headByteCount);
    // An empty file also gives no bytes but has a valid fingerprint; only a read error answers
    // nothing.
    if (head.isEmpty() && file.error() != QFileDevice::NoError)
        return std::nullopt;
    return TWFingerprint::make(size, head);
}

// Compares whole path components and not text prefixes: /a/photos2/x.jpg is not below /a/photos,
// while /a/photos/2024/x.jpg gives 2024/x.jpg. The base itself has no relative path and answers
// nothing.
std::optional<QString> LibraryScanner::relativePath(const QString &url, const QString &base)
{
    const QStringList file = scannerResolved(url).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList folder = scannerResolved(base).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (folder.size() >= file.size())
        return std::nullopt;
    for (qsizetype index = 0; index < folder.size(); ++index) {
        if (folder[index] != file[index])
            return std::nullopt;
    }
    return file.mid(folder.size()).join(QLatin1Char('/'));
}

bool LibraryScanner::isRootReachable(const QString &path)
{
    return !scannerOnUnmountedDisk(path) && scannerIsDirectory(path);
}

QUuid LibraryScanner::folderID(const QString &path)
{
    // The 32 bytes of the hash are cut to the 16 of a UUID. Changing the prefix or the cut would
    // give every folder a new ID.
    QByteArray digest = QCryptographicHash::hash(
        (QStringLiteral("tw.folder:") + path).toUtf8(), QCryptographicHash::Sha256).left(16);
    // Sets the UUID version to 5 and, in the next line, the RFC 4122 variant, leaving the other
    // bits alone: 0xAB becomes 0x5B here, and 0xFF becomes 0xBF there.
    digest[6] = char((quint8(digest[6]) & 0x0F) | 0x50);
    digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

std::optional<QString> LibraryScanner::sidecarURL(const QString &imagePath) const
{
    const std::optional<QString> found = m_sidecars->findSidecar(imagePath);
    // Sidecars of other kinds count as none; the extension may be in upper or lower case.
    if (!found || path::extension(*found).toLower() != QLatin1String("xmp"))
        return std::nullopt;
    return found;
}

// Reads a sidecar once and reuses the result while its modification date matches. The lock is not
// held during reading and parsing, so two threads may parse the same file; the later insert then
// replaces the earlier.
std::optional<LibraryScanner::SidecarState> LibraryScanner::sidecarState(const QString &sidecarPath)
{
    const std::optional<FileStamp> stamp = fileStamp(sidecarPath);
    if (!stamp)
        return std::nullopt;
    {
        std::lock_guard lock(m_digestCacheLock);
        const auto cached = m_digestCache.constFind(sidecarPath);
        if (cached != m_digestCache.cend() && scannerDatesMatch(stamp->modifiedNs, cached->modified))
            return cached->state;
    }
    const auto text = TWXMPDocument::readText(sidecarPath);
    if (!text)
        return std::nullopt;
    const TWXMPDocument document(*text);
    SidecarState state;
    state.digest = document.digest();
    state.xmpModifiedAt = sidecarEditDate(document, sidecarPath);
    state.assetID = document.assetID();
    std::lock_guard lock(m_digestCacheLock);
    // A full cache is emptied whole. This costs only reading sidecars again, since each entry can
    // be rebuilt from its file.
    if (m_digestCache.size() >= digestCacheLimit)
        m_digestCache.clear();
    m_digestCache.insert(sidecarPath, { stamp->modified, state });
    return state;
}

bool LibraryScanner::takeNewContent(const std::optional<QString> &print, const QString &storedPrint, AssetRow &row) const
{
    // New content asks for every part of the photo again.
    if (!print || *print == storedPrint)
        return false;
    row.fingerprint = *print;
    row.pendingMask |= uploadBits();
    row.thumbTiersUploaded = 0;
    return true;
}

// Only the digest decides: a sidecar saved again with the same digest changes nothing. A removed
// one leaves an empty digest, which differs from the stored one, clears the edit date and marks
// the row.
bool LibraryScanner::applySidecarState(const std::optional<SidecarState> &state, AssetRow &row)
{
    const QString digest = state ? state->digest : QString();
    if (digest == row.xmpDigest)
        return false;
    row.xmpDigest = digest;
    row.xmpModifiedAt = state ? state->xmpModifiedAt : std::nullopt;
    row.pendingMask |= TWSyncStoreLite::Pending::record | TWSyncStoreLite::Pending::thumbnails
        | TWSyncStoreLite::Pending::sidecar;
    row.thumbTiersUploaded = 0;
    return true;
}

// Looks for thumbnail tiers that were cached after the last upload. It concerns only photos whose
// thumbnails went up before, are not complete and are not already pending.
bool LibraryScanner::markMissingThumbTiers(const QString &imagePath, AssetRow &row) const
{
    if (!row.thumbUploadedForMtime || row.thumbTiersUploaded == TWSyncStoreLite::ThumbTier::all
        || (row.pendingMask & TWSyncStoreLite::Pending::thumbnails) != 0)
        return false;
    const qint64 cached = m_cachedTierMask ? m_cachedTierMask(imagePath) : 0;
    // Keeps the tiers that are cached but not uploaded: cached 110 and uploaded 010 in binary
    // leave 100, so the row is marked. Without a provider cached is 0 and nothing is.
    if ((cached & ~row.thumbTiersUploaded) == 0)
        return false;
    row.pendingMask |= TWSyncStoreLite::Pending::record | TWSyncStoreLite::Pending::thumbnails;
    return true;
}

bool LibraryScanner::oldLocationHoldsFile(const AssetRow &candidate, const QString &relativePath,
    const QString &folderPath)
{
    // The asset's stored place is the very file being scanned, so its presence does not make this
    // a copy.
    if (candidate.rootPath == folderPath && candidate.relativePath == relativePath)
        return false;
    // A place that cannot be examined keeps its asset.
    if (!isRootReachable(candidate.rootPath))
        return true;
    return scannerFileExists(path::appending(candidate.rootPath, candidate.relativePath));
}

qsizetype LibraryScanner::digestCacheCountForTesting()
{
    std::lock_guard lock(m_digestCacheLock);
    return m_digestCache.size();
}

void LibraryScanner::fillDigestCacheForTesting(qsizetype count)
{
    std::lock_guard lock(m_digestCacheLock);
    for (qsizetype index = m_digestCache.size(); index < count; ++index)
        m_digestCache.insert(QStringLiteral("/filler/%1.xmp").arg(index), {});
}

} // namespace fq
