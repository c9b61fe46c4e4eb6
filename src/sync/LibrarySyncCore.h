// The library sync's worker: the work that runs off the main thread on the sync manager's serial
// queue "com.tarnwick.sync.manager".
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

namespace fq {

// What the library takes locally and in the cloud library. Byte amounts and counts, all signed
// 64-bit.
struct SyncStorageEstimate {
    qint64 folders = 0; // folder rows in the sync store
    qint64 assets = 0; // photo rows in the sync store
    qint64 uploadedThumbs = 0; // photos whose thumbnails were sent
    qint64 uploadedProxies = 0; // photos whose preview (proxy) was sent
    qint64 uploadedTiers = 0; // thumbnail sizes sent, summed over the photos (at most 4 each)
    qint64 originalsBytes = 0; // the original files, never uploaded
    qint64 estimatedCloudBytes = 0; // in the cloud library now
    qint64 predictedCloudBytes = 0; // once every pending item is sent
    qint64 localStoreBytes = 0; // "library.sqlite"

    bool operator==(const SyncStorageEstimate &) const = default;
};

// Made by the sync manager and shared with callers that outlive no part of it; queued work holds
// the core weakly.
class LibrarySyncCore : public std::enable_shared_from_this<LibrarySyncCore>
{
public:
    using EstimateCompletion = std::function<void(const SyncStorageEstimate &)>;

    static std::shared_ptr<LibrarySyncCore> make();

    // Computes the estimate on the core's queue and calls `completion` on the main queue; nothing
    // is called back when the core is gone before the work runs. Returns at once.
    void estimateStorage(EstimateCompletion completion);
    // The estimate as the local stores give it now (any thread; blocks on file attributes).
    static SyncStorageEstimate computeStorageEstimate();

    // Whether the core takes work: started when sync is switched on, stopped when it is off.
    void start() { m_running = true; }
    void stop() { m_running = false; }
    bool isRunning() const { return m_running; }

    DispatchQueue queue() const { return m_queue; }

private:
    LibrarySyncCore();

    DispatchQueue m_queue;
    std::atomic<bool> m_running { false };
};

} // namespace fq
