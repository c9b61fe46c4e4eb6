// The exchange of original files between devices: a request for one asset's original by one
// device ("TWOriginalRequest", named "origreq-" + asset + "-" + requester), answered by rewriting
// its state, and the uploaded original itself ("TWOriginalPayload", named "orig-" + asset), which
// lives for seven days.
#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

enum class TWOriginalRequestState { pending, approved, fulfilled, denied };

struct TWOriginalRequestStates {
    TWOriginalRequestStates() = delete;
    static QList<TWOriginalRequestState> all();
    static QString rawText(TWOriginalRequestState state);
    // Exactly one of the four raw texts, letter case included.
    static std::optional<TWOriginalRequestState> fromRawText(const QString &text);
};

struct TWOriginalRequestRecord {
    QUuid assetID;
    QUuid requesterDeviceID;
    std::optional<QString> requesterName;
    QString fileName;
    QDateTime requestedAt;
    TWOriginalRequestState state = TWOriginalRequestState::pending;
    std::optional<QDateTime> decidedAt;
    qint64 schemaVersion = 1;

    // Nothing unless the type is "TWOriginalRequest" and the name parses as a request name (the
    // identities come from it); a missing "requestedAt" reads as the current time.
    static std::optional<TWOriginalRequestRecord> fromRecord(const CloudRecord &record);
    void write(CloudRecord &record) const;
    CloudRecordID recordID(const CloudRecordZoneID &zoneID) const;
    CloudRecord makeRecord(const CloudRecordZoneID &zoneID) const;

    bool operator==(const TWOriginalRequestRecord &) const = default;
};

struct TWOriginalPayloadRecord {
    QUuid assetID;
    std::optional<CloudAsset> original;
    QString fileName;
    qint64 byteSize = 0;
    std::optional<QUuid> uploaderDeviceID;
    QDateTime uploadedAt;
    qint64 schemaVersion = 1;
    // The device whose request it answers; nothing for an original the owner sent to everyone in
    // a shared folder. Only that device places it.
    std::optional<QUuid> requesterDeviceID;

    // Nothing unless the type is "TWOriginalPayload" and the name is "orig-" and a UUID; a
    // missing "uploadedAt" reads as the current time.
    static std::optional<TWOriginalPayloadRecord> fromRecord(const CloudRecord &record);
    // An original without a local file leaves the record's own in place.
    void write(CloudRecord &record) const;
    CloudRecordID recordID(const CloudRecordZoneID &zoneID) const;
    CloudRecord makeRecord(const CloudRecordZoneID &zoneID) const;
    // True once more than seven days have passed since the upload.
    bool isExpired(const QDateTime &now) const;

    bool operator==(const TWOriginalPayloadRecord &) const = default;
};

} // namespace fq
