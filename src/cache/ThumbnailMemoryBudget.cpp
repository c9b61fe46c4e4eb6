// The browser's budget for decoded pictures; see ThumbnailMemoryBudget.h.
#include "cache/ThumbnailMemoryBudget.h"

#include <algorithm>
#include <vector>

namespace fq {

ThumbnailMemoryBudget &ThumbnailMemoryBudget::shared()
{
    // Allocated once and never deleted, so code that reports while statics are being destroyed
    // still finds a live object.
    static ThumbnailMemoryBudget *budget = new ThumbnailMemoryBudget();
    return *budget;
}

ThumbnailMemoryBudget::ThumbnailMemoryBudget(qint64 limit)
    : m_limit(limit > 0 ? limit : DefaultLimit)
{ }

qint64 ThumbnailMemoryBudget::limit() const
{
    std::lock_guard lock(m_lock);
    return m_limit;
}

void ThumbnailMemoryBudget::setLimit(qint64 bytes)
{
    if (bytes <= 0)
        return;
    {
        std::lock_guard lock(m_lock);
        m_limit = bytes;
    }
    // Called after the inner scope has released m_lock: shrinkHoldersOver() takes the same
    // non-recursive mutex and would deadlock inside it.
    shrinkHoldersOver();
}

void ThumbnailMemoryBudget::report(Holder holder, qint64 bytes)
{
    {
        std::lock_guard lock(m_lock);
        qint64 &used = m_used[size_t(holder)];
        if (used == bytes)
            return;
        // A negative count is stored as 0, so it cannot enlarge the allowance of the holders
        // ranked after this one.
        used = std::max<qint64>(bytes, 0);
    }
    shrinkHoldersOver();
}

qint64 ThumbnailMemoryBudget::used(Holder holder) const
{
    std::lock_guard lock(m_lock);
    return m_used[size_t(holder)];
}

qint64 ThumbnailMemoryBudget::used() const
{
    std::lock_guard lock(m_lock);
    qint64 sum = 0;
    for (const qint64 bytes : m_used)
        sum += bytes;
    return sum;
}

// The caller holds m_lock. With a limit of 32 MiB, 20 used by rank 0 and 8 by rank 1, the
// allowances are 32 for rank 0, 12 for rank 1 and 4 for rank 2.
qint64 ThumbnailMemoryBudget::allowanceLocked(int rank) const
{
    qint64 left = m_limit;
    for (int i = 0; i < rank; ++i)
        left -= m_used[size_t(i)];
    return std::max<qint64>(left, 0);
}

qint64 ThumbnailMemoryBudget::allowance(Holder holder) const
{
    std::lock_guard lock(m_lock);
    return allowanceLocked(int(holder));
}

void ThumbnailMemoryBudget::setShrinkHandler(Holder holder, std::function<void()> handler)
{
    std::lock_guard lock(m_lock);
    m_shrink[size_t(holder)] = std::move(handler);
}

void ThumbnailMemoryBudget::shrinkHoldersOver()
{
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(m_lock);
        for (int rank = 0; rank < HolderCount; ++rank) {
            if (m_shrink[size_t(rank)] && m_used[size_t(rank)] > allowanceLocked(rank))
                handlers.push_back(m_shrink[size_t(rank)]);
        }
    }
    // Runs on copies with the lock released, so a handler may call report() or allowance() itself.
    for (const auto &handler : handlers)
        handler();
}

} // namespace fq
