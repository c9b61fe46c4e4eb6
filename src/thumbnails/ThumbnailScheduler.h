// Pre-generates the open folder's cached levels ahead of the user, outward from the first visible
// image, and answers every background worker whether now is a good time to work.
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "thumbnails/ThumbnailLevelSource.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class PowerState;

// Any thread for the calls. Walk building, recentering and every pump pass run on the serial
// queue "com.fenquill.thumbnail.scheduler"; job completions arrive on the cache's threads.
// stateLock guards the scheduling state and is held only for short reads and writes; gateLock
// guards the two back-off deadlines and is never held together with stateLock. Every block handed
// to a queue or the cache holds the scheduler weakly.
//
// Jobs go to the cache's prefetch lane: at most 128 walk jobs of the current folder at once,
// refilled when completions bring the count to 48; a pass examines at most 2000 images, so a
// folder whose levels are all valid is traversed in slices. Images of other folders that previews
// ask for wait in a courtesy queue of at most 96, served only when the walk is done and the
// machine is idle.
class ThumbnailScheduler : public std::enable_shared_from_this<ThumbnailScheduler>
{
public:
    using Resolution = MultiResolutionCache::Resolution;

    static constexpr qint64 MaxOutstanding = 128;
    static constexpr qint64 RefillBelow = 48;
    static constexpr qint64 SliceIndices = 2000;
    static constexpr qsizetype CourtesyCapacity = 96;

    struct FolderWalk {
        QString folder;
        qint64 generation = 0;
        Resolution resolution = Resolution::Small;
        QStringList urls;
        QHash<QString, qint64> indexByPath;
        std::vector<bool> handled;
        qint64 remaining = 0;
        qint64 anchor = 0;
        qint64 hi = 0;
        qint64 lo = -1;
        qint64 stride = 0;

        FolderWalk() = default;
        FolderWalk(const QString &folder, const QStringList &urls, Resolution resolution);
        void moveAnchor(qint64 index);
        // The next unhandled index in walk order (four forward for one backward), or -1.
        qint64 next();
    };

    struct Item {
        QString url;
        QList<Resolution> resolutions;
        bool isRaw = false;
    };

    struct Backoff {
        double seconds = 0;
        bool idle = true;
        friend bool operator==(const Backoff &, const Backoff &) = default;
    };

    static ThumbnailScheduler &shared();
    // A scheduler over `source`; `power` (not owned) defaults to PowerState::shared().
    static std::shared_ptr<ThumbnailScheduler> create(
        std::shared_ptr<ThumbnailLevelSource> source, PowerState *power = nullptr);
    ~ThumbnailScheduler();

    // Replaces the level source (the cache installs its adapter at launch).
    void setLevelSource(std::shared_ptr<ThumbnailLevelSource> source);

    // Level tier of the grid's thumbnail size on the main screen.
    static Resolution currentResolution();
    static Resolution resolutionFor(double thumbnailSize, double backingScale);
    // The main screen's backing scale: read from the screen on the main thread and remembered;
    // other threads get the remembered value, 2 until the main thread first read it.
    static void setBackingScale(double scale);
    static double backingScale();

    void startFolder(const QString &folder, const QStringList &urls);
    void recenter(const QString &url);
    void prewarmFolder(const QString &folder, int limit);
    QStringList upcomingPaths() const;
    qint64 pendingCount() const;

    // Background-work arbitration.
    void noteInteraction(double seconds);
    void noteEditorBusy(double seconds);
    bool isBusy() const;
    Backoff backoffInterval() const;
    Backoff editorBackoffInterval() const;
    // The stretch of the courtesy pause: 2.5 in low power, 1.75 under a fair thermal state, else 1.
    double courtesyPauseFactor() const;

    DispatchQueue queue() const { return m_queue; }
    // The queue that lists pre-warmed folders (a global background queue by default).
    void setPrewarmQueueForTesting(const DispatchQueue &queue) { m_prewarmQueue = queue; }
    // Snapshots for tests and status views.
    std::optional<FolderWalk> walk() const;
    qint64 outstanding() const;
    qsizetype deferredCount() const;
    qint64 generation() const;
    qint64 doneThisFolder() const;
    qint64 totalThisFolder() const;

private:
    ThumbnailScheduler(std::shared_ptr<ThumbnailLevelSource> source, PowerState *power);

    std::shared_ptr<ThumbnailLevelSource> source() const;
    PowerState &power() const;
    void scheduleEntry(double delaySeconds = 0);
    void ensurePumping();
    void pumpEntry();
    void walkPass(qint64 generation);
    void walkJobCompleted(const QString &key, qint64 generation);
    void completionCheck(qint64 generation);
    void courtesyPass();
    void enqueuePrewarm(const QStringList &candidates, Resolution resolution);
    static QString itemKey(const QString &path, Resolution resolution);
    static bool isUnsupportedRaw(const QString &path);
    static QStringList prewarmCandidates(const QString &folder, int limit);
    static double nowSeconds();

    DispatchQueue m_queue;
    DispatchQueue m_prewarmQueue;
    mutable std::mutex m_stateLock;
    std::optional<FolderWalk> m_walk;
    qint64 m_outstanding = 0;
    QList<Item> m_deferred;
    QSet<QString> m_deferredKeys;
    QSet<QString> m_inFlightKeys;
    qint64 m_generation = 0;
    bool m_pumping = false;
    QString m_currentFolder;
    qint64 m_doneThisFolder = 0;
    qint64 m_totalThisFolder = 0;
    double m_folderStarted = 0;
    double m_lastProgressLog = 0;
    qint64 m_doneAtLastLog = 0;
    QSet<QString> m_prewarmed;

    mutable std::mutex m_gateLock;
    double m_interactionUntil = 0;
    double m_editorBusyUntil = 0;

    mutable std::mutex m_sourceLock;
    std::shared_ptr<ThumbnailLevelSource> m_source;
    PowerState *m_power = nullptr;
};

} // namespace fq
