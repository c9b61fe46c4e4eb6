// Original request and payload records; see TWOriginalRecords.h.
#include "librarykit/TWOriginalRecords.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"
#include "platform/dispatch/Clock.h"

namespace fq {

namespace rf = recordfields;
using RequestField = TWSchema::OriginalRequestField;
using PayloadField = TWSchema::OriginalPayloadField;

namespace {

// Stands in for a missing date when a record is read. Two reads of such a record can therefore
// give different dates, and the results then compare unequal.
QDateTime now()
{
    return Clock::wallNow().toUTC();
}

} // namespace

QList<TWOriginalRequestState> TWOriginalRequestStates::all()
{
    // fromRawText searches this list, so a new state must be added here as well as in rawText, or
    // its text would not be recognized on reading.
    return { TWOriginalRequestState::pending, TWOriginalRequestState::approved, TWOriginalRequestState::fulfilled,
        TWOriginalRequestState::denied };
}

QString TWOriginalRequestStates::rawText(TWOriginalRequestState state)
{
    // These texts are what write() stores in the record. Changing one would make records already
    // stored with the old text read back as pending.
    switch (state) {
    case TWOriginalRequestState::pending:
        return QStringLiteral("pending");
    case TWOriginalRequestState::approved:
        return QStringLiteral("approved");
    case TWOriginalRequestState::fulfilled:
        return QStringLiteral("fulfilled");
    case TWOriginalRequestState::denied:
        return QStringLiteral("denied");
    }
    return QString();
}

std::optional<TWOriginalRequestState> TWOriginalRequestStates::fromRawText(const QString &text)
{
    // Matching goes through rawText, so writing and reading share one table of texts.
    for (const TWOriginalRequestState state : all()) {
        if (rawText(state) == text)
            return state;
    }
    return std::nullopt;
}

std::optional<TWOriginalRequestRecord> TWOriginalRequestRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::originalRequest)
        return std::nullopt;
    // Both identities are taken from the record name. The ID fields that write() also fills are
    // not consulted here, so a difference between them and the name goes unnoticed.
    const auto ids = TWAssetID::parseRequestRecordName(record.recordID().recordName);
    if (!ids)
        return std::nullopt;
    const auto stateText = rf::text(record, RequestField::state);
    // Missing fields do not reject the record: the file name falls back to empty, and an absent or
    // unknown state becomes pending, because the empty text matches no state.
    return TWOriginalRequestRecord {
        .assetID = ids->first,
        .requesterDeviceID = ids->second,
        .requesterName = rf::text(record, RequestField::requesterName),
        .fileName = rf::text(record, RequestField::fileName).value_or(QString()),
        .requestedAt = rf::date(record, RequestField::requestedAt).value_or(now()),
        .state = TWOriginalRequestStates::fromRawText(stateText.value_or(QString())).value_or(TWOriginalRequestState::pending),
        .decidedAt = rf::date(record, RequestField::decidedAt),
        .schemaVersion = rf::schemaVersion(record, RequestField::schemaVersion),
    };
}

void TWOriginalRequestRecord::write(CloudRecord &record) const
{
    rf::setUUID(record, RequestField::assetID, assetID);
    rf::setUUID(record, RequestField::requesterDeviceID, requesterDeviceID);
    // This and decidedAt are optional, so they go through setOrRemove; an undecided request passes
    // nothing for its decision date.
    rf::setOrRemove(record, RequestField::requesterName, requesterName);
    rf::setText(record, RequestField::fileName, fileName);
    rf::setDate(record, RequestField::requestedAt, requestedAt);
    rf::setText(record, RequestField::state, TWOriginalRequestStates::rawText(state));
    rf::setOrRemove(record, RequestField::decidedAt, decidedAt);
    rf::setInteger(record, RequestField::schemaVersion, schemaVersion);
}

CloudRecordID TWOriginalRequestRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    // The name depends only on the asset and the requester, so a repeated request by the same
    // device for the same asset has the same record ID within a zone. It must stay readable by
    // parseRequestRecordName, which fromRecord relies on.
    return { TWAssetID::requestRecordName(assetID, requesterDeviceID), zoneID };
}

CloudRecord TWOriginalRequestRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::originalRequest, *this, zoneID);
}

std::optional<TWOriginalPayloadRecord> TWOriginalPayloadRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::originalPayload)
        return std::nullopt;
    // A payload's name carries the asset alone, so the uploader and the requester have to be read
    // from fields below.
    const auto assetID = TWAssetID::parsePayloadRecordName(record.recordID().recordName);
    if (!assetID)
        return std::nullopt;
    const auto uploader = rf::text(record, PayloadField::uploaderDeviceID);
    const auto requester = rf::text(record, PayloadField::requesterDeviceID);
    // A missing size reads as 0. A missing upload date reads as the present, so isExpired counts
    // the lifetime from the moment of reading.
    return TWOriginalPayloadRecord {
        .assetID = *assetID,
        .original = rf::asset(record, PayloadField::original),
        .fileName = rf::text(record, PayloadField::fileName).value_or(QString()),
        .byteSize = rf::integer(record, PayloadField::byteSize).value_or(0),
        .uploaderDeviceID = uploader ? TWAssetID::parseUUID(*uploader) : std::nullopt,
        .uploadedAt = rf::date(record, PayloadField::uploadedAt).value_or(now()),
        .schemaVersion = rf::schemaVersion(record, PayloadField::schemaVersion),
        .requesterDeviceID = requester ? TWAssetID::parseUUID(*requester) : std::nullopt,
    };
}

void TWOriginalPayloadRecord::write(CloudRecord &record) const
{
    rf::setUUID(record, PayloadField::assetID, assetID);
    // Called even when there is no original; the field is then governed by the rule given at the
    // declaration, not by removal as for the optional IDs below.
    rf::setAssetWhenLocal(record, PayloadField::original, original);
    rf::setText(record, PayloadField::fileName, fileName);
    rf::setInteger(record, PayloadField::byteSize, byteSize);
    // The ID is stored as text, in the form fromRecord hands to parseUUID. Wrapping it in an
    // optional gives both branches one type.
    rf::setOrRemove(record, PayloadField::uploaderDeviceID,
        uploaderDeviceID ? std::optional(TWAssetID::uuidText(*uploaderDeviceID)) : std::nullopt);
    rf::setOrRemove(record, PayloadField::requesterDeviceID,
        requesterDeviceID ? std::optional(TWAssetID::uuidText(*requesterDeviceID)) : std::nullopt);
    rf::setDate(record, PayloadField::uploadedAt, uploadedAt);
    rf::setInteger(record, PayloadField::schemaVersion, schemaVersion);
}

CloudRecordID TWOriginalPayloadRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    // One payload name per asset and zone: uploads of the same asset for two requesters share a
    // record ID, and the requester field alone tells them apart.
    return { TWAssetID::payloadRecordName(assetID), zoneID };
}

CloudRecord TWOriginalPayloadRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::originalPayload, *this, zoneID);
}

bool TWOriginalPayloadRecord::isExpired(const QDateTime &now) const
{
    // The lifetime is in seconds and is scaled to milliseconds. At exactly that age the payload is
    // not yet expired, and an upload date later than the given time yields a negative age, so it
    // is not expired either.
    return uploadedAt.msecsTo(now) > qint64(TWSchema::originalPayloadLifetime * 1000);
}

} // namespace fq
