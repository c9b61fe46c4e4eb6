// One user's database over a cloud store; see CloudStoreDatabase.h.
#include "platform/cloud/CloudStoreDatabase.h"

#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

namespace fq::cloudstore {

using Permission = CloudShareParticipant::Permission;
using Role = CloudShareParticipant::Role;
using Acceptance = CloudShareParticipant::AcceptanceStatus;

// One save or deletion of a modifyRecords request, carrying its outcome through staging, writing
// and the final results. After its piece is written, an item is either done or has an error.
struct Database::Item {
    // Points into the caller's list, so it is good only as long as the modifyRecords call.
    const CloudRecord *record = nullptr; // a save; a deletion has none
    CloudRecordID recordID;
    QHash<QString, StagedAsset> staged; // by the file location the record names
    std::optional<CloudError> error;
    // Set once the change is applied, and taken back when its zone is rolled back or its
    // transaction fails.
    bool done = false;
    std::optional<CloudError> fileError; // its files could not be read or sent, before any transaction
    std::optional<CloudRecord> saved; // as read back after its save
};

namespace {

// A failure of the store itself fails the whole request.
bool isStoreFailure(const CloudError &error)
{
    // Errors outside this set, such as a missing zone or a refused permission, are reported
    // against the one zone or record while the rest of the request goes on.
    return error.code == CloudErrorCode::InternalError || error.isNetworkFailure()
        || error.code == CloudErrorCode::NotAuthenticated;
}

// The keys a save sends: the changed ones, and with AllKeys every key the record holds.
std::set<QString> keysToSend(const CloudRecord &record, CloudSavePolicy policy)
{
    // A changed key may have no value any more; mergedFields takes that as the removal of the key.
    // Keys the store holds but the client's record neither holds nor changed are not in the set,
    // even with AllKeys, and so stay as stored.
    std::set<QString> keys = record.changedKeys();
    if (policy == CloudSavePolicy::AllKeys) {
        for (const auto &[key, value] : record.fields())
            keys.insert(key);
    }
    return keys;
}

QString newShareToken()
{
    // Four 32-bit words from the system's generator make 128 random bits, written as 32
    // hexadecimal digits. The digits need no escaping in a link and hold no slash, which
    // CloudStoreContainer::shareToken would refuse.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// References name their zone's owner as the store names users, not as "the current user".
CloudValue translatedReference(const CloudValue &value, const QString &from, const QString &to)
{
    // The value must be a reference, as toReference is dereferenced unchecked. An owner other than
    // `from` is left as it is, so references into other people's zones pass through unchanged in
    // both directions.
    CloudReference reference = *value.toReference();
    if (reference.recordID.zoneID.ownerName == from)
        reference.recordID.zoneID.ownerName = to;
    return CloudValue::reference(reference);
}

// A record's place in a query's order: its sort key's value (absent first, then numbers and dates,
// then texts) and its name.
struct QueryPosition {
    int kind = 0; // 0 absent, 1 a number or a date, 2 a text
    double number = 0;
    QString text;
    QString name;

    static QueryPosition of(const QString &name, const cloudcodec::Fields &fields, const QString &sortKey)
    {
        // The name is filled in even when the sort key is absent, because it settles ties and
        // fromCursor requires it.
        QueryPosition position { 0, 0, QString(), name };
        const auto found = fields.find(sortKey);
        if (found == fields.end())
            return position;
        const CloudValue &value = found->second;
        // Dates become milliseconds since the epoch and share kind 1 with numbers, so the two
        // compare as plain numbers. A value that is neither a number, a date nor a text keeps kind
        // 0 and sorts with the absent ones.
        if (value.isNumber()) {
            position.kind = 1;
            position.number = *value.toDouble();
        } else if (const auto date = value.toDate()) {
            position.kind = 1;
            position.number = double(date->toMSecsSinceEpoch());
        } else if (const auto text = value.toString()) {
            position.kind = 2;
            position.text = *text;
        }
        return position;
    }

    // An example of the order: absent, 3, 10, "a", "b". Two records with equal values are ordered
    // by name, so different records never tie; without that, paging could skip or repeat records
    // with the same value.
    bool operator<(const QueryPosition &other) const
    {
        if (kind != other.kind)
            return kind < other.kind;
        if (kind == 1 && number != other.number)
            return number < other.number;
        if (kind == 2 && text != other.text)
            return text < other.text;
        return name < other.name;
    }

    // The cursor holds the whole position of the last record handed out, not an offset, so records
    // added or removed between two pages do not shift the next one. The number 5 on record "a"
    // gives {"k":1,"n":"a","t":"","v":5}.
    QByteArray cursor() const
    {
        return QJsonDocument(QJsonObject { { QStringLiteral("k"), kind }, { QStringLiteral("v"), number },
                                 { QStringLiteral("t"), text }, { QStringLiteral("n"), name } })
            .toJson(QJsonDocument::Compact);
    }
    // Data that is not a JSON object parses to an empty one and fails the check for a name. Other
    // missing members read as 0 or an empty text.
    static std::optional<QueryPosition> fromCursor(const QByteArray &data)
    {
        const QJsonObject object = QJsonDocument::fromJson(data).object();
        if (!object.value(QStringLiteral("n")).isString())
            return std::nullopt;
        return QueryPosition { object.value(QStringLiteral("k")).toInt(), object.value(QStringLiteral("v")).toDouble(),
            object.value(QStringLiteral("t")).toString(), object.value(QStringLiteral("n")).toString() };
    }
};

// Like the service's, the public database is read by queries, not followed through a feed.
Unexpected<CloudError> noChangeFeed()
{
    return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("the public database has no change feed"));
}

} // namespace

// The store is kept by reference and must outlive the database. The link prefix has to end in its
// slash, as readShare puts the token straight after it.
Database::Database(Store &store, QString userRecordName, Scope scope, QString shareLinkPrefix)
    : m_store(store)
    , m_me(std::move(userRecordName))
    , m_scope(scope)
    , m_shareLinkPrefix(std::move(shareLinkPrefix))
{ }

// The reverse of what resolve does with names. For user u1 the key {u1, Notes} is shown as owned
// by the current user, and {u2, Notes} as owned by u2. The public zone is tested first because its
// owner "_" must not reach a client as a user name.
CloudRecordZoneID Database::zoneID(const ZoneKey &zone) const
{
    if (zone == publicZone)
        return CloudRecordZoneID::defaultZone();
    return { zone.name, zone.owner == m_me ? CloudRecordZoneID::currentUserDefaultName : zone.owner };
}

// Turns a zone as the client names it into the store's key and the user's access to it; save,
// remove and removeZone base their permission checks on that access. A zone the user may not see
// is answered just like one that does not exist.
CloudResult<Database::Zone> Database::resolve(Transaction &transaction, const CloudRecordZoneID &zoneID) const
{
    const auto notFound = [&] {
        return cloudFailure(CloudErrorCode::ZoneNotFound, QStringLiteral("no zone ") + zoneID.zoneName);
    };
    // The user may be named by the placeholder or by their own record name; both mean the same
    // zones.
    const bool namesMe = zoneID.ownerName == CloudRecordZoneID::currentUserDefaultName || zoneID.ownerName == m_me;
    if (m_scope == Scope::Public) {
        if (zoneID.zoneName != CloudRecordZoneID::defaultZoneName)
            return notFound();
        // The owner named is not looked at here. Access is Write and not Own, so the zone can be
        // neither deleted nor shared, and checkCreator narrows writing down to the user's own
        // records.
        return Zone { publicZone, Access::Write };
    }
    if (m_scope == Scope::Private) {
        // Another user's private zone is not there for this user, not even as a refusal.
        if (!namesMe)
            return notFound();
        const ZoneKey key { m_me, zoneID.zoneName };
        const auto exists = transaction.zoneExists(key);
        if (!exists)
            return makeUnexpected(exists.error());
        if (!*exists) {
            // Asked only once the zone is known to be missing. It lets a client tell data the user
            // removed on purpose from a zone that was never made or was simply deleted.
            const auto purged = transaction.zoneWasPurged(key);
            if (!purged)
                return makeUnexpected(purged.error());
            if (*purged)
                return cloudFailure(CloudErrorCode::UserDeletedZone, QStringLiteral("the user deleted zone ") + zoneID.zoneName);
            return notFound();
        }
        return Zone { key, Access::Own };
    }
    // The user's own zones belong to the private database and are not found through the shared
    // one, even when they are shared.
    if (namesMe)
        return notFound();
    const ZoneKey key { zoneID.ownerName, zoneID.zoneName };
    // Access to another user's zone comes from its share alone, so a zone without one is not
    // found.
    const auto share = transaction.share(key);
    if (!share)
        return makeUnexpected(share.error());
    if (!*share)
        return notFound();
    for (const StoredParticipant &participant : (*share)->participants) {
        // An invited person who has not accepted is passed over and ends at the not-found answer
        // below, as does an accepted one whose permission is neither ReadWrite nor ReadOnly.
        if (participant.userRecordName != m_me || participant.acceptance != Acceptance::Accepted)
            continue;
        if (participant.permission == Permission::ReadWrite)
            return Zone { key, Access::Write };
        if (participant.permission == Permission::ReadOnly)
            return Zone { key, Access::Read };
    }
    return notFound();
}

CloudResult<CloudShareParticipant> Database::participant(
    Transaction &transaction, const StoredParticipant &stored) const
{
    const auto identity = transaction.user(stored.userRecordName);
    if (!identity)
        return makeUnexpected(identity.error());
    CloudShareParticipant participant;
    // Assigns only the identity part of the participant. A user the store does not know is still
    // shown, by record name alone, so that one missing user does not make the share unreadable.
    static_cast<CloudUserIdentity &>(participant)
        = identity->value_or(CloudUserIdentity { stored.userRecordName, std::nullopt, std::nullopt, std::nullopt });
    participant.role = stored.role;
    participant.permission = stored.permission;
    participant.acceptanceStatus = stored.acceptance;
    return participant;
}

std::optional<QString> Database::authorName(const QString &userRecordName) const
{
    // An empty name means the store recorded no author, which the client sees as absent rather
    // than as a user with an empty name.
    if (userRecordName.isEmpty())
        return std::nullopt;
    return userRecordName == m_me ? CloudRecordZoneID::currentUserDefaultName : userRecordName;
}

// Builds the record a client sees from the stored one: the zone, reference owners and authors are
// put in terms of the current user. mergedFields does the opposite for references on the way in.
// read and readShare turn away a damaged record before they call this.
CloudRecord Database::present(const ZoneKey &zone, const QString &name, const StoredRecord &stored) const
{
    CloudRecord record(stored.type, CloudRecordID { name, zoneID(zone) });
    for (const auto &[key, value] : stored.fields) {
        record.setValue(key, value.type() == CloudValue::Type::Reference
                ? translatedReference(value, referenceOwner(), CloudRecordZoneID::currentUserDefaultName)
                : value);
    }
    record.setRecordChangeTag(stored.changeTag);
    record.setAuthors(authorName(stored.createdBy), authorName(stored.modifiedBy));
    // Has to come after the values are set. What was just read is not a change, and keys left
    // marked would be sent back by the client's next save.
    record.clearChangedKeys();
    return record;
}

// Joins two stored parts: the share, with its token, participants and public permission, and the
// record under the zone-wide name, with its fields and change tag. A zone without a share gives an
// empty result, not an error. Access is not checked here; callers resolve the zone or find it by
// the share's token first.
CloudResult<std::optional<CloudShare>> Database::readShare(Transaction &transaction, const ZoneKey &zone) const
{
    const auto stored = transaction.share(zone);
    if (!stored)
        return makeUnexpected(stored.error());
    if (!*stored)
        return std::optional<CloudShare>();
    const auto record = transaction.record(zone, CloudShare::zoneWideShareRecordName);
    if (!record)
        return makeUnexpected(record.error());
    if (*record && (*record)->damaged)
        return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("a damaged record: ") + CloudShare::zoneWideShareRecordName);
    // The link is put together on each read and only the token is stored.
    CloudShareContent content { (*stored)->publicPermission, QUrl(m_shareLinkPrefix + (*stored)->token), {} };
    for (const StoredParticipant &person : (*stored)->participants) {
        auto presented = participant(transaction, person);
        if (!presented)
            return makeUnexpected(presented.error());
        content.participants.append(std::move(*presented));
    }
    // A share whose record is missing is still shown, on a bare record of the share type that has
    // no stored fields or tag.
    CloudRecord share = *record ? present(zone, CloudShare::zoneWideShareRecordName, **record)
                                : CloudRecord(CloudShare::recordTypeName, { CloudShare::zoneWideShareRecordName, zoneID(zone) });
    share.setShareContent(std::move(content));
    return CloudShare::fromRecord(share);
}

