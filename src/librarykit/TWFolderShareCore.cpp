// Folder share zones, shares and participants; the migration is in TWFolderShareMigration.cpp.
#include "librarykit/TWFolderShareCore.h"

#include "librarykit/TWSchema.h"
#include "librarykit/TWSharePerson.h"

namespace fq {

namespace {

using Permission = CloudShareParticipant::Permission;
template <class T> using Result = TWFolderShareCore::Result<T>;

// Tells "it is not there" from failures that say nothing about existence, such as a lost
// connection. fetchZoneShare turns the first kind into an empty answer and reports the second.
bool isMissing(const CloudError &error)
{
    return error.code == CloudErrorCode::ZoneNotFound || error.code == CloudErrorCode::UnknownItem;
}

// One zone saved or deleted; its own failure is the caller's too.
Result<void> modifyZone(CloudDatabase &database, const QList<CloudRecordZone> &saving, const QList<CloudRecordZoneID> &deleting)
{
    const auto result = database.modifyRecordZones(saving, deleting);
    if (!result)
        return makeUnexpected(TWFolderShareError(result.error()));
    // A request can succeed as a whole while a zone in it was refused, so the individual results
    // are checked too.
    for (const auto &saved : result->saveResults) {
        if (!saved.result)
            return makeUnexpected(TWFolderShareError(saved.result.error()));
    }
    for (const auto &deleted : result->deleteResults) {
        if (!deleted.result)
            return makeUnexpected(TWFolderShareError(deleted.result.error()));
    }
    return {};
}

// A single-record atomic request over an unchanged server record: the record's own failure (a
// share changed on the server) fails the call.
Result<CloudModifyRecordsResult> modifyShare(
    CloudDatabase &database, const QList<CloudRecord> &saving, const QList<CloudRecordID> &deleting)
{
    auto result = database.modifyRecords(saving, deleting, CloudSavePolicy::IfServerRecordUnchanged, true);
    if (!result)
        return makeUnexpected(TWFolderShareError(result.error()));
    // Refused deletions are reported here, but refused saves are left to the callers, because they
    // answer differently: createZoneShare reports a share without a link, saveEditedShare passes
    // on the cloud's error.
    for (const auto &deleted : result->deleteResults) {
        if (!deleted.result)
            return makeUnexpected(TWFolderShareError(deleted.result.error()));
    }
    return std::move(*result);
}

// Expects an edited copy of a share that was fetched earlier. If someone else changed the share in
// between, the save policy in modifyShare refuses it instead of overwriting their change.
Result<void> saveEditedShare(CloudDatabase &database, const CloudShare &share)
{
    const auto result = modifyShare(database, { share }, {});
    if (!result)
        return makeUnexpected(result.error());
    const auto *saved = result->saveResult(share.recordID());
    // There are two levels to test: the pointer says whether the response has an entry for this
    // share, and the entry says whether the save worked.
    if (saved && !*saved)
        return makeUnexpected(TWFolderShareError(saved->error()));
    return {};
}

// The index of the first participant, other than the owner, with that identifier.
std::optional<qsizetype> matchingGuest(const CloudShare &share, const QString &participantID)
{
    const auto &participants = share.participants();
    for (qsizetype i = 0; i < participants.size(); ++i) {
        // Skipping the owner here is what keeps both callers from changing or removing them, even
        // when the identifier is the owner's. The returned index counts the owner's entry, so it
        // fits the share's full participant list.
        if (participants[i].role == CloudShareParticipant::Role::Owner)
            continue;
        if (TWSharePerson::participantID(participants[i]) == participantID)
            return i;
    }
    return std::nullopt;
}

} // namespace

std::optional<TWFolderShareCoreError> TWFolderShareError::coreError() const
{
    if (const auto *error = std::get_if<TWFolderShareCoreError>(&m_error))
        return *error;
    return std::nullopt;
}

QString TWFolderShareError::description() const
{
    if (const auto *cloud = std::get_if<CloudError>(&m_error))
        return cloud->localizedDescription();
    if (const auto *message = std::get_if<QString>(&m_error))
        return *message;
    // The two alternatives before this have returned, so std::get cannot throw. Leaving out a
    // default label lets the compiler warn when a new error code has no text.
    switch (std::get<TWFolderShareCoreError>(m_error)) {
    case TWFolderShareCoreError::shareWithoutURL:
        return QStringLiteral("the share has no link");
    case TWFolderShareCoreError::shareMissing:
        return QStringLiteral("the share is missing");
    case TWFolderShareCoreError::ambiguousParticipant:
        return QStringLiteral("the participant is not named unambiguously");
    }
    return QString();
}

CloudRecordZoneID TWFolderShareCore::privateZoneID(const QString &zoneName)
{
    return CloudRecordZoneID { zoneName, CloudRecordZoneID::currentUserDefaultName };
}

CloudRecordZoneID TWFolderShareCore::proxiesZoneID(const CloudRecordZoneID &zoneID)
{
    // Keeping the owner name makes this work for a zone that belongs to someone else as well as
    // for the user's own.
    return CloudRecordZoneID { TWSchema::proxiesZoneName(zoneID.zoneName), zoneID.ownerName };
}

Result<void> TWFolderShareCore::createZone(const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    return modifyZone(database, { CloudRecordZone(zoneID) }, {});
}

Result<void> TWFolderShareCore::deleteZone(const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    return modifyZone(database, {}, { zoneID });
}

bool TWFolderShareCore::zoneExists(const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    return bool(database.fetchRecordZone(zoneID));
}

Result<bool> TWFolderShareCore::deleteZoneIfExists(const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    if (!zoneExists(zoneID, database))
        return false;
    if (auto deleted = deleteZone(zoneID, database); !deleted)
        return makeUnexpected(std::move(deleted).error());
    return true;
}

// Follows three steps: the zone, its reference to a share, and the share's record. Something
// missing at any step is an ordinary empty answer, while another failure is returned as an error,
// so a caller does not take a failed request for an unshared zone.
Result<std::optional<CloudShare>> TWFolderShareCore::fetchZoneShare(const CloudRecordZoneID &zoneID, CloudDatabase &database)
{
    const auto zone = database.fetchRecordZone(zoneID);
    if (!zone) {
        if (isMissing(zone.error()))
            return std::optional<CloudShare>();
        return makeUnexpected(TWFolderShareError(zone.error()));
    }
    if (!zone->share)
        return std::optional<CloudShare>();
    const auto record = database.fetchRecord(zone->share->recordID);
    if (!record) {
        // The share can be deleted between the two fetches, so a missing record counts as "not
        // shared" here too.
        if (isMissing(record.error()))
            return std::optional<CloudShare>();
        return makeUnexpected(TWFolderShareError(record.error()));
    }
    // The conversion can yield nothing, in which case the caller gets the same empty answer as for
    // a zone without a share.
    return CloudShare::fromRecord(*record);
}

Result<QUrl> TWFolderShareCore::createZoneShare(const CloudRecordZoneID &zoneID, const QString &title,
    const std::optional<QByteArray> &thumbnail, CloudDatabase &database)
{
    CloudShare share(zoneID);
    share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(title));
    share.setValue(CloudShare::SystemFieldKey::shareType, CloudValue::string(folderShareType));
    if (thumbnail)
        share.setValue(CloudShare::SystemFieldKey::thumbnailImageData, CloudValue::bytes(*thumbnail));
    // With no public permission the link alone admits nobody: people have to be invited as
    // participants.
    share.setPublicPermission(Permission::None);
    const auto result = modifyShare(database, { share }, {});
    if (!result)
        return makeUnexpected(result.error());
    const auto *saved = result->saveResult(share.recordID());
    // The cloud's own reason for a refused save is replaced by shareWithoutURL here. A failure of
    // the whole request, handled above, keeps its cloud error.
    if (!saved || !*saved)
        return makeUnexpected(TWFolderShareError(TWFolderShareCoreError::shareWithoutURL));
    // The link is read from the record that came back from the save, not from the local share that
    // was sent.
    const auto created = CloudShare::fromRecord(saved->value());
    if (!created || !created->url())
        return makeUnexpected(TWFolderShareError(TWFolderShareCoreError::shareWithoutURL));
    return *created->url();
}

