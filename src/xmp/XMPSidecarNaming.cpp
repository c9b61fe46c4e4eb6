// Sidecar names (XMPWriter) and their lookup (XMPSidecarManager), with the per-folder caches that
// spare a folder listing per image.
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include "platform/files/FilePath.h"
#include "xmp/RawExtensions.h"
#include "xmp/SidecarLookupRule.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPSidecarState.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace fq {
namespace {

// Checked before an insert and with a strict comparison, so the cache can hold 513 folders: at 512
// the next one still goes in, and the one after that clears the cache and starts again from one.
constexpr qsizetype kStemIndexLimit = 512;

// Maps a folder path to the modification time its listing was taken at and an index from
// lowercased stem to the raw file's full path. An entry counts only while the folder still shows
// that time.
struct StemIndexCache {
    std::mutex lock;
    QHash<QString, std::pair<std::optional<qint64>, QHash<QString, QString>>> folders;
};

StemIndexCache &stemIndexCache()
{
    static StemIndexCache instance;
    return instance;
}

// Threads that miss a folder's cached listing together take turns: the first reads the folder and
// the others find what it cached, instead of each holding a listing of every entry of a large
// folder at once (the grid's workers did, and left the heap that many listings larger).
std::mutex &folderListingTurn(const QString &folderPath)
{
    // Folders are spread over 16 locks by hash, so two folders may share one; that costs waiting
    // but never a wrong answer. A turn is taken before a cache's own lock. The mutexes are not
    // recursive, so code holding a turn must not ask for the stem index or the sidecar listing.
    static std::array<std::mutex, 16> turns;
    return turns[qHash(folderPath) % turns.size()];
}

QString stemOf(const QString &path)
{
    return path::deletingExtension(path::lastComponent(path));
}

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

// The folder as the disk shows it now: existence tests, and the cached stem index and sidecar
// listing, both validated by the folder's modification time.
class DiskFolderFacts final : public detail::SidecarFolderFacts
{
public:
    explicit DiskFolderFacts(QString folder)
        : m_folder(std::move(folder))
    {
    }
    bool hasRawStem(const QString &lowerStem) const override
    {
        // The index keys are lowercased, so the caller must pass the stem in lower case; "IMG_1"
        // would find nothing where "img_1" does.
        return XMPWriter::folderStemIndex(m_folder).contains(lowerStem);
    }
    bool exists(const QString &name) const override
    {
        return fileExists(path::appending(m_folder, name));
    }
    std::optional<QString> variant(const QString &stem) const override
    {
        // Fetched on the first request and kept for this object's life, so one lookup works from
        // one listing and skips the cache lock on later calls. The member is filled without a
        // lock, so an object belongs to one thread and should not outlive its lookup.
        if (!m_listing)
            m_listing = detail::folderSidecarListing(m_folder);
        // The map compares stems without case, so "IMG_1" can find "img_1.XMP". The name returned
        // is spelled as on disk, which matters on a case-sensitive file system.
        const auto found = m_listing->byStem.find(stem);
        if (found == m_listing->byStem.end())
            return std::nullopt;
        return found->second;
    }
    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
    mutable std::optional<detail::FolderSidecarListing> m_listing;
};

} // namespace

namespace detail {

std::optional<qint64> folderModificationTime(const QString &folderPath)
{
    return path::modificationTimeNs(folderPath);
}

namespace {
std::atomic<qint64> &folderListingCounter()
{
    static std::atomic<qint64> counter { 0 };
    return counter;
}
} // namespace

qint64 folderListingsForTesting()
{
    return folderListingCounter().load(std::memory_order_relaxed);
}

QStringList listFolder(const QString &folderPath)
{
    folderListingCounter().fetch_add(1, std::memory_order_relaxed);
    // Hidden files skipped; an unreadable folder lists as empty.
    const QDir dir(folderPath);
    // The plain name order is relied on further down: the first file wins for a stem, and
    // addToSidecarListing searches the list by binary search. All paths share the folder prefix,
    // so path order equals name order.
    const QStringList names
        = dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString &name : names)
        paths.append(path::appending(folderPath, name));
    return paths;
}

} // namespace detail