CloudResult<CloudRecord> Database::read(Transaction &transaction, const ZoneKey &zone, const QString &name) const
{
    // The share's record has to come from readShare, since the stored record alone lacks the
    // participants and the link. If the zone has no share, the name is looked up like any other.
    if (name == CloudShare::zoneWideShareRecordName) {
        auto share = readShare(transaction, zone);
        if (!share)
            return makeUnexpected(share.error());
        if (*share)
            return CloudRecord(**share);
    }
    const auto stored = transaction.record(zone, name);
    if (!stored)
        return makeUnexpected(stored.error());
    if (!*stored)
        return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("no record ") + name);
    if ((*stored)->damaged)
        return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("a damaged record: ") + name);
    return present(zone, name, **stored);
}

// The share appears as a reference only; a client fetches the share record itself through
// fetchRecords. The zone is not checked for existence, so callers pass a key that was resolved,
// listed or just created.
CloudResult<CloudRecordZone> Database::zone(Transaction &transaction, const ZoneKey &zone) const
{
    const auto share = transaction.share(zone);
    if (!share)
        return makeUnexpected(share.error());
    CloudRecordZone result { zoneID(zone), std::nullopt };
    if (*share)
        result.share = CloudReference { CloudRecordID { CloudShare::zoneWideShareRecordName, result.zoneID } };
    return result;
}

