// The sync worker; see LibrarySyncCore.h.
#include "sync/LibrarySyncCore.h"

#include "sync/SyncStore.h"

#include <QtCore/QFileInfo>

namespace fq {

LibrarySyncCore::LibrarySyncCore()
    : m_queue(DispatchQueue::serial(QStringLiteral("com.tarnwick.sync.manager"), QoS::Utility))
{ }

std::shared_ptr<LibrarySyncCore> LibrarySyncCore::make()
{
    return std::shared_ptr<LibrarySyncCore>(new LibrarySyncCore);
}

void LibrarySyncCore::estimateStorage(EstimateCompletion completion)
{
    std::weak_ptr<LibrarySyncCore> weak = weak_from_this();
    m_queue.async([weak, completion = std::move(completion)] {
        if (!weak.lock())
            return;
        const SyncStorageEstimate estimate = computeStorageEstimate();
        DispatchQueue::main().async([completion, estimate] { completion(estimate); });
    });
}

SyncStorageEstimate LibrarySyncCore::computeStorageEstimate()
{
    // This build keeps no folder or photo rows and stages no uploads: every count is 0, and the
    // database file is all that takes room.
    SyncStorageEstimate estimate;
    const QFileInfo database(SyncStore::libraryDatabasePath());
    estimate.localStoreBytes = database.isFile() ? database.size() : 0;
    return estimate;
}

} // namespace fq
