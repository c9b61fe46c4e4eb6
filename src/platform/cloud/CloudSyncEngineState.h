// What a sync engine keeps between launches: the changes waiting to be sent, in the order they
// were added, where the database's and each zone's change feed were last read, and the account
// they belong to. Saved as JSON through the engine's state updates.
#pragma once

#include "platform/cloud/CloudDatabase.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>

#include <functional>
#include <mutex>
#include <optional>

namespace fq {

struct CloudPendingRecordZoneChange {
    enum class Kind { SaveRecord, DeleteRecord };
    Kind kind = Kind::SaveRecord;
    CloudRecordID recordID;

    bool operator==(const CloudPendingRecordZoneChange &) const = default;
};

struct CloudPendingDatabaseChange {
    enum class Kind { SaveZone, DeleteZone };
    Kind kind = Kind::SaveZone;
    CloudRecordZoneID zoneID;

    bool operator==(const CloudPendingDatabaseChange &) const = default;
};

// Safe to use from any thread, the engine's delegate included.
class CloudSyncEngineState
{
public:
    struct Serialization {
        QByteArray json;

        bool operator==(const Serialization &) const = default;
    };

    CloudSyncEngineState() = default;
    CloudSyncEngineState(const CloudSyncEngineState &other);
    CloudSyncEngineState &operator=(const CloudSyncEngineState &other);

    // A change already waiting keeps its place; a save and a deletion of the same record (or
    // zone) replace each other, the newer going last.
    void add(const QList<CloudPendingRecordZoneChange> &changes);
    void remove(const QList<CloudPendingRecordZoneChange> &changes);
    void add(const QList<CloudPendingDatabaseChange> &changes);
    void remove(const QList<CloudPendingDatabaseChange> &changes);
    QList<CloudPendingRecordZoneChange> pendingRecordZoneChanges() const;
    QList<CloudPendingDatabaseChange> pendingDatabaseChanges() const;
    bool hasPendingChanges() const;

    Serialization serialization() const;
    // Nothing when the text is not the JSON of a state.
    static std::optional<CloudSyncEngineState> fromSerialization(const Serialization &serialization);

private:
    friend class CloudSyncEngine;

    std::optional<CloudServerChangeToken> databaseToken() const;
    std::optional<CloudServerChangeToken> zoneToken(const CloudRecordZoneID &zoneID) const;
    void setDatabaseToken(const std::optional<CloudServerChangeToken> &token);
    void setZoneToken(const CloudRecordZoneID &zoneID, const std::optional<CloudServerChangeToken> &token);
    std::optional<QString> account() const;
    // Forgets everything and belongs to the account.
    void reset(const std::optional<QString> &account);
    void setAccount(const std::optional<QString> &account);
    // Called (without the lock) after changes were added.
    void setOnAdd(std::function<void()> onAdd);
    template <class Change> void addTo(QList<Change> &pending, const QList<Change> &changes);
    template <class Change> void removeFrom(QList<Change> &pending, const QList<Change> &changes);

    mutable std::mutex m_lock;
    QList<CloudPendingRecordZoneChange> m_records;
    QList<CloudPendingDatabaseChange> m_zones;
    std::optional<CloudServerChangeToken> m_databaseToken;
    QHash<CloudRecordZoneID, CloudServerChangeToken> m_zoneTokens;
    std::optional<QString> m_account;
    std::function<void()> m_onAdd;
};

} // namespace fq