// Zones

CloudResult<CloudModifyZonesResult> Database::modifyRecordZones(
    const QList<CloudRecordZone> &saving, const QList<CloudRecordZoneID> &deleting)
{
    return m_store.transact<CloudModifyZonesResult>(Store::Mode::Write, [&](Transaction &transaction) -> CloudResult<CloudModifyZonesResult> {
        CloudModifyZonesResult result;
        for (const CloudRecordZone &saved : saving) {
            const CloudRecordZoneID &id = saved.zoneID;
            const bool namesMe = id.ownerName == CloudRecordZoneID::currentUserDefaultName || id.ownerName == m_me;
            // The refusal is the starting value and stands unless a branch below replaces it. It
            // covers the shared database, another owner's zone in the private database, and a
            // public zone other than the default one.
            CloudResult<CloudRecordZone> outcome = cloudFailure(CloudErrorCode::PermissionFailure,
                QStringLiteral("zones are made only in their owner's private database"));
            if (id.zoneName.isEmpty()) {
                outcome = cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a zone without a name"));
            } else if (m_scope == Scope::Public && id.zoneName == CloudRecordZoneID::defaultZoneName) {
                // The public zone is always there, so saving it changes nothing and answers it as
                // it is.
                outcome = zone(transaction, publicZone);
                if (!outcome)
                    return makeUnexpected(outcome.error());
            } else if (m_scope == Scope::Private && namesMe) {
                const ZoneKey key { m_me, id.zoneName };
                // A failure here ends the transaction, so zones created earlier in the same
                // request are undone with it instead of being reported one by one.
                if (auto created = transaction.createZone(key); !created)
                    return makeUnexpected(std::move(created).error());
                outcome = zone(transaction, key);
                if (!outcome)
                    return makeUnexpected(outcome.error());
            }
            result.saveResults.append({ id, std::move(outcome) });
        }
        // Deletions follow the saves, so a private zone named in both lists ends up deleted.
        for (const CloudRecordZoneID &id : deleting) {
            // A default-made outcome means success; removeZone writes to it only to refuse this
            // zone.
            CloudResult<void> outcome;
            if (auto failed = removeZone(transaction, id, false, outcome))
                return makeUnexpected(std::move(*failed));
            result.deleteResults.append({ id, std::move(outcome) });
        }
        return result;
    });
}

// Failure leaves by two ways. The returned error is a failure of the store and must end the
// caller's transaction; a refusal that concerns this zone alone goes into `outcome`, and nothing
// is returned. A successful removal leaves both untouched.
std::optional<CloudError> Database::removeZone(
    Transaction &transaction, const CloudRecordZoneID &id, bool purge, CloudResult<void> &outcome) const
{
    const auto found = resolve(transaction, id);
    if (!found && isStoreFailure(found.error()))
        return found.error();
    if (!found) {
        outcome = makeUnexpected(found.error());
    } else if (found->access != Access::Own) {
        // resolve gives Own in the private database only, so the shared and public databases end
        // here for any zone they can see.
        outcome = cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("only the owner deletes a zone"));
    } else if (auto removed = purge ? transaction.purgeZone(found->key) : transaction.deleteZone(found->key); !removed) {
        return removed.error();
    }
    return std::nullopt;
}

CloudResult<QList<CloudZoneDeletionResult>> Database::purgeRecordZones(const QList<CloudRecordZoneID> &zoneIDs)
{
    return m_store.transact<QList<CloudZoneDeletionResult>>(Store::Mode::Write,
        [&](Transaction &transaction) -> CloudResult<QList<CloudZoneDeletionResult>> {
            QList<CloudZoneDeletionResult> results;
            for (const CloudRecordZoneID &id : zoneIDs) {
                CloudResult<void> outcome;
                // The same path as deletion but recorded as a purge, after which resolve answers
                // UserDeletedZone for the name instead of ZoneNotFound.
                if (auto failed = removeZone(transaction, id, true, outcome))
                    return makeUnexpected(std::move(*failed));
                results.append({ id, std::move(outcome) });
            }
            return results;
        });
}

