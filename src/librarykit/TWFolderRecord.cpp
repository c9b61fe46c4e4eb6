// Folder records; see TWFolderRecord.h.
#include "librarykit/TWFolderRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"

namespace fq {

using FolderField = TWSchema::FolderField;
namespace rf = recordfields;

// The record type and the record name are the two things that can reject a record. The folder's
// UUID is taken from the name and not from a field, so a record with a malformed name has no
// identity to give the value.
std::optional<TWFolderRecord> TWFolderRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::folder)
        return std::nullopt;
    const auto id = TWAssetID::parseFolderRecordName(record.recordID().recordName);
    if (!id)
        return std::nullopt;
    TWFolderRecord value;
    value.id = *id;
    // A missing text key reads as an empty string, so the value cannot tell "absent" from "stored
    // empty".
    value.displayName = rf::text(record, FolderField::displayName).value_or(QString());
    value.displayPath = rf::text(record, FolderField::displayPath).value_or(QString());
    value.macPath = rf::text(record, FolderField::macPath).value_or(QString());
    value.rootName = rf::text(record, FolderField::rootName).value_or(QString());
    value.deviceID = rf::text(record, FolderField::deviceID).value_or(QString());
    value.deviceName = rf::text(record, FolderField::deviceName).value_or(QString());
    value.thumbnail = rf::asset(record, FolderField::thumbnail);
    // The fallback has to be the same -1 that write() skips. A record without a count then reads
    // as -1 and is written back without gaining one, while a real count of 0 is kept and written
    // as 0.
    value.photoCount = rf::integer(record, FolderField::photoCount).value_or(-1);
    value.totalBytes = rf::integer(record, FolderField::totalBytes).value_or(-1);
    value.schemaVersion = rf::schemaVersion(record, FolderField::schemaVersion);
    return value;
}

void TWFolderRecord::write(CloudRecord &record) const
{
    rf::setText(record, FolderField::displayName, displayName);
    rf::setText(record, FolderField::displayPath, displayPath);
    rf::setText(record, FolderField::macPath, macPath);
    rf::setText(record, FolderField::rootName, rootName);
    rf::setText(record, FolderField::deviceID, deviceID);
    rf::setText(record, FolderField::deviceName, deviceName);
    rf::setAssetWhenLocal(record, FolderField::thumbnail, thumbnail);
    if (photoCount >= 0)
        rf::setInteger(record, FolderField::photoCount, photoCount);
    if (totalBytes >= 0)
        rf::setInteger(record, FolderField::totalBytes, totalBytes);
    rf::setInteger(record, FolderField::schemaVersion, schemaVersion);
}

CloudRecordID TWFolderRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    // The name depends on the folder's UUID alone, so the same folder has the same record name in
    // whichever zone it is put. The move between zones relies on this.
    return { TWAssetID::folderRecordName(id), zoneID };
}

CloudRecord TWFolderRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::folder, *this, zoneID);
}

bool TWFolderRecord::isFromOtherDevice(const QString &thisDeviceID) const
{
    // A folder with no device identifier counts as not foreign, since its origin is unknown.
    return !deviceID.isEmpty() && deviceID != thisDeviceID;
}

QStringList TWFolderRecord::displayPathComponents() const
{
    // "/Trips//Rome/" gives "Trips" and "Rome".
    return displayPath.split(TWSchema::pathSeparator, Qt::SkipEmptyParts);
}

QString TWFolderRecord::joinDisplayPath(const QStringList &names)
{
    // Names must not contain the separator themselves: "A/B" and "C" join to "A/B/C", which
    // displayPathComponents() splits into three names.
    return names.join(TWSchema::pathSeparator);
}

} // namespace fq
