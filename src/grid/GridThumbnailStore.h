// The grid's decoded thumbnails, keyed by image path and pixel size, with the queue of converted
// deliveries waiting to be installed.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <cstdint>
#include <deque>
#include <functional>

namespace fq {

// Main thread only. Bounded twice: by count (beyond 3000 entries it keeps the 2400 most recently
// used) and by bytes (the least recently used go until the rest fits the budget), in one pass.
//
// Every delivery carries a sequence number taken when the bridge handed it over. Conversions finish
// in any order, so an install older than the entry already installed for its key is ignored, and
// an invalidation sets a floor below which deliveries still in flight are dropped: a raw file's
// embedded preview never replaces its developed level, and pre-edit pixels never return.
class GridThumbnailStore
{
public:
    static constexpr int Ladder[4] = { 256, 512, 1024, 2048 };
    static constexpr int MaxEntries = 3000;
    static constexpr int EntriesAfterEviction = 2400;
    static constexpr double RequestInterval = 30.0;
    static constexpr qint64 DefaultByteBudget = qint64(1) << 30;

    struct Entry {
        QImage image;             // null when no thumbnail could be made
        bool failed = false;
        bool stale = false;
        std::uint64_t lastUse = 0;
        std::uint64_t stamp = 0;  // orders installs against rotations
        std::uint64_t sequence = 0;
    };

    struct Lookup {
        QImage image;
        std::uint64_t stamp = UINT64_MAX;
        QString key;              // the key of the returned entry, empty when none
        bool request = false;     // the desired key should be requested now
    };

    struct Upload {
        QString key;
        QImage raster;
        std::uint64_t sequence = 0;
    };

    static QString makeKey(const QString &path, qint64 pixelSize);
    // The path part of a key, or empty when it has no "#".
    static QString pathOfKey(const QString &key);

    explicit GridThumbnailStore(qint64 byteBudget = DefaultByteBudget);

    // Answers whether the delivery became the key's entry. `now` is in seconds.
    bool install(const QString &key, const QImage &raster, std::uint64_t sequence);
    // Looks up `desired`, falling back over the ladder: the largest cached size below it, else
    // the smallest above. `request` says whether a miss or a stale hit may ask for the key.
    Lookup lookup(const QString &path, int desired, bool requesting, double now);
    bool shouldIssueRequest(const QString &key, double now);

    void noteRotation(const QString &path, qint64 quarterTurns);
    int pendingTurns(const QString &path, std::uint64_t thumbStamp) const;

    // Drops the image's entries (marks them stale while a rotation is pending) and its queued
    // uploads; deliveries numbered at or below `sequenceFloor` that are still on their way are
    // dropped when they arrive.
    void invalidate(const QString &path, std::uint64_t sequenceFloor);
    void invalidateAll(std::uint64_t sequenceFloor);
    // Answers the number of entries removed.
    int evictIfNeeded();

    void queueUpload(Upload upload);
    bool hasUploads() const { return !m_uploads.empty(); }
    int queuedUploads() const { return int(m_uploads.size()); }
    // Installs from the front of the queue within the budget: 4 installs or `fastBudgetSeconds`
    // while interacting, else 12 or `idleBudgetSeconds`. `elapsed` answers seconds since the start.
    int flush(bool interacting, const std::function<double()> &elapsed);

    const Entry *entry(const QString &key) const;
    int count() const { return int(m_entries.size()); }
    qint64 bytes() const { return m_bytes; }
    qint64 byteBudget() const { return m_byteBudget; }
    void setByteBudget(qint64 bytes) { m_byteBudget = bytes; }
    bool isPending(const QString &key) const { return m_pending.contains(key); }

private:
    struct PendingRotation {
        qint64 quarterTurns = 0;
        std::uint64_t stamp = 0;
    };

    void removeEntry(const QString &key);
    void clearPendingRotationIfSatisfied(const QString &key);
    std::uint64_t floorFor(const QString &path) const;

    QHash<QString, Entry> m_entries;
    QHash<QString, double> m_pending;
    QHash<QString, PendingRotation> m_pendingRotations;
    QHash<QString, std::uint64_t> m_floorByPath;
    std::uint64_t m_globalFloor = 0;
    std::deque<Upload> m_uploads;
    std::uint64_t m_useClock = 0;
    std::uint64_t m_rotClock = 0;
    qint64 m_bytes = 0;
    qint64 m_byteBudget;
};

} // namespace fq