CloudResult<QList<CloudZoneResult>> Database::fetchRecordZones(const QList<CloudRecordZoneID> &zoneIDs)
{
    return m_store.transact<QList<CloudZoneResult>>(Store::Mode::Read, [&](Transaction &transaction) -> CloudResult<QList<CloudZoneResult>> {
        QList<CloudZoneResult> results;
        for (const CloudRecordZoneID &id : zoneIDs) {
            const auto found = resolve(transaction, id);
            if (!found && isStoreFailure(found.error()))
                return makeUnexpected(found.error());
            // A zone that could not be resolved keeps its own error as its result, so the others
            // are still answered.
            CloudResult<CloudRecordZone> outcome = found ? zone(transaction, found->key)
                                                         : CloudResult<CloudRecordZone>(makeUnexpected(found.error()));
            if (!outcome && isStoreFailure(outcome.error()))
                return makeUnexpected(outcome.error());
            results.append({ id, std::move(outcome) });
        }
        return results;
    });
}

CloudResult<QList<CloudRecordZone>> Database::allRecordZones()
{
    return m_store.transact<QList<CloudRecordZone>>(Store::Mode::Read, [&](Transaction &transaction) -> CloudResult<QList<CloudRecordZone>> {
        // Each scope lists its zones in its own way, and the keys then take one common path. There
        // are no results per zone here: the first failure fails the whole list.
        QList<ZoneKey> keys;
        if (m_scope == Scope::Public) {
            keys.append(publicZone);
        } else if (m_scope == Scope::Private) {
            const auto names = transaction.zoneNames(m_me);
            if (!names)
                return makeUnexpected(names.error());
            for (const QString &name : *names)
                keys.append({ m_me, name });
        } else {
            auto shared = transaction.zonesSharedWith(m_me);
            if (!shared)
                return makeUnexpected(shared.error());
            keys = std::move(*shared);
        }
        QList<CloudRecordZone> zones;
        for (const ZoneKey &key : keys) {
            auto found = zone(transaction, key);
            if (!found)
                return makeUnexpected(found.error());
            zones.append(std::move(*found));
        }
        return zones;
    });
}

// Records

CloudResult<QList<CloudRecordResult>> Database::fetchRecords(const QList<CloudRecordID> &recordIDs)
{
    return m_store.transact<QList<CloudRecordResult>>(Store::Mode::Read, [&](Transaction &transaction) -> CloudResult<QList<CloudRecordResult>> {
        QList<CloudRecordResult> results;
        results.reserve(recordIDs.size());
        // Many records usually share a few zones, so each zone is resolved once and the answer, a
        // refusal included, is kept for the rest. It cannot go stale, as everything happens in one
        // transaction.
        QHash<CloudRecordZoneID, CloudResult<Zone>> zones;
        for (const CloudRecordID &id : recordIDs) {
            if (!zones.contains(id.zoneID))
                zones.insert(id.zoneID, resolve(transaction, id.zoneID));
            // The reference is taken after the insertion and dropped before the next round,
            // because a later insertion could move the entries.
            const CloudResult<Zone> &found = zones[id.zoneID];
            CloudResult<CloudRecord> outcome = found ? read(transaction, found->key, id.recordName)
                                                     : CloudResult<CloudRecord>(makeUnexpected(found.error()));
            if (!outcome && isStoreFailure(outcome.error()))
                return makeUnexpected(outcome.error());
            results.append({ id, std::move(outcome) });
        }
        return results;
    });
}

// The guard against overwriting someone else's change, applied under one policy only. A record
// read with tag "a" passes while the store still has "a" and is refused once it has "b". A record
// without a tag counts as new, so it is refused when the name is already taken.
CloudResult<void> Database::checkUnchanged(Transaction &transaction, const ZoneKey &zone,
    const CloudRecord &record, const std::optional<StoredRecord> &existing, CloudSavePolicy policy) const
{
    if (policy != CloudSavePolicy::IfServerRecordUnchanged)
        return {};
    const QString &name = record.recordID().recordName;
    if (!existing) {
        // A tag shows that the client once read the record, so its absence now means it was
        // deleted in between. Without a tag it is a first save.
        if (record.recordChangeTag())
            return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("the record was deleted: ") + name);
        return {};
    }
    // Bytes no one can read hold no change worth keeping: the save takes their place.
    if (record.recordChangeTag() == existing->changeTag || existing->damaged)
        return {};
    // The store's present version travels with the error, so the client can merge its changes into
    // it and save again without another fetch.
    auto server = read(transaction, zone, name);
    if (!server)
        return makeUnexpected(server.error());
    return makeUnexpected(CloudError { CloudErrorCode::ServerRecordChanged,
        QStringLiteral("the record changed since it was read: ") + name,
        std::make_shared<const CloudRecord>(std::move(*server)) });
}

// Works out what to store by laying the sent keys over `fields`, the record as stored. With a
// title "A" and a size 3 stored and only the title changed to "B", the result is "B" and 3.
// Callers pass no fields for a new record.
CloudResult<cloudcodec::Fields> Database::mergedFields(
    Transaction &transaction, const Item &item, cloudcodec::Fields fields, CloudSavePolicy policy) const
{
    const CloudRecord &record = *item.record;
    for (const QString &key : keysToSend(record, policy)) {
        const CloudValue *value = record.value(key);
        // A sent key without a value is one the client removed.
        if (!value) {
            fields.erase(key);
            continue;
        }
        if (value->type() == CloudValue::Type::Asset) {
            // modifyRecords staged each asset among the same keysToSend and policy, and an item
            // whose staging failed never gets here, so the look-up by file location finds its
            // entry. Choosing the keys differently in the two places would break this.
            const StagedAsset &staged = item.staged.value(*value->toAsset()->fileURL);
            if (auto placed = transaction.place(staged); !placed)
                return makeUnexpected(std::move(placed).error());
            // The field takes the store's path for the content, not the client's file location,
            // which may not outlast the request.
            fields.insert_or_assign(key, CloudValue::asset(CloudAsset { m_store.assetPath(staged.hash) }));
        } else if (value->type() == CloudValue::Type::Reference) {
            // The opposite of the translation in present: the placeholder means a different person
            // to each reader, so it must not be stored.
            fields.insert_or_assign(key, translatedReference(*value, CloudRecordZoneID::currentUserDefaultName, referenceOwner()));
        } else {
            fields.insert_or_assign(key, *value);
        }
    }
    return fields;
}

