// A photo's proxy (a neutral rendering larger than its thumbnails) as a value, and its mapping to
// and from a "TWAssetProxy" record named "proxy-" and the asset's UUID, kept in the proxies zone
// beside the asset's zone.
#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QtCore/QUuid>

#include <optional>

namespace fq {

struct TWAssetProxyRecord {
    QUuid assetID;
    std::optional<CloudAsset> proxy;
    qint64 longEdge = 0; // pixels
    bool isHDR = false;
    qint64 schemaVersion = 1;

    // Nothing unless the type is "TWAssetProxy" and the name is "proxy-" and a UUID; the stored
    // "assetID" key is not read.
    static std::optional<TWAssetProxyRecord> fromRecord(const CloudRecord &record);
    // A proxy without a local file leaves the record's own in place.
    void write(CloudRecord &record) const;
    CloudRecordID recordID(const CloudRecordZoneID &zoneID) const;
    CloudRecord makeRecord(const CloudRecordZoneID &zoneID) const;

    bool operator==(const TWAssetProxyRecord &) const = default;
};

} // namespace fq
