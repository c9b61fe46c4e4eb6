// What a sync engine asks of its owner: to hear its events, and to build the records of the
// changes it is about to send.
#pragma once

#include "platform/cloud/CloudSyncEvent.h"

#include <QtCore/QList>

#include <functional>
#include <optional>

namespace fq {

class CloudSyncEngine;

// The records one send request carries.
struct CloudRecordZoneChangeBatch {
    QList<CloudRecord> recordsToSave;
    QList<CloudRecordID> recordIDsToDelete;
    bool atomicByZone = false;

    // The pending changes in order, up to the request limit; a save whose record the provider
    // does not give is left out and stays pending.
    static CloudRecordZoneChangeBatch make(const QList<CloudPendingRecordZoneChange> &pending,
        const std::function<std::optional<CloudRecord>(const CloudRecordID &)> &recordProvider);

    bool isEmpty() const { return recordsToSave.isEmpty() && recordIDsToDelete.isEmpty(); }
};

struct CloudSendChangesContext {
    CloudDatabase::Scope scope = CloudDatabase::Scope::Private;
    // The pending record changes not yet tried in this send, in order.
    QList<CloudPendingRecordZoneChange> pendingChanges;
};

// Called on whichever thread the engine works on, one call at a time per engine; the engine holds
// no lock of its own during a call, so the delegate may change the engine's state.
class CloudSyncEngineDelegate
{
public:
    virtual ~CloudSyncEngineDelegate() = default;

    virtual void handleEvent(const CloudSyncEvent &event, CloudSyncEngine &engine) = 0;
    // Nothing (or an empty batch) when there is nothing more to send now.
    virtual std::optional<CloudRecordZoneChangeBatch> nextRecordZoneChangeBatch(
        const CloudSendChangesContext &context, CloudSyncEngine &engine)
        = 0;
};

} // namespace fq