// Runs its checks before anything is written: access, a usable name and type, then creator, type
// and change tag. The caller holds a savepoint and decides whether a refusal also undoes the rest
// of the zone.
CloudResult<void> Database::save(Transaction &transaction, const Zone &zone, Item &item, CloudSavePolicy policy)
{
    const CloudRecord &record = *item.record;
    const QString &name = record.recordID().recordName;
    if (zone.access == Access::Read)
        return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("read-only access to ") + zone.key.name);
    if (name.isEmpty() || record.recordType().isEmpty())
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a record without a name or type"));
    // In a writing transaction this read also holds the record as it is until the commit, so the
    // checks below are still true when putRecord runs.
    const auto existing = transaction.record(zone.key, name);
    if (!existing)
        return makeUnexpected(existing.error());
    // One sign of a share is enough to go this way. A record with the share's type or name that is
    // not a proper share is then refused by saveShare and not stored as an ordinary record.
    if (record.isShare() || record.recordType() == CloudShare::recordTypeName || name == CloudShare::zoneWideShareRecordName)
        return saveShare(transaction, zone, item, *existing, policy);
    if (auto mine = checkCreator(transaction, zone, name); !mine)
        return mine;
    if (*existing && (*existing)->type != record.recordType())
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a record keeps its type: ") + name);
    if (auto unchanged = checkUnchanged(transaction, zone.key, record, *existing, policy); !unchanged)
        return unchanged;
    auto fields = mergedFields(transaction, item, *existing ? (*existing)->fields : cloudcodec::Fields(), policy);
    if (!fields)
        return makeUnexpected(fields.error());
    if (zone.key == publicZone) {
        // The merged fields are checked and not just the sent ones, since all of them are written
        // and indexed again.
        if (auto own = checkReferencesAreMine(transaction, *fields); !own)
            return own;
    }
    const auto tag = transaction.putRecord(zone.key, name, record.recordType(), *fields);
    if (!tag)
        return makeUnexpected(tag.error());
    return {};
}

// Turns the client's list into the one to store. The client chooses who is on it and with what
// permission, but not a person's role or acceptance. If Bob accepted with ReadOnly and is sent
// with ReadWrite, he stays accepted and gets ReadWrite. Someone left out of the list is off the
// share.
CloudResult<QList<StoredParticipant>> Database::storedParticipants(Transaction &transaction,
    const CloudShareContent &content, const std::optional<StoredShare> &existing) const
{
    // The store keeps the owner; the owner decides who else is on the share and with what right.
    QList<StoredParticipant> result { { m_me, Role::Owner, Permission::ReadWrite, Acceptance::Accepted } };
    // Starting with the owner means that an entry leading back to them under another role is
    // refused as a repeat.
    QSet<QString> seen { m_me };
    for (const CloudShareParticipant &person : content.participants) {
        // The owner's entry was made above from the current user, so whatever the client sent for
        // that role is ignored.
        if (person.role == Role::Owner)
            continue;
        const auto found = transaction.findUser(person);
        if (!found)
            return makeUnexpected(found.error());
        if (!*found)
            return cloudFailure(CloudErrorCode::UnknownItem, QStringLiteral("nobody is known by that identity"));
        // Compared by the user found, not by what the client wrote: one entry with an e-mail
        // address and another with a phone number may lead to the same person.
        if (seen.contains(**found))
            return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a person is on the share twice"));
        seen.insert(**found);
        // A newcomer starts as Pending whatever status the client sent, and a permission left open
        // becomes the lesser right, ReadOnly.
        StoredParticipant stored { **found, Role::PrivateUser,
            person.permission == Permission::Unknown ? Permission::ReadOnly : person.permission, Acceptance::Pending };
        if (existing) {
            // Someone already on the share keeps their standing, so an edit by the owner does not
            // make them accept again, and a person who joined through the link keeps the role they
            // joined with.
            for (const StoredParticipant &before : existing->participants) {
                if (before.userRecordName == stored.userRecordName) {
                    stored.role = before.role;
                    stored.acceptance = before.acceptance;
                }
            }
        }
        result.append(stored);
    }
    return result;
}

// Writes both parts that readShare puts together, in one transaction. The refusals come before
// putShare, so a rejected edit leaves the stored participants as they were.
CloudResult<void> Database::saveShare(Transaction &transaction, const Zone &zone, Item &item,
    const std::optional<StoredRecord> &existing, CloudSavePolicy policy)
{
    const CloudRecord &record = *item.record;
    if (m_scope != Scope::Private || zone.access != Access::Own)
        return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("only the owner edits a share"));
    // The type, the name and the share content must all agree, because the share is found again by
    // its one fixed name.
    if (!record.isShare() || record.recordType() != CloudShare::recordTypeName
        || record.recordID().recordName != CloudShare::zoneWideShareRecordName)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("only zone-wide shares are kept"));
    if (auto unchanged = checkUnchanged(transaction, zone.key, record, existing, policy); !unchanged)
        return unchanged;
    const auto before = transaction.share(zone.key);
    if (!before)
        return makeUnexpected(before.error());
    auto participants = storedParticipants(transaction, *record.shareContent(), *before);
    if (!participants)
        return makeUnexpected(participants.error());
    // An existing share keeps its token, so links already handed out go on working. A new one is
    // drawn for a first share, or for one made after the earlier share was removed.
    const StoredShare share { *before ? (*before)->token : newShareToken(), record.shareContent()->publicPermission,
        std::move(*participants) };
    auto fields = mergedFields(transaction, item, existing ? existing->fields : cloudcodec::Fields(), policy);
    if (!fields)
        return makeUnexpected(fields.error());
    if (auto stored = transaction.putShare(zone.key, share); !stored)
        return stored;
    // Written even when no field changed, for the new change tag: another device editing the share
    // from an older copy is then caught by checkUnchanged, although only the participants differ.
    const auto tag = transaction.putRecord(zone.key, CloudShare::zoneWideShareRecordName, CloudShare::recordTypeName, *fields);
    if (!tag)
        return makeUnexpected(tag.error());
    return {};
}