// --- naming ---

QString XMPWriter::sidecarURL(const QString &imagePath)
{
    // An existing sidecar is the one written, whatever its name: an image's metadata is never
    // split over two files, and the application that made it sees the edit.
    if (std::optional<QString> existing = detail::lookupSidecar(imagePath, /*heavyEdits=*/false))
        return *existing;
    return newSidecarURL(imagePath);
}

// Names the sidecar to create without looking for one that exists; sidecarURL does that first. A
// redirect replaces both folder and name. Otherwise the sidecar goes beside the image, so
// "/p/a.jpg" with the base name "a" gives "/p/a.xmp".
QString XMPWriter::newSidecarURL(const QString &imagePath)
{
    if (std::optional<QString> redirected = XMPSidecarRedirect::redirectedSidecarURL(imagePath))
        return *redirected;
    return path::appending(path::deletingLastComponent(imagePath),
        sidecarBaseName(imagePath) + QStringLiteral(".xmp"));
}

QString XMPWriter::sidecarBaseName(const QString &imagePath)
{
    return detail::sidecarBaseName(
        path::lastComponent(imagePath), DiskFolderFacts(path::deletingLastComponent(imagePath)));
}

bool XMPWriter::needsQualifiedSidecarName(const QString &imagePath)
{
    return rawStemOwner(imagePath).has_value();
}

// Finds the raw file in the same folder whose stem equals the image's, ignoring case.
// "/p/IMG_1.JPG" gives the key "img_1", which matches a raw file stored as "/p/img_1.cr3". A raw
// file gets no owner, even when another raw file shares its stem.
std::optional<QString> XMPWriter::rawStemOwner(const QString &imagePath)
{
    if (isRawFile(imagePath))
        return std::nullopt;
    const QString key = stemOf(imagePath).toLower();
    if (key.isEmpty())
        return std::nullopt;
    const QHash<QString, QString> index = folderStemIndex(path::deletingLastComponent(imagePath));
    const auto found = index.constFind(key);
    if (found == index.constEnd())
        return std::nullopt;
    return *found;
}

QHash<QString, QString> XMPWriter::folderStemIndex(const QString &folderPath)
{
    // Read before the folder is listed. If the folder changes in between, the entry carries the
    // older time and the next call lists again; a time read afterwards could mark an old listing
    // as current.
    const std::optional<qint64> modified = detail::folderModificationTime(folderPath);
    StemIndexCache &cache = stemIndexCache();
    const auto cached = [&]() -> std::optional<QHash<QString, QString>> {
        // Held just for the look-up. The index is returned by value, and QHash shares its data
        // until written to, so the copy is cheap and stays valid after another thread replaces the
        // entry.
        std::lock_guard guard(cache.lock);
        const auto found = cache.folders.constFind(folderPath);
        if (found != cache.folders.constEnd() && found->first == modified)
            return found->second;
        return std::nullopt;
    };
    if (std::optional<QHash<QString, QString>> index = cached())
        return *index;
    const std::lock_guard turn(folderListingTurn(folderPath));
    // Asked again now that the turn is held, because a thread ahead in the queue may have stored
    // this folder meanwhile. Without it each waiting thread would list the folder after all.
    if (std::optional<QHash<QString, QString>> index = cached())
        return *index;
    QHash<QString, QString> index;
    for (const QString &file : detail::listFolder(folderPath)) {
        if (!isRawFile(file))
            continue;
        const QString key = stemOf(file).toLower();
        // Files arrive in name order and the first keeps the stem: with "a.cr3" and "a.dng" both
        // raw, "a" maps to "a.cr3".
        if (!index.contains(key))
            index.insert(key, file);
    }
    // Taken after the disk has been read, so look-ups of other cached folders do not wait for a
    // slow listing.
    std::lock_guard guard(cache.lock);
    if (cache.folders.size() > kStemIndexLimit)
        cache.folders.clear();
    cache.folders.insert(folderPath, { modified, index });
    return index;
}

