// An image's edit history as one "TWAssetHistory" record named "history-" and the asset's UUID:
// the newest versions (at most 20, and no more than fit 409600 bytes of JSON) as JSON text, merged
// with the versions the record already holds so that versions saved on different devices end up
// together.
#pragma once

#include "librarykit/TWHistoryVersion.h"
#include "platform/cloud/CloudRecord.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>
#include <vector>

namespace fq {

struct TWAssetHistoryRecord {
    using Versions = std::vector<TWHistoryVersion>;

    QUuid assetID;
    Versions versions; // a plain field: assigning it applies no cap
    qint64 schemaVersion = 1;

    TWAssetHistoryRecord() = default;
    // Keeps the versions sorted newest first and capped.
    TWAssetHistoryRecord(const QUuid &assetID, Versions versions, qint64 schemaVersion);

    // Nothing unless the type is "TWAssetHistory" and the name is "history-" and a UUID; the
    // versions as decoded, without a cap.
    static std::optional<TWAssetHistoryRecord> fromRecord(const CloudRecord &record);
    // Merges this value's versions (preferred) with those the record holds, and sets "assetID",
    // "versions", "versionCount", "latestVersionAt" (removed without versions) and
    // "schemaVersion".
    void write(CloudRecord &record) const;
    CloudRecordID recordID(const CloudRecordZoneID &zoneID) const;
    CloudRecord makeRecord(const CloudRecordZoneID &zoneID) const;

    // Newest first (a stable sort), at most 20, then the oldest dropped while the JSON text is
    // longer than 409600 UTF-8 bytes; one version is kept whatever its size.
    static Versions capVersions(Versions versions);
    // The union of both lists by identity key (the first list's version wins), capped.
    static Versions mergeVersions(const Versions &preferred, const Versions &other);
    // A JSON array of {"origin","payload","savedAt"} objects, compact, keys sorted, "/" escaped,
    // dates as "2024-05-01T10:20:30.123Z".
    static QString encodeVersions(const Versions &versions);
    // The versions of the text in its order; any defect gives the empty list.
    static Versions decodeVersions(const QString &text);
    // Whether some candidate's identity key is missing from the existing list.
    static bool hasNewVersions(const Versions &candidates, const Versions &existing);

    bool operator==(const TWAssetHistoryRecord &) const = default;
};

} // namespace fq