// Deletes by name and takes no save policy, so no change tag is compared: whatever version is
// stored goes.
CloudResult<void> Database::remove(Transaction &transaction, const Zone &zone, const Item &item)
{
    const QString &name = item.recordID.recordName;
    // A participant, whatever their right, deleting the share leaves it.
    if (name == CloudShare::zoneWideShareRecordName && m_scope == Scope::Shared && zone.access != Access::Own)
        return transaction.leaveShare(zone.key, m_me);
    // Has to stay below the leaving case, or a participant with read access could not leave the
    // share.
    if (zone.access == Access::Read)
        return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("read-only access to ") + zone.key.name);
    if (name == CloudShare::zoneWideShareRecordName) {
        // Participants have left the method above, so what this still refuses is a deletion in the
        // public database.
        if (m_scope != Scope::Private || zone.access != Access::Own)
            return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("only the owner deletes a share"));
        // Takes away the token and the participants; the record under the same name goes at the
        // end of the method, so neither part outlives the other.
        if (auto removed = transaction.removeShare(zone.key); !removed)
            return removed;
    }
    if (auto mine = checkCreator(transaction, zone, name); !mine)
        return mine;
    return transaction.removeRecord(zone.key, name);
}

// Passes outside the public zone, where access was settled by resolve. In it, a name belongs to
// its first creator even after the record is gone, while a name never used is free and the save
// that follows claims it.
CloudResult<void> Database::checkCreator(Transaction &transaction, const Zone &zone, const QString &name) const
{
    if (zone.key != publicZone)
        return {};
    const auto creator = transaction.publicRecordCreator(name);
    if (!creator)
        return makeUnexpected(creator.error());
    if (*creator && **creator != m_me)
        return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("another user's public record: ") + name);
    return {};
}

CloudResult<void> Database::checkReferencesAreMine(Transaction &transaction, const cloudcodec::Fields &fields) const
{
    // Otherwise anyone could add records to another user's gallery, or have them deleted with it.
    for (const PublicReference &reference : publicReferences(fields)) {
        const auto creator = transaction.publicRecordCreator(reference.target);
        if (!creator)
            return makeUnexpected(creator.error());
        // Stricter than checkCreator: a target nobody has created is refused too, because an empty
        // creator does not equal the user. A record must therefore be saved before another one can
        // refer to it.
        if (*creator != m_me)
            return cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("a reference to a record of another user: ") + reference.target);
    }
    return {};
}

// Works in stages: check the request, stage and send the files outside any transaction, write the
// records in one or more transactions, then collect the results. An error is returned for a
// malformed request or when the first transaction fails; once a piece is committed, failures are
// reported per record.
CloudResult<CloudModifyRecordsResult> Database::modifyRecords(
    const QList<CloudRecord> &saving, const QList<CloudRecordID> &deleting, CloudSavePolicy policy, bool atomically)
{
    // Saves and deletions count together, and a request over the limit is refused before any file
    // is touched.
    if (saving.size() + deleting.size() > maximumItemsPerRequest) {
        return cloudFailure(CloudErrorCode::LimitExceeded,
            QStringLiteral("more than %1 records in one request").arg(maximumItemsPerRequest));
    }
    QList<Item> items;
    QSet<CloudRecordID> named;
    // Saves come before deletions here, and within a zone they are applied in that order.
    for (const CloudRecord &record : saving)
        items.append({ &record, record.recordID(), {}, std::nullopt, false });
    for (const CloudRecordID &id : deleting)
        items.append({ nullptr, id, {}, std::nullopt, false });
    // The same record in both lists counts as a repeat too, so an item's outcome never depends on
    // another item for the same record.
    for (const Item &item : items) {
        if (named.contains(item.recordID))
            return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a record named twice: ") + item.recordID.recordName);
        named.insert(item.recordID);
    }

    // Files are copied in before the write lock is taken.
    for (Item &item : items) {
        if (!item.record)
            continue;
        // Must pick the same keys as mergedFields, which expects to find each sent asset staged.
        for (const QString &key : keysToSend(*item.record, policy)) {
            const CloudValue *value = item.record->value(key);
            if (!value || value->type() != CloudValue::Type::Asset)
                continue;
            const auto fileURL = value->toAsset()->fileURL;
            // A bad file spoils its own item and not the request. Copies staged for the item
            // before that stay in its map, so the clean-up below finds them.
            if (!fileURL) {
                item.error = CloudError { CloudErrorCode::InvalidArguments, QStringLiteral("an asset without a file: ") + key, nullptr };
                break;
            }
            // Two keys may name one file; it is copied and hashed once.
            if (item.staged.contains(*fileURL))
                continue;
            auto staged = m_store.stage(*fileURL);
            if (!staged) {
                item.error = staged.error();
                break;
            }
            item.staged.insert(*fileURL, *staged);
        }
    }

    // The files go to the store before any record lock is taken, so that the transactions that
    // name them hold their locks briefly.
    QList<StagedAsset> sending;
    // Keyed by content, so equal files in different records are sent once. Items that already
    // failed send nothing, as they will not be written.
    QSet<QString> sent;
    for (const Item &item : items) {
        for (const StagedAsset &staged : item.staged) {
            if (!item.error && !sent.contains(staged.hash)) {
                sent.insert(staged.hash);
                sending.append(staged);
            }
        }
    }
    // The base Store does nothing here and answers an empty map; a store that keeps its files
    // elsewhere overrides it.
    const QHash<QString, CloudError> unsent = m_store.sendAhead(sending);
    for (Item &item : items) {
        // One file that could not be sent fails each item that names its content.
        for (const StagedAsset &staged : item.staged) {
            if (!item.error && unsent.contains(staged.hash))
                item.error = unsent.value(staged.hash);
        }
        // Kept apart from `error`, which is reset each time a piece is tried, so that a file
        // failure is not lost when a transaction is repeated.
        item.fileError = item.error;
    }
    // Runs however the method ends from here on, and after the last transaction, since the staged
    // copies are needed until then.
    const auto letGo = qScopeGuard([&] {
        for (const Item &item : items) {
            for (const StagedAsset &staged : item.staged)
                m_store.discard(staged);
        }
        m_store.letGo(sending);
    });

    // Zone by zone, in pieces: a long request commits what it did now and then, so that nobody
    // waits on its locks for long; a zone written atomically stays within one piece.
    QList<CloudRecordZoneID> zones;
    for (const Item &item : items) {
        if (!zones.contains(item.recordID.zoneID))
            zones.append(item.recordID.zoneID);
    }
    // Indexes into `items`, grouped by zone in the order the zones are first named. Items A1, B1,
    // A2 give the order 0, 2, 1. writePiece relies on the items of a zone standing together; the
    // results still follow `items`.
    QList<qsizetype> order;
    for (const CloudRecordZoneID &zoneID : zones) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].recordID.zoneID == zoneID)
                order.append(i);
        }
    }
    // Decides how a failure is reported: before the first commit it can fail the whole request,
    // afterwards some records are stored and their results must reach the caller.
    bool committed = false;
    for (qsizetype next = 0; next < order.size();) {
        // `next` moves only after a commit, so a transaction run again starts from this same
        // place.
        const qsizetype from = next;
        const auto piece = m_store.transact<qsizetype>(Store::Mode::Write, [&](Transaction &transaction) -> CloudResult<qsizetype> {
            // Done again from the start when the store undid the transaction.
            for (qsizetype i = from; i < order.size(); ++i) {
                Item &item = items[order[i]];
                // Clears what an undone attempt left behind, but brings back a file failure, which
                // a new attempt cannot mend.
                item.error = item.fileError;
                item.done = false;
                item.saved.reset();
            }
            // The store may run this body more than once, so it has to set anew whatever it
            // changes in the items.
            return writePiece(transaction, items, order, from, policy, atomically);
        });
        if (!piece && !committed)
            return makeUnexpected(piece.error());
        if (!piece) {
            // What the pieces before committed stays; the rest failed as this piece did.
            for (qsizetype i = from; i < order.size(); ++i) {
                // Items from `from` on lose whatever the failed attempt set, since none of it was
                // stored.
                Item &item = items[order[i]];
                item.error = piece.error();
                item.done = false;
                item.saved.reset();
            }
            break;
        }
        committed = true;
        // writePiece handles at least one item when any are left, so each round moves on and the
        // loop ends.
        next = *piece;
    }

    CloudModifyRecordsResult result;
    for (Item &item : items) {
        // A save marked done has its record read back by writePiece, so `saved` can be
        // dereferenced; one not marked done has an error.
        if (item.record && item.done) {
            result.saveResults.append({ item.recordID, std::move(*item.saved) });
        } else if (item.record) {
            result.saveResults.append({ item.recordID, makeUnexpected(*item.error) });
        } else {
            result.deleteResults.append({ item.recordID, item.error ? CloudResult<void>(makeUnexpected(*item.error)) : CloudResult<void>() });
        }
    }
    return result;
}

