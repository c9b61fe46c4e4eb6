// The grid's thumbnail store; see GridThumbnailStore.h.
#include "grid/GridThumbnailStore.h"

#include "utils/BufferedLogger.h"

#include <algorithm>
#include <vector>

namespace fq {

// Holds decoded thumbnails in a hash and decides which deliveries may enter it, which cached size
// answers a lookup and what is evicted. Queued images wait until flush passes them to install,
// which checks sequence numbers, replaces the entry, settles pending rotations and then evicts.
// Two counters order events: the use clock ranks entries for eviction, and the rotation clock is
// shared by installs and noteRotation, so pendingTurns can tell whether a thumbnail predates a
// turn. The byte total stays right only while entries leave through removeEntry or invalidateAll.
QString GridThumbnailStore::makeKey(const QString &path, qint64 pixelSize)
{
    return path + QLatin1Char('#') + QString::number(pixelSize);
}

// Searches from the end because a path may contain "#" itself: "/a#b.jpg#256" gives "/a#b.jpg".
QString GridThumbnailStore::pathOfKey(const QString &key)
{
    const qsizetype hash = key.lastIndexOf(QLatin1Char('#'));
    return hash < 0 ? QString() : key.left(hash);
}

GridThumbnailStore::GridThumbnailStore(qint64 byteBudget)
    : m_byteBudget(byteBudget)
{ }

std::uint64_t GridThumbnailStore::floorFor(const QString &path) const
{
    return std::max(m_globalFloor, m_floorByPath.value(path, 0));
}

bool GridThumbnailStore::install(const QString &key, const QImage &raster, std::uint64_t sequence)
{
    if (sequence <= floorFor(pathOfKey(key)))
        return false;
    // Only a strictly newer entry blocks, so a repeat with an equal sequence replaces it.
    if (const auto it = m_entries.constFind(key); it != m_entries.cend() && it->sequence > sequence)
        return false;
    m_pending.remove(key);
    Entry entry;
    entry.lastUse = ++m_useClock;
    entry.stamp = ++m_rotClock;
    entry.sequence = sequence;
    // A failure is stored as an entry without an image. lookup finds it and asks for no new
    // request until it is removed.
    if (raster.isNull()) {
        entry.failed = true;
        BufferedLogger::shared().log(QStringLiteral("[FQGridView] install FAILED for %1").arg(key));
    } else {
        entry.image = raster;
    }
    // The old entry's bytes must be subtracted before the new one overwrites it in the hash.
    removeEntry(key);
    m_bytes += entry.image.sizeInBytes();
    m_entries.insert(key, entry);
    clearPendingRotationIfSatisfied(key);
    evictIfNeeded();
    return true;
}

void GridThumbnailStore::removeEntry(const QString &key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    m_bytes -= it->image.sizeInBytes();
    m_entries.erase(it);
}

// A true answer also records the time: after a request at 100 s, a call at 129 s is refused and
// one at 130 s passes.
bool GridThumbnailStore::shouldIssueRequest(const QString &key, double now)
{
    const auto it = m_pending.constFind(key);
    if (it != m_pending.cend() && now - *it < RequestInterval)
        return false;
    m_pending.insert(key, now);
    return true;
}

GridThumbnailStore::Lookup GridThumbnailStore::lookup(
    const QString &path, int desired, bool requesting, double now)
{
    Lookup result;
    const QString desiredKey = makeKey(path, desired);
    if (auto it = m_entries.find(desiredKey); it != m_entries.end()) {
        it->lastUse = ++m_useClock;
        if (!it->image.isNull()) {
            if (requesting && it->stale && shouldIssueRequest(desiredKey, now))
                result.request = true;
            result.image = it->image;
            result.stamp = it->stamp;
            result.key = desiredKey;
            return result;
        }
    } else if (requesting && shouldIssueRequest(desiredKey, now)) {
        result.request = true;
    }

    int chosen = 0;
    Entry *chosenEntry = nullptr;
    for (int size : Ladder) {
        if (size == desired)
            continue;
        const auto it = m_entries.find(makeKey(path, size));
        if (it == m_entries.end() || it->image.isNull())
            continue;
        // With desired 1024 and 256, 512 and 2048 cached, 256 is taken first, 512 replaces it as
        // the larger one below, and 2048 is refused because a smaller size is already held.
        const bool take = chosen == 0 || (size < desired && (chosen > desired || size > chosen))
            || (size > desired && chosen > desired && size < chosen);
        if (!take)
            continue;
        chosen = size;
        chosenEntry = &*it;
        chosenEntry->lastUse = ++m_useClock;
    }
    if (chosenEntry) {
        result.image = chosenEntry->image;
        result.stamp = chosenEntry->stamp;
        result.key = makeKey(path, chosen);
    }
    return result;
}

void GridThumbnailStore::noteRotation(const QString &path, qint64 quarterTurns)
{
    if (path.isEmpty())
        return;
    const qint64 before = m_pendingRotations.value(path).quarterTurns;
    // Masking with 3 keeps the total in 0 to 3 for negative turns too: one turn left from 0 gives
    // 3, and a turn right then gives 0, which drops the record.
    const qint64 total = (before + quarterTurns) & 3;
    if (total == 0) {
        m_pendingRotations.remove(path);
        return;
    }
    m_pendingRotations.insert(path, PendingRotation { total, ++m_rotClock });
}

// Only thumbnails installed before the last turn still need turning when drawn. The default stamp
// of an empty Lookup is the maximum, so it gives 0.
int GridThumbnailStore::pendingTurns(const QString &path, std::uint64_t thumbStamp) const
{
    const auto it = m_pendingRotations.constFind(path);
    if (it == m_pendingRotations.cend() || thumbStamp >= it->stamp)
        return 0;
    return int(it->quarterTurns);
}

void GridThumbnailStore::clearPendingRotationIfSatisfied(const QString &key)
{
    if (m_pendingRotations.isEmpty())
        return;
    const QString path = pathOfKey(key);
    const auto rotation = m_pendingRotations.constFind(path);
    if (path.isEmpty() || rotation == m_pendingRotations.cend())
        return;
    const auto installed = m_entries.constFind(key);
    if (installed == m_entries.cend() || installed->stamp <= rotation->stamp)
        return;
    const std::uint64_t rotationStamp = rotation->stamp;
    // The rotation is kept while another size still holds pixels from before the turn. Stale sizes
    // are dropped instead, since the new install can stand in for them.
    bool older = false;
    for (int size : Ladder) {
        const QString other = makeKey(path, size);
        if (other == key)
            continue;
        const auto it = m_entries.constFind(other);
        if (it == m_entries.cend())
            continue;
        if (it->stale) {
            removeEntry(other);
            continue;
        }
        if (it->stamp < rotationStamp)
            older = true;
    }
    if (!older)
        m_pendingRotations.remove(path);
}

void GridThumbnailStore::invalidate(const QString &path, std::uint64_t sequenceFloor)
{
    const bool rotationPending = m_pendingRotations.contains(path);
    for (int size : Ladder) {
        const QString key = makeKey(path, size);
        if (auto it = m_entries.find(key); it != m_entries.end()) {
            // Stale entries stay drawable, turned by pendingTurns, until a fresh install arrives.
            if (rotationPending && !it->image.isNull())
                it->stale = true;
            else
                removeEntry(key);
        }
        m_pending.remove(key);
    }
    // The separator keeps "a.jpg" from also matching uploads of "a.jpg2".
    const QString prefix = path + QLatin1Char('#');
    std::erase_if(m_uploads, [&](const Upload &u) { return u.key.startsWith(prefix); });
    std::uint64_t &floor = m_floorByPath[path];
    floor = std::max(floor, sequenceFloor);
}

void GridThumbnailStore::invalidateAll(std::uint64_t sequenceFloor)
{
    m_entries.clear();
    m_pending.clear();
    m_uploads.clear();
    m_pendingRotations.clear();
    m_floorByPath.clear();
    m_globalFloor = std::max(m_globalFloor, sequenceFloor);
    m_bytes = 0;
}

int GridThumbnailStore::evictIfNeeded()
{
    const bool overCount = m_entries.size() > MaxEntries;
    if (!overCount && m_bytes <= m_byteBudget)
        return 0;
    std::vector<std::pair<std::uint64_t, QString>> order;
    order.reserve(m_entries.size());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        order.emplace_back(it->lastUse, it.key());
    std::sort(order.begin(), order.end());
    // Over the count limit, removal goes on down to 2400 entries. Otherwise the limit is the
    // present size, so only the byte budget drives the loop.
    const qsizetype keep = overCount ? EntriesAfterEviction : m_entries.size();
    int removed = 0;
    for (const auto &[use, key] : order) {
        if (m_entries.size() <= keep && m_bytes <= m_byteBudget)
            break;
        removeEntry(key);
        ++removed;
    }
    return removed;
}

void GridThumbnailStore::queueUpload(Upload upload)
{
    m_uploads.push_back(std::move(upload));
}

int GridThumbnailStore::flush(bool interacting, const std::function<double()> &elapsed)
{
    const int maxInstalls = interacting ? 4 : 12;
    const double budget = interacting ? 0.001 : 0.004;
    int done = 0;
    // Time is checked before each install, so the last one may overrun the budget. Refused uploads
    // count towards the limit as well.
    while (!m_uploads.empty() && done < maxInstalls && elapsed() < budget) {
        Upload upload = std::move(m_uploads.front());
        m_uploads.pop_front();
        install(upload.key, upload.raster, upload.sequence);
        ++done;
    }
    return done;
}

const GridThumbnailStore::Entry *GridThumbnailStore::entry(const QString &key) const
{
    const auto it = m_entries.constFind(key);
    return it == m_entries.cend() ? nullptr : &*it;
}

} // namespace fq