// Drops the raw stem index alone; the folder's cached sidecar listing is separate and stays.
void XMPWriter::invalidateFolderStemIndex(const QString &folderPath)
{
    StemIndexCache &cache = stemIndexCache();
    std::lock_guard guard(cache.lock);
    cache.folders.remove(folderPath);
}

// --- lookup ---

namespace detail {

std::optional<QString> lookupSidecar(const QString &imagePath, bool heavyEdits)
{
    // A redirect is final. When its file does not exist the answer is none, and the image's own
    // folder is not searched.
    if (std::optional<QString> redirected = XMPSidecarRedirect::redirectedSidecarURL(imagePath)) {
        if (fileExists(*redirected))
            return redirected;
        return std::nullopt;
    }
    const DiskFolderFacts facts(path::deletingLastComponent(imagePath));
    const std::optional<QString> name
        = findSidecarName(path::lastComponent(imagePath), facts, heavyEdits);
    if (!name)
        return std::nullopt;
    return path::appending(facts.folder(), *name);
}

FolderSidecarListing folderSidecarListing(const QString &folderPath)
{
    // Read before listing for the same reason as in folderStemIndex: a change during the listing
    // must leave the entry looking old.
    const std::optional<qint64> modified = folderModificationTime(folderPath);
    MemoState &memo = memoState();
    const auto cached = [&]() -> std::optional<FolderSidecarListing> {
        std::lock_guard guard(memo.lock);
        const auto found = memo.folderSidecarListings.constFind(folderPath);
        if (found != memo.folderSidecarListings.constEnd() && found->modified == modified)
            return found->listing;
        return std::nullopt;
    };
    if (std::optional<FolderSidecarListing> listing = cached())
        return *listing;
    const std::lock_guard turn(folderListingTurn(folderPath));
    if (std::optional<FolderSidecarListing> listing = cached())
        return *listing;
    FolderSidecarListing listing;
    for (const QString &file : listFolder(folderPath)) {
        if (path::extension(file).compare(QLatin1String("xmp"), Qt::CaseInsensitive) != 0)
            continue;
        listing.sidecars.append(file);
        const QString name = path::lastComponent(file);
        // Keeps the first name for a stem, since try_emplace leaves an existing key alone. Upper
        // case sorts first, so of "a.XMP" and "a.xmp" the former answers for "a", while both stay
        // in the full list.
        listing.byStem.try_emplace(path::deletingExtension(name), name);
    }
    std::lock_guard guard(memo.lock);
    memo.folderSidecarListings.insert(folderPath, { modified, listing });
    return listing;
}

namespace {

// Must accept the same names as the filter in folderSidecarListing, or a listing updated in place
// would differ from one read afresh.
bool isSidecarName(const QString &name)
{
    return path::extension(name).compare(QLatin1String("xmp"), Qt::CaseInsensitive) == 0;
}

// The listing as a fresh read of the folder would give it with the sidecar at `file` present.
void addToSidecarListing(FolderSidecarListing &listing, const QString &file)
{
    // Needs the list sorted, and inserting at this place keeps it so. A path already there means
    // the sidecar was rewritten, which changes no names.
    const auto place = std::lower_bound(listing.sidecars.begin(), listing.sidecars.end(), file);
    if (place != listing.sidecars.end() && *place == file)
        return;
    listing.sidecars.insert(place, file);
    const QString name = path::lastComponent(file);
    const QString stem = path::deletingExtension(name);
    // With "a.xmp" listed, adding "a.XMP" makes the new name answer for the stem, because 'X'
    // sorts before 'x'. Adding them the other way round changes nothing here.
    const auto first = listing.byStem.find(stem);
    if (first == listing.byStem.end())
        listing.byStem.emplace(stem, name);
    else if (name < first->second)
        first->second = name; // the first in name order answers for its stem
}

// The same with the sidecar at `file` gone.
void removeFromSidecarListing(FolderSidecarListing &listing, const QString &file)
{
    if (!listing.sidecars.removeOne(file))
        return;
    const QString name = path::lastComponent(file);
    const QString stem = path::deletingExtension(name);
    const auto first = listing.byStem.find(stem);
    // When another file answers for the stem, losing this one does not affect the map.
    if (first == listing.byStem.end() || first->second != name)
        return;
    listing.byStem.erase(first);
    // The removed file has already left the list, so the first match is the next in name order.
    // Removing "a.XMP" from the example above hands the stem back to "a.xmp".
    for (const QString &other : std::as_const(listing.sidecars)) {
        const QString otherName = path::lastComponent(other);
        if (FoldedEqual()(path::deletingExtension(otherName), stem)) {
            listing.byStem.emplace(path::deletingExtension(otherName), otherName);
            return;
        }
    }
}

} // namespace

// Must be constructed before the change touches the disk, since the time taken here decides
// whether the memos were current. The folder is initialised ahead of the time because the time is
// read from it.
OwnSidecarChange::OwnSidecarChange(const QString &sidecarPath)
    : m_sidecarPath(sidecarPath)
    , m_folder(path::deletingLastComponent(sidecarPath))
    , m_before(folderModificationTime(m_folder))
{
}

// Must run once the change is complete on disk, so the object's scope has to enclose the whole
// change. The two caches are updated one after the other, and their locks are never held together.
OwnSidecarChange::~OwnSidecarChange()
{
    const std::optional<qint64> after = folderModificationTime(m_folder);
    const bool current = m_before && after;
    {
        MemoState &memo = memoState();
        std::lock_guard guard(memo.lock);
        const auto found = memo.folderSidecarListings.find(m_folder);
        if (found != memo.folderSidecarListings.end()) {
            // With a time of 100 before and 105 after, a listing marked 100 is updated and marked
            // 105, while one marked 90 is dropped. If either time could not be read, the listing
            // is dropped too.
            if (!current || found->modified != m_before) {
                memo.folderSidecarListings.erase(found);
            } else {
                // A change to a file of another extension, such as "acr", leaves the names alone,
                // but the listing still moves to the new time.
                if (isSidecarName(m_sidecarPath)) {
                    // The disk tells whether the change was a write or a removal, so callers need
                    // not say which, and a failed write or removal is recorded as it really ended.
                    if (QFileInfo::exists(m_sidecarPath))
                        addToSidecarListing(found->listing, m_sidecarPath);
                    else
                        removeFromSidecarListing(found->listing, m_sidecarPath);
                }
                found->modified = after;
            }
        }
    }
    // Only raw files make the stem index; a sidecar never adds to it.
    StemIndexCache &cache = stemIndexCache();
    std::lock_guard guard(cache.lock);
    const auto found = cache.folders.find(m_folder);
    if (found == cache.folders.end())
        return;
    // A changed raw file could alter which file owns a stem, so the index is dropped and rebuilt
    // on the next request instead of being patched.
    if (!current || found->first != m_before || isRawFile(m_sidecarPath))
        cache.folders.erase(found);
    else
        found->first = after;
}

} // namespace detail