// Applies items from position `from` on, one zone after another, and answers the position where
// the next transaction goes on. An error is returned only for a failure that must undo the whole
// piece; refusals stay in the items.
CloudResult<qsizetype> Database::writePiece(Transaction &transaction, QList<Item> &items, const QList<qsizetype> &order,
    qsizetype from, CloudSavePolicy policy, bool atomically)
{
    qsizetype next = from;
    while (next < order.size()) {
        const CloudRecordZoneID zoneID = items[order[next]].recordID.zoneID;
        const auto zone = resolve(transaction, zoneID);
        if (!zone && isStoreFailure(zone.error()))
            return makeUnexpected(zone.error());
        // One savepoint for each zone, so undoing a zone leaves the zones written before it in
        // this transaction in place.
        if (auto begun = transaction.savepoint(); !begun)
            return makeUnexpected(std::move(begun).error());
        bool failed = false;
        qsizetype end = next;
        while (end < order.size() && items[order[end]].recordID.zoneID == zoneID) {
            // `end` is moved past the item at once, so the items handled are always those from
            // `next` up to but not including `end`, even when the loop is left early.
            Item &item = items[order[end++]];
            // A zone that could not be resolved gives its error to each of its items, over any
            // file error they had.
            if (!zone)
                item.error = zone.error();
            // The loop does not stop at a failure, even in an atomic request, so each item learns
            // its own reason.
            if (!item.error) {
                const auto applied = item.record ? save(transaction, *zone, item, policy) : remove(transaction, *zone, item);
                if (!applied && isStoreFailure(applied.error()))
                    return makeUnexpected(applied.error());
                if (!applied)
                    item.error = applied.error();
                item.done = bool(applied);
            }
            failed = failed || item.error.has_value();
            // Between two items of a zone only a request that is not atomic may pause. The rest of
            // the zone goes on in the next transaction, which resolves the zone again.
            if (!atomically && transaction.shouldCommit())
                break;
        }
        // Of three saves where the second fails, none stays: the second keeps its own error, while
        // the first and third, which had worked, become BatchRequestFailed.
        if (atomically && failed) {
            if (auto undone = transaction.rollbackToSavepoint(); !undone)
                return makeUnexpected(std::move(undone).error());
            for (qsizetype i = next; i < end; ++i) {
                Item &item = items[order[i]];
                if (item.done) {
                    item.done = false;
                    item.error = CloudError { CloudErrorCode::BatchRequestFailed,
                        QStringLiteral("another record of the zone failed: ") + item.recordID.recordName, nullptr };
                }
            }
        }
        // Needed after a rollback too, since rolling back to a savepoint leaves the savepoint
        // itself standing.
        if (auto released = transaction.releaseSavepoint(); !released)
            return makeUnexpected(std::move(released).error());
        for (qsizetype i = next; i < end; ++i) {
            Item &item = items[order[i]];
            if (item.record && item.done) {
                // Read once the zone is settled, so the client gets the change tag, authors and
                // merged fields the store now holds. This also keeps rolled-back items from being
                // read, as they are no longer done.
                auto saved = read(transaction, zone->key, item.recordID.recordName);
                if (!saved)
                    return makeUnexpected(saved.error());
                item.saved = std::move(*saved);
            }
        }
        next = end;
        // Between zones an atomic request may pause as well, because a finished zone is complete
        // on its own.
        if (transaction.shouldCommit())
            break;
    }
    return next;
}

