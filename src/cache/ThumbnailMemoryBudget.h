// One budget for the decoded pictures the browser keeps in memory: the grid's thumbnails, their
// pre-scaled copies and the preloader's textures for the full-screen viewer.
#pragma once

#include <QtCore/QtGlobal>

#include <array>
#include <functional>
#include <mutex>

namespace fq {

// Any thread. Each holder reports the bytes it keeps and may keep what the limit leaves after the
// holders ranked before it: the grid's thumbnails first (the cells on screen and near it), then
// their pre-scaled copies, then the preloaded textures, which give way first. When a report
// leaves a holder above its allowance, that holder's shrink handler runs (on the reporting thread,
// outside the lock) and should give memory back on its own queue.
class ThumbnailMemoryBudget
{
public:
    enum class Holder { GridThumbnails, GridScaledCopies, PreloadedTextures };
    static constexpr int HolderCount = 3;
    // Enough for the grid's screenfuls and a preloaded neighbourhood: with 64 MiB the preloader
    // alone kept some 45 MB of textures for a viewer not open, over a large folder.
    static constexpr qint64 DefaultLimit = qint64(32) << 20;

    // The process-wide budget; the grid and the preloader report to it unless told otherwise.
    static ThumbnailMemoryBudget &shared();

    explicit ThumbnailMemoryBudget(qint64 limit = DefaultLimit);

    qint64 limit() const;
    // A limit of 0 or less is ignored.
    void setLimit(qint64 bytes);
    void report(Holder holder, qint64 bytes);
    qint64 used(Holder holder) const;
    qint64 used() const;
    // The limit less what the holders ranked before `holder` keep; never below 0.
    qint64 allowance(Holder holder) const;
    // Replaces the holder's shrink handler (an empty one removes it).
    void setShrinkHandler(Holder holder, std::function<void()> handler);

private:
    qint64 allowanceLocked(int rank) const;
    void shrinkHoldersOver();

    mutable std::mutex m_lock;
    qint64 m_limit;
    std::array<qint64, HolderCount> m_used {};
    std::array<std::function<void()>, HolderCount> m_shrink;
};

} // namespace fq
