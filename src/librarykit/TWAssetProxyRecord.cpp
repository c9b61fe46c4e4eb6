// Proxy records; see TWAssetProxyRecord.h.
#include "librarykit/TWAssetProxyRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"

namespace fq {

using Field = TWSchema::AssetProxyField;
namespace rf = recordfields;

std::optional<TWAssetProxyRecord> TWAssetProxyRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::assetProxy)
        return std::nullopt;
    const auto assetID = TWAssetID::parseProxyRecordName(record.recordID().recordName);
    if (!assetID)
        return std::nullopt;
    return TWAssetProxyRecord {
        .assetID = *assetID,
        .proxy = rf::asset(record, Field::proxy),
        .longEdge = rf::integer(record, Field::proxyLongEdge).value_or(0),
        .isHDR = rf::integer(record, Field::proxyIsHDR).value_or(0) != 0,
        .schemaVersion = rf::schemaVersion(record, Field::schemaVersion),
    };
}

void TWAssetProxyRecord::write(CloudRecord &record) const
{
    rf::setUUID(record, Field::assetID, assetID);
    rf::setAssetWhenLocal(record, Field::proxy, proxy);
    rf::setInteger(record, Field::proxyLongEdge, longEdge);
    rf::setInteger(record, Field::proxyIsHDR, isHDR ? 1 : 0);
    rf::setInteger(record, Field::schemaVersion, schemaVersion);
}

CloudRecordID TWAssetProxyRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    return { TWAssetID::proxyRecordName(assetID), zoneID };
}

CloudRecord TWAssetProxyRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::assetProxy, *this, zoneID);
}

} // namespace fq