// Changes

CloudResult<CloudDatabaseChanges> Database::fetchDatabaseChanges(const std::optional<CloudServerChangeToken> &since, int limit)
{
    if (limit < 1)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a page of no changes"));
    if (m_scope == Scope::Public)
        return noChangeFeed();
    return m_store.transact<CloudDatabaseChanges>(Store::Mode::Read, [&](Transaction &transaction) -> CloudResult<CloudDatabaseChanges> {
        // No token means an empty one, which starts from the beginning.
        const auto page = transaction.zoneChanges(m_me, m_scope == Scope::Shared, since ? since->data : QByteArray(), limit);
        if (!page)
            return makeUnexpected(page.error());
        CloudDatabaseChanges changes;
        for (const StoredZoneChange &change : page->changes) {
            if (!change.deletionReason) {
                changes.changedZones.append(zoneID(change.zone));
                continue;
            }
            // A reason that is neither of the two named ones is reported as a plain deletion.
            const CloudZoneDeletionReason reason = *change.deletionReason == u"purged" ? CloudZoneDeletionReason::Purged
                : *change.deletionReason == u"encryptedDataReset"                     ? CloudZoneDeletionReason::EncryptedDataReset
                                                                                        : CloudZoneDeletionReason::Deleted;
            changes.deletedZones.append({ zoneID(change.zone), reason });
        }
        // The token belongs to this page: the client passes it back to go on, at once while
        // moreComing is set and otherwise at its next look.
        changes.token = { page->token };
        changes.moreComing = page->moreComing;
        return changes;
    });
}

CloudResult<CloudZoneChanges> Database::fetchZoneChanges(
    const CloudRecordZoneID &zoneID, const std::optional<CloudServerChangeToken> &since, int limit)
{
    if (limit < 1)
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a page of no changes"));
    if (m_scope == Scope::Public)
        return noChangeFeed();
    return m_store.transact<CloudZoneChanges>(Store::Mode::Read, [&](Transaction &transaction) -> CloudResult<CloudZoneChanges> {
        // Access is checked again for each page, so someone who has left the share gets no further
        // changes, even with a good token.
        const auto zone = resolve(transaction, zoneID);
        if (!zone)
            return makeUnexpected(zone.error());
        const auto page = transaction.recordChanges(zone->key, since ? since->data : QByteArray(), limit);
        if (!page)
            return makeUnexpected(page.error());
        CloudZoneChanges changes;
        for (const StoredChange &stored : page->changes) {
            // The parameter hides the method of the same name, hence `this->`. The record stays
            // empty for a deletion.
            CloudRecordChange change { CloudRecordID { stored.name, this->zoneID(zone->key) }, stored.type, std::nullopt, stored.modifiedBy };
            // The share's change carries its participants and link only when it is read through
            // read. It shows the share as it stands in this transaction.
            if (stored.record && stored.name == CloudShare::zoneWideShareRecordName) {
                auto share = read(transaction, zone->key, stored.name);
                if (!share)
                    return makeUnexpected(share.error());
                change.record = std::move(*share);
            } else if (stored.record) {
                change.record = present(zone->key, stored.name, *stored.record);
            }
            changes.changes.append(std::move(change));
        }
        changes.token = { page->token };
        changes.moreComing = page->moreComing;
        return changes;
    });
}

// Queries

CloudResult<CloudQueryPage> Database::queryRecords(
    const CloudReferenceQuery &query, const std::optional<CloudQueryCursor> &cursor, int limit)
{
    // Private and shared databases leave the query to the base class.
    if (m_scope != Scope::Public)
        return CloudDatabase::queryRecords(query, cursor, limit);
    if (limit < 1 || query.recordType.isEmpty() || query.referenceKey.isEmpty())
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a query without a type, a key or a page"));
    std::optional<QueryPosition> after;
    if (cursor) {
        after = QueryPosition::fromCursor(cursor->data);
        if (!after)
            return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("a cursor of another query"));
    }
    // The index covers references into the public zone only, so a target elsewhere has no matches;
    // that is an empty page and not an error.
    if (query.target.zoneID.zoneName != CloudRecordZoneID::defaultZoneName)
        return CloudQueryPage {};
    return m_store.transact<CloudQueryPage>(Store::Mode::Read, [&](Transaction &transaction) -> CloudResult<CloudQueryPage> {
        // Fetches the matches in full for each page; the order, the cursor and the limit are
        // applied below.
        const auto found = transaction.publicRecordsReferencing(query.recordType, query.referenceKey, query.target.recordName);
        if (!found)
            return makeUnexpected(found.error());
        // Ordered here rather than by the store, so that both stores order values alike.
        std::vector<std::pair<QueryPosition, const std::pair<QString, StoredRecord> *>> ordered;
        // The entries are pointed at and not copied, so `found` must stay unchanged until the page
        // is built.
        for (const auto &entry : *found)
            ordered.emplace_back(QueryPosition::of(entry.first, entry.second.fields, query.sortKey), &entry);
        // Sorting and skipping share this comparison and have to agree. Descending order swaps the
        // operands, so records with equal values run backwards by name as well.
        const auto before = [&](const QueryPosition &a, const QueryPosition &b) { return query.ascending ? a < b : b < a; };
        std::sort(ordered.begin(), ordered.end(), [&](const auto &a, const auto &b) { return before(a.first, b.first); });
        CloudQueryPage page;
        const QueryPosition *last = nullptr;
        for (const auto &[position, entry] : ordered) {
            // Skips up to and including the cursor's position. The record there need not exist any
            // more, as only its place in the order counts.
            if (after && !before(*after, position))
                continue;
            // A cursor is given only when a further record is at hand. With a limit of 2, three
            // matches give two records and a cursor, then one record without; two matches give no
            // cursor. `last` is set by then, because the limit is at least 1.
            if (page.records.size() == limit) {
                page.cursor = CloudQueryCursor { last->cursor() };
                break;
            }
            page.records.append(present(publicZone, entry->first, entry->second));
            last = &position;
        }
        return page;
    });
}

} // namespace fq::cloudstore
