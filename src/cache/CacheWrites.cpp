// Level files written behind the work for what is on screen: a job whose pixels are made may hand
// their encoding to one writer, which runs while nothing on screen waits and so keeps the next
// visible decode from waiting for an encode; see MultiResolutionCache.h.
#include "cache/MultiResolutionCache.h"

#include "platform/files/FilePath.h"

#include <algorithm>

namespace fq {

namespace {

// The pixels pending writes may hold; past it a job writes its own levels at once. Enough for the
// four levels of the selected photo and its neighbours (about 15 MB each at 24 MP) several times.
constexpr qint64 kPendingWriteBytes = qint64(128) << 20;

bool holdsLargeLevel(const MultiResolutionCache::PreparedLevels &prepared)
{
    const auto &images = prepared.images;
    return std::any_of(images.keyBegin(), images.keyEnd(),
        [](CacheResolution level) { return level == CacheResolution::Medium || level == CacheResolution::Large; });
}

} // namespace

bool MultiResolutionCache::deferWrite(
    PreparedLevels &prepared, bool batch, std::function<void(const WriteOutcome &)> finish)
{
    const QString url = path::standardized(prepared.imagePath);
    const qint64 bytes = prepared.bytes();
    const bool large = holdsLargeLevel(prepared);
    {
        const std::lock_guard lock(m_workQueueLock);
        if (m_priorityImage && *m_priorityImage == url)
            return false;
        if (m_pendingWriteBytes + bytes > kPendingWriteBytes)
            return false;
        const bool screenWaits = isScreenWorkQueuedLocked();
        if (!screenWaits && !(batch && large))
            return false;
        const QString folderName = cacheFolderName(prepared.imagePath);
        m_pendingWrites.push_back({ std::move(prepared), url, folderName, std::move(finish) });
        m_pendingWriteBytes += bytes;
    }
    return true;
}

QImage MultiResolutionCache::pendingPixels(
    const QString &imagePath, Resolution level, const XMPTransformState &state) const
{
    const std::lock_guard lock(m_workQueueLock);
    for (const PendingWrite &write : m_pendingWrites) {
        if (write.levels.imagePath != imagePath || !(write.levels.state == state))
            continue;
        if (const auto it = write.levels.images.constFind(level); it != write.levels.images.cend())
            return *it;
    }
    return {};
}

void MultiResolutionCache::pumpWrites()
{
    PendingWrite write;
    bool inFront = false;
    {
        const std::lock_guard lock(m_workQueueLock);
        if (m_writing || m_pendingWrites.empty())
            return;
        auto next = m_pendingWrites.end();
        if (m_priorityImage)
            next = std::find_if(m_pendingWrites.begin(), m_pendingWrites.end(),
                [&](const PendingWrite &pending) { return pending.standardizedURL == *m_priorityImage; });
        inFront = next != m_pendingWrites.end();
        if (!inFront) {
            if (m_screenInFlight > 0 || isScreenWorkQueuedLocked())
                return;
            next = m_pendingWrites.begin();
        }
        write = std::move(*next);
        m_pendingWrites.erase(next);
        m_pendingWriteBytes = std::max<qint64>(m_pendingWriteBytes - write.levels.bytes(), 0);
        m_writing = true;
    }
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    dispatch(
        [weak, write = std::move(write)]() mutable {
            if (const auto self = weak.lock())
                self->runWrite(std::move(write));
        },
        inFront ? Lane::Visible : Lane::Prefetch);
}

void MultiResolutionCache::runWrite(PendingWrite write)
{
    WriteOutcome outcome;
    // Pixels read from a file that has changed since are not its pixels.
    if (sourceIdentity(write.levels.imagePath) != write.levels.identity)
        outcome.abandoned = true;
    else
        outcome.levels = writeLevels(write.levels);
    write.finish(outcome);
    {
        const std::lock_guard lock(m_workQueueLock);
        m_writing = false;
    }
    pumpWrites();
}

void MultiResolutionCache::dropPendingWrites(const QString &folderPrefix)
{
    std::vector<PendingWrite> dropped;
    {
        const std::lock_guard lock(m_workQueueLock);
        auto kept = std::stable_partition(m_pendingWrites.begin(), m_pendingWrites.end(),
            [&](const PendingWrite &write) { return !write.folderName.startsWith(folderPrefix); });
        for (auto it = kept; it != m_pendingWrites.end(); ++it) {
            m_pendingWriteBytes = std::max<qint64>(m_pendingWriteBytes - it->levels.bytes(), 0);
            dropped.push_back(std::move(*it));
        }
        m_pendingWrites.erase(kept, m_pendingWrites.end());
    }
    WriteOutcome abandoned;
    abandoned.abandoned = true;
    for (const PendingWrite &write : dropped)
        write.finish(abandoned);
}

} // namespace fq