std::optional<QString> XMPSidecarManager::findSidecar(const QString &imagePath) const
{
    return detail::lookupSidecar(imagePath, /*heavyEdits=*/true);
}

QStringList XMPSidecarManager::existingSidecars(const QString &imagePath) const
{
    if (std::optional<QString> redirected = XMPSidecarRedirect::redirectedSidecarURL(imagePath)) {
        if (fileExists(*redirected))
            return { *redirected };
        return {};
    }
    QStringList found;
    // The "acr" file is left out of this lookup because it is tested separately below; otherwise
    // it could be returned alone in place of the metadata sidecar, or listed twice.
    if (std::optional<QString> sidecar = detail::lookupSidecar(imagePath, /*heavyEdits=*/false))
        found.append(*sidecar);
    const QString heavyEdits = path::appending(path::deletingLastComponent(imagePath),
        XMPWriter::sidecarBaseName(imagePath) + QStringLiteral(".acr"));
    if (fileExists(heavyEdits))
        found.append(heavyEdits);
    return found;
}

// Lists candidate paths without testing whether they exist. For "/p/a.jpg" with the base name "a"
// they are "/p/a.xmp", "/p/a.jpg.xmp" and "/p/a.acr"; a redirected image has just its redirected
// path.
QStringList XMPSidecarManager::expectedSidecars(const QString &imagePath)
{
    if (std::optional<QString> redirected = XMPSidecarRedirect::redirectedSidecarURL(imagePath))
        return { *redirected };
    const QString folder = path::deletingLastComponent(imagePath);
    const QString base = XMPWriter::sidecarBaseName(imagePath);
    QStringList names { path::appending(folder, base + QStringLiteral(".xmp")) };
    // The lookup tries the image's whole name only when the base is its stem (no raw shares it).
    if (!path::extension(imagePath).isEmpty() && base == stemOf(imagePath))
        names.append(imagePath + QStringLiteral(".xmp"));
    names.append(path::appending(folder, base + QStringLiteral(".acr")));
    return names;
}