Result<void> TWFolderShareCore::deleteShare(const CloudShare &share, CloudDatabase &database)
{
    const auto result = modifyShare(database, {}, { share.recordID() });
    if (!result)
        return makeUnexpected(result.error());
    return {};
}

Result<std::optional<QString>> TWFolderShareCore::setParticipantPermission(
    Permission permission, const QString &participantID, const CloudShare &share, CloudDatabase &database)
{
    // An access right is only changed for a person named without doubt.
    const auto answering = std::count_if(share.participants().begin(), share.participants().end(),
        [&](const CloudShareParticipant &participant) { return TWSharePerson::participantID(participant) == participantID; });
    // The count includes the owner. If the owner and one guest both answer to the identifier, it
    // is 2 and the call is refused; if the owner alone does, it is 1 and the search below finds no
    // guest, so the answer is empty.
    if (participantID.isEmpty() || answering > 1)
        return makeUnexpected(TWFolderShareError(TWFolderShareCoreError::ambiguousParticipant));
    const auto index = matchingGuest(share, participantID);
    if (!index)
        return std::optional<QString>();
    // The edit is made on a copy, so a failed save leaves the caller's share as it was. After a
    // success the caller's object still shows the old permission.
    CloudShare edited = share;
    edited.setParticipantPermission(*index, permission);
    if (auto saved = saveEditedShare(database, edited); !saved)
        return makeUnexpected(std::move(saved).error());
    return TWSharePerson::displayName(edited.participants()[*index]);
}

Result<std::optional<QString>> TWFolderShareCore::removeParticipant(
    const QString &participantID, const CloudShare &share, CloudDatabase &database)
{
    const auto index = matchingGuest(share, participantID);
    if (!index)
        return std::optional<QString>();
    // The name has to be read before the removal, after which this index would mean the next
    // participant or lie past the end.
    const auto name = TWSharePerson::displayName(share.participants()[*index]);
    CloudShare edited = share;
    edited.removeParticipant(*index);
    if (auto saved = saveEditedShare(database, edited); !saved)
        return makeUnexpected(std::move(saved).error());
    return name;
}

} // namespace fq
