// Proxy records; see TWAssetProxyRecord.h.
#include "librarykit/TWAssetProxyRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"

namespace fq {

using AssetProxyField = TWSchema::AssetProxyField;
namespace rf = recordfields;

std::optional<TWAssetProxyRecord> TWAssetProxyRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::assetProxy)
        return std::nullopt;
    const auto assetID = TWAssetID::parseProxyRecordName(record.recordID().recordName);
    if (!assetID)
        return std::nullopt;
    // Only the type and the name can reject a record. A missing long edge reads as 0 and a missing
    // HDR flag as false, while any non-zero number counts as true.
    return TWAssetProxyRecord {
        .assetID = *assetID,
        .proxy = rf::asset(record, AssetProxyField::proxy),
        .longEdge = rf::integer(record, AssetProxyField::proxyLongEdge).value_or(0),
        .isHDR = rf::integer(record, AssetProxyField::proxyIsHDR).value_or(0) != 0,
        .schemaVersion = rf::schemaVersion(record, AssetProxyField::schemaVersion),
    };
}

void TWAssetProxyRecord::write(CloudRecord &record) const
{
    rf::setUUID(record, AssetProxyField::assetID, assetID);
    // The long edge and HDR flag below are written even when the record's own proxy file stays, so
    // a value without a local file should carry the numbers that describe that file.
    rf::setAssetWhenLocal(record, AssetProxyField::proxy, proxy);
    rf::setInteger(record, AssetProxyField::proxyLongEdge, longEdge);
    rf::setInteger(record, AssetProxyField::proxyIsHDR, isHDR ? 1 : 0);
    rf::setInteger(record, AssetProxyField::schemaVersion, schemaVersion);
}

CloudRecordID TWAssetProxyRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    // Uses the same prefix that fromRecord parses, so the asset's UUID survives the round trip
    // through the name.
    return { TWAssetID::proxyRecordName(assetID), zoneID };
}

CloudRecord TWAssetProxyRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::assetProxy, *this, zoneID);
}

} // namespace fq
