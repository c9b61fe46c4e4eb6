// One user's private, shared or public database over a cloud store. It decides who may do what: a
// private zone is its owner's alone, a shared zone its accepting participants' (read-only ones may
// only read), only the owner edits or deletes a share, and a public record is its creator's.
#pragma once

#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/CloudStore.h"

#include <QtCore/QString>

namespace fq::cloudstore {

class Database : public CloudDatabase
{
public:
    // `shareLinkPrefix` followed by a share's token is its link.
    Database(Store &store, QString userRecordName, Scope scope, QString shareLinkPrefix);

    Scope scope() const override { return m_scope; }
    CloudResult<CloudModifyZonesResult> modifyRecordZones(
        const QList<CloudRecordZone> &saving, const QList<CloudRecordZoneID> &deleting) override;
    CloudResult<QList<CloudZoneResult>> fetchRecordZones(const QList<CloudRecordZoneID> &zoneIDs) override;
    CloudResult<QList<CloudRecordZone>> allRecordZones() override;
    CloudResult<QList<CloudRecordResult>> fetchRecords(const QList<CloudRecordID> &recordIDs) override;
    CloudResult<CloudModifyRecordsResult> modifyRecords(const QList<CloudRecord> &saving,
        const QList<CloudRecordID> &deleting, CloudSavePolicy policy, bool atomically) override;
    CloudResult<CloudDatabaseChanges> fetchDatabaseChanges(const std::optional<CloudServerChangeToken> &since, int limit) override;
    CloudResult<CloudZoneChanges> fetchZoneChanges(
        const CloudRecordZoneID &zoneID, const std::optional<CloudServerChangeToken> &since, int limit) override;
    CloudResult<CloudQueryPage> queryRecords(
        const CloudReferenceQuery &query, const std::optional<CloudQueryCursor> &cursor, int limit) override;
    CloudResult<QList<CloudZoneDeletionResult>> purgeRecordZones(const QList<CloudRecordZoneID> &zoneIDs) override;

    // The zone's identifier as this user names it.
    CloudRecordZoneID zoneID(const ZoneKey &zone) const;
    // The stored share of a zone as this user sees it; nothing when the zone has none.
    CloudResult<std::optional<CloudShare>> readShare(Transaction &transaction, const ZoneKey &zone) const;
    CloudResult<CloudShareParticipant> participant(Transaction &transaction, const StoredParticipant &stored) const;

private:
    enum class Access { Read, Write, Own };
    struct Zone {
        ZoneKey key;
        Access access;
    };
    struct Item;

    CloudResult<Zone> resolve(Transaction &transaction, const CloudRecordZoneID &zoneID) const;
    // Deletes (or purges) one of the user's zones, its own failure in `outcome`; a store failure,
    // which ends the request, is the result.
    std::optional<CloudError> removeZone(
        Transaction &transaction, const CloudRecordZoneID &id, bool purge, CloudResult<void> &outcome) const;
    CloudResult<CloudRecordZone> zone(Transaction &transaction, const ZoneKey &zone) const;
    CloudResult<CloudRecord> read(Transaction &transaction, const ZoneKey &zone, const QString &name) const;
    CloudRecord present(const ZoneKey &zone, const QString &name, const StoredRecord &stored) const;
    // A stored author as this user names them.
    std::optional<QString> authorName(const QString &userRecordName) const;

    CloudResult<void> save(Transaction &transaction, const Zone &zone, Item &item, CloudSavePolicy policy);
    CloudResult<void> saveShare(Transaction &transaction, const Zone &zone, Item &item,
        const std::optional<StoredRecord> &existing, CloudSavePolicy policy);
    CloudResult<void> remove(Transaction &transaction, const Zone &zone, const Item &item);
    // Writes the items of `order` from `from` on, zone by zone, until the transaction should
    // commit (never halfway through a zone written atomically), reading back each record saved;
    // answers where the next transaction goes on.
    CloudResult<qsizetype> writePiece(Transaction &transaction, QList<Item> &items, const QList<qsizetype> &order,
        qsizetype from, CloudSavePolicy policy, bool atomically);
    // PermissionFailure for a public record another user created.
    CloudResult<void> checkCreator(Transaction &transaction, const Zone &zone, const QString &name) const;
    // PermissionFailure for a reference to a public record name this user does not hold.
    CloudResult<void> checkReferencesAreMine(Transaction &transaction, const cloudcodec::Fields &fields) const;
    // The owner name that stored references give the zones this user calls their own.
    QString referenceOwner() const { return m_scope == Scope::Public ? publicZone.owner : m_me; }
    CloudResult<void> checkUnchanged(Transaction &transaction, const ZoneKey &zone, const CloudRecord &record,
        const std::optional<StoredRecord> &existing, CloudSavePolicy policy) const;
    CloudResult<cloudcodec::Fields> mergedFields(Transaction &transaction, const Item &item,
        cloudcodec::Fields fields, CloudSavePolicy policy) const;
    CloudResult<QList<StoredParticipant>> storedParticipants(Transaction &transaction,
        const CloudShareContent &content, const std::optional<StoredShare> &existing) const;

    Store &m_store;
    QString m_me;
    Scope m_scope;
    QString m_shareLinkPrefix;
};

} // namespace fq::cloudstore
