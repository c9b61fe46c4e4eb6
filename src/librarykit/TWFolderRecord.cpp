// Folder records; see TWFolderRecord.h.
#include "librarykit/TWFolderRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"

namespace fq {

using Field = TWSchema::FolderField;
namespace rf = recordfields;

std::optional<TWFolderRecord> TWFolderRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::folder)
        return std::nullopt;
    const auto id = TWAssetID::parseFolderRecordName(record.recordID().recordName);
    if (!id)
        return std::nullopt;
    TWFolderRecord value;
    value.id = *id;
    value.displayName = rf::text(record, Field::displayName).value_or(QString());
    value.displayPath = rf::text(record, Field::displayPath).value_or(QString());
    value.macPath = rf::text(record, Field::macPath).value_or(QString());
    value.rootName = rf::text(record, Field::rootName).value_or(QString());
    value.deviceID = rf::text(record, Field::deviceID).value_or(QString());
    value.deviceName = rf::text(record, Field::deviceName).value_or(QString());
    value.thumbnail = rf::asset(record, Field::thumbnail);
    value.photoCount = rf::integer(record, Field::photoCount).value_or(-1);
    value.totalBytes = rf::integer(record, Field::totalBytes).value_or(-1);
    value.schemaVersion = rf::schemaVersion(record, Field::schemaVersion);
    return value;
}

void TWFolderRecord::write(CloudRecord &record) const
{
    rf::setText(record, Field::displayName, displayName);
    rf::setText(record, Field::displayPath, displayPath);
    rf::setText(record, Field::macPath, macPath);
    rf::setText(record, Field::rootName, rootName);
    rf::setText(record, Field::deviceID, deviceID);
    rf::setText(record, Field::deviceName, deviceName);
    rf::setAssetWhenLocal(record, Field::thumbnail, thumbnail);
    if (photoCount >= 0)
        rf::setInteger(record, Field::photoCount, photoCount);
    if (totalBytes >= 0)
        rf::setInteger(record, Field::totalBytes, totalBytes);
    rf::setInteger(record, Field::schemaVersion, schemaVersion);
}

CloudRecordID TWFolderRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    return { TWAssetID::folderRecordName(id), zoneID };
}

CloudRecord TWFolderRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::folder, *this, zoneID);
}

bool TWFolderRecord::isFromOtherDevice(const QString &thisDeviceID) const
{
    return !deviceID.isEmpty() && deviceID != thisDeviceID;
}

QStringList TWFolderRecord::displayPathComponents() const
{
    return displayPath.split(TWSchema::pathSeparator, Qt::SkipEmptyParts);
}

QString TWFolderRecord::joinDisplayPath(const QStringList &names)
{
    return names.join(TWSchema::pathSeparator);
}

} // namespace fq