bool XMPSidecarManager::hasSidecar(const QString &imagePath) const
{
    return findSidecar(imagePath).has_value();
}

std::optional<QString> XMPSidecarManager::sidecarKindsDescription(const QString &imagePath) const
{
    const QStringList sidecars = existingSidecars(imagePath);
    if (sidecars.isEmpty())
        return std::nullopt;
    QStringList kinds;
    for (const QString &sidecar : sidecars) {
        const QString extension = path::extension(sidecar).toLower();
        if (extension == QLatin1String("xmp"))
            kinds.append(QStringLiteral("XMP metadata"));
        else if (extension == QLatin1String("acr"))
            kinds.append(QStringLiteral("ACR heavy edits"));
    }
    return kinds.join(QStringLiteral(", "));
}

QStringList XMPSidecarManager::sidecarsInFolder(const QString &folderPath)
{
    return detail::folderSidecarListing(folderPath).sidecars;
}

QList<QPair<QString, QString>> XMPSidecarManager::scanDirectory(const QString &folderPath) const
{
    // Allocated once and deliberately not freed, so no destructor runs at exit while another
    // thread might still be scanning.
    static const QSet<QString> &imageExtensions = *new QSet<QString> { QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("png"), QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("bmp"),
        QStringLiteral("gif"), QStringLiteral("heic"), QStringLiteral("heif"),
        QStringLiteral("raw"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("nef"),
        QStringLiteral("arw"), QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("dng"),
        QStringLiteral("raf"), QStringLiteral("pef") };
    if (!QFileInfo(folderPath).isDir())
        return {};
    // An ordered map, so the pairs come out sorted by stem. Unlike the lookups above, stems are
    // matched with case: "A.jpg" and "a.xmp" do not pair.
    std::map<QString, std::pair<QString, QString>> groups; // stem -> (image, sidecar)
    for (const QString &file : detail::listFolder(folderPath)) {
        const QString extension = path::extension(file).toLower();
        // Creates a group for every entry, including unrelated files and folders; the incomplete
        // ones are filtered out at the end. A later file replaces an earlier one of its kind, so
        // "a.acr" followed by "a.xmp" leaves "a.xmp" as the sidecar.
        auto &group = groups[stemOf(file)];
        if (imageExtensions.contains(extension))
            group.first = file;
        else if (extension == QLatin1String("xmp") || extension == QLatin1String("acr"))
            group.second = file;
    }
    QList<QPair<QString, QString>> pairs;
    for (const auto &[stem, group] : groups) {
        if (!group.first.isEmpty() && !group.second.isEmpty())
            pairs.append({ group.first, group.second });
    }
    return pairs;
}

} // namespace fq
