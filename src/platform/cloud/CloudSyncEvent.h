// What a sync engine tells its delegate, one event at a time: its state to keep, account changes,
// fetched zones and records, the results of what it sent, and the edges of each fetch and send.
// Only the members of the event's kind are filled.
#pragma once

#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudSyncEngineState.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct CloudFetchedRecordDeletion {
    CloudRecordID recordID;
    QString recordType;
};

struct CloudFailedRecordSave {
    CloudRecord record;
    CloudError error; // ServerRecordChanged carries the stored record
};

struct CloudFailedRecordDeletion {
    CloudRecordID recordID;
    CloudError error;
};

struct CloudFailedZoneChange {
    CloudRecordZoneID zoneID;
    CloudError error;
};

struct CloudSyncEvent {
    enum class Kind {
        StateUpdate,
        AccountChange,
        FetchedDatabaseChanges,
        FetchedRecordZoneChanges,
        SentDatabaseChanges,
        SentRecordZoneChanges,
        WillFetchChanges,
        WillFetchRecordZoneChanges,
        DidFetchRecordZoneChanges,
        DidFetchChanges,
        WillSendChanges,
        DidSendChanges,
        ReachabilityChanged,
    };
    enum class AccountChangeType { SignIn, SignOut, SwitchAccounts };

    Kind kind = Kind::StateUpdate;

    CloudSyncEngineState::Serialization stateSerialization; // StateUpdate

    AccountChangeType accountChangeType = AccountChangeType::SignIn; // AccountChange
    std::optional<QString> previousUser;
    std::optional<QString> currentUser;

    QList<CloudRecordZoneID> zoneModifications; // FetchedDatabaseChanges
    QList<CloudZoneDeletion> zoneDeletions;

    QList<CloudRecord> recordModifications; // FetchedRecordZoneChanges
    QList<CloudFetchedRecordDeletion> recordDeletions;

    QList<CloudRecordZone> savedZones; // SentDatabaseChanges
    QList<CloudFailedZoneChange> failedZoneSaves;
    QList<CloudRecordZoneID> deletedZoneIDs;
    QList<CloudFailedZoneChange> failedZoneDeletes;

    QList<CloudRecord> savedRecords; // SentRecordZoneChanges
    QList<CloudFailedRecordSave> failedRecordSaves;
    QList<CloudRecordID> deletedRecordIDs;
    QList<CloudFailedRecordDeletion> failedRecordDeletes;

    CloudRecordZoneID zoneID; // WillFetchRecordZoneChanges, DidFetchRecordZoneChanges
    // DidFetchRecordZoneChanges; DidSendChanges: the failure that left changes for another try.
    std::optional<CloudError> error;

    bool reachable = true; // ReachabilityChanged: whether the server answers again

    explicit CloudSyncEvent(Kind k = Kind::StateUpdate)
        : kind(k)
    { }
};

} // namespace fq
