// Edit-history records; see TWAssetHistoryRecord.h.
#include "librarykit/TWAssetHistoryRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWISODate.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"
#include "platform/json/Json.h"

#include <QtCore/QSet>

#include <algorithm>

namespace fq {

using AssetHistoryField = TWSchema::AssetHistoryField;
namespace rf = recordfields;

namespace {

// Serves both the stored text and the size check in capVersions(), so the limit applies to the
// bytes really written, escapes included.
QByteArray encodedBytes(const TWAssetHistoryRecord::Versions &versions)
{
    json::Array array;
    array.reserve(versions.size());
    for (const TWHistoryVersion &version : versions) {
        json::Object object {
            { QStringLiteral("payload"), json::Value(version.payload) },
            { QStringLiteral("savedAt"), json::Value(isodate::formatWithMilliseconds(version.savedAt)) },
        };
        // Left out when unset; decodeVersion() reads a missing origin and a null one alike.
        if (version.origin)
            object.emplace(QStringLiteral("origin"), json::Value(*version.origin));
        array.push_back(json::Value(std::move(object)));
    }
    const auto bytes = json::write(json::Value(std::move(array)));
    if (!bytes)
        return QByteArrayLiteral("[]");
    // Peers' encoders write every "/" of a string as "\/"; compact JSON has "/" only in strings.
    QByteArray escaped = *bytes;
    // Each slash costs one byte more: a payload of a/b is written as a\/b.
    escaped.replace('/', QByteArrayLiteral("\\/"));
    return escaped;
}

std::optional<TWHistoryVersion> decodeVersion(const json::Value &value)
{
    const json::Value *savedAt = value.find(QStringLiteral("savedAt"));
    const json::Value *payload = value.find(QStringLiteral("payload"));
    const json::Value *origin = value.find(QStringLiteral("origin"));
    if (!savedAt || !payload || !savedAt->toString() || !payload->toString())
        return std::nullopt;
    if (origin && !origin->isNull() && !origin->toString())
        return std::nullopt;
    const QString dateText = *savedAt->toString();
    // Fractional seconds, as encodedBytes() writes them, are tried first; a text with whole
    // seconds passes on the second try.
    auto date = isodate::parseInternetDateTime(dateText, isodate::Fraction::Required);
    if (!date)
        date = isodate::parseInternetDateTime(dateText, isodate::Fraction::Forbidden);
    if (!date)
        return std::nullopt; // "data non ISO-8601: " + the text; the whole list is dropped
    return TWHistoryVersion { *date, origin && !origin->isNull() ? origin->toString() : std::nullopt,
        *payload->toString() };
}

// A record without the field and one whose text cannot be decoded both give an empty list.
TWAssetHistoryRecord::Versions recordVersions(const CloudRecord &record)
{
    const auto text = rf::text(record, AssetHistoryField::versions);
    return text ? TWAssetHistoryRecord::decodeVersions(*text) : TWAssetHistoryRecord::Versions();
}

} // namespace

TWAssetHistoryRecord::TWAssetHistoryRecord(const QUuid &assetID_, Versions versions_, qint64 schemaVersion_)
    : assetID(assetID_)
    , versions(capVersions(std::move(versions_)))
    , schemaVersion(schemaVersion_)
{ }

std::optional<TWAssetHistoryRecord> TWAssetHistoryRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::assetHistory)
        return std::nullopt;
    const auto assetID = TWAssetID::parseHistoryRecordName(record.recordID().recordName);
    if (!assetID)
        return std::nullopt;
    TWAssetHistoryRecord value;
    value.assetID = *assetID;
    // Assigned as decoded, without capVersions(), so the stored order and number stay as they are
    // until write() merges them.
    value.versions = recordVersions(record);
    value.schemaVersion = rf::schemaVersion(record, AssetHistoryField::schemaVersion);
    return value;
}

void TWAssetHistoryRecord::write(CloudRecord &record) const
{
    // The record's own versions must be read before the field is overwritten below. Merging keeps
    // versions another writer stored there, within the caps; for the same identity key this
    // object's copy wins. The member `versions` itself is not changed.
    const Versions merged = mergeVersions(versions, recordVersions(record));
    rf::setUUID(record, AssetHistoryField::assetID, assetID);
    rf::setText(record, AssetHistoryField::versions, encodeVersions(merged));
    rf::setInteger(record, AssetHistoryField::versionCount, qint64(merged.size()));
    // capVersions() has sorted the merged list newest first, so its front carries the latest time;
    // an empty list removes the field.
    rf::setOrRemove(record, AssetHistoryField::latestVersionAt,
        merged.empty() ? std::optional<QDateTime>() : std::optional(merged.front().savedAt));
    rf::setInteger(record, AssetHistoryField::schemaVersion, schemaVersion);
}

CloudRecordID TWAssetHistoryRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    return { TWAssetID::historyRecordName(assetID), zoneID };
}

CloudRecord TWAssetHistoryRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::assetHistory, *this, zoneID);
}

TWAssetHistoryRecord::Versions TWAssetHistoryRecord::capVersions(Versions versions)
{
    // Newest first, so that both cuts below take the oldest. The stable sort leaves versions with
    // equal times in the given order, which after a merge puts the preferred list's first.
    std::stable_sort(versions.begin(), versions.end(),
        [](const TWHistoryVersion &a, const TWHistoryVersion &b) { return a.savedAt > b.savedAt; });
    if (qsizetype(versions.size()) > TWSchema::historyMaxVersions)
        versions.resize(TWSchema::historyMaxVersions);
    // The list is encoded again after each removal, as payload sizes differ. The last version is
    // never dropped, so a single one larger than historyMaxBytes is kept and the result may exceed
    // that limit.
    while (versions.size() >= 2 && encodedBytes(versions).size() > TWSchema::historyMaxBytes)
        versions.pop_back();
    return versions;
}

TWAssetHistoryRecord::Versions TWAssetHistoryRecord::mergeVersions(const Versions &preferred, const Versions &other)
{
    Versions merged;
    QSet<QString> seen;
    for (const Versions *list : { &preferred, &other }) {
        for (const TWHistoryVersion &version : *list) {
            const QString key = version.identityKey();
            // The first version with a key stays, so the preferred list wins, and duplicates
            // within one list go too.
            if (seen.contains(key))
                continue;
            seen.insert(key);
            merged.push_back(version);
        }
    }
    return capVersions(std::move(merged));
}

QString TWAssetHistoryRecord::encodeVersions(const Versions &versions)
{
    return QString::fromUtf8(encodedBytes(versions));
}

TWAssetHistoryRecord::Versions TWAssetHistoryRecord::decodeVersions(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Text that is not JSON, or JSON that is not an array, gives an empty list, just as empty text
    // does.
    const auto parsed = json::parse(text.toUtf8());
    const json::Array *array = parsed ? parsed->toArray() : nullptr;
    if (!array)
        return {};
    Versions versions;
    versions.reserve(array->size());
    for (const json::Value &element : *array) {
        auto version = decodeVersion(element);
        if (!version)
            return {};
        versions.push_back(std::move(*version));
    }
    return versions;
}

// Compares identity keys only, so order and number do not matter. No candidates gives false; with
// nothing existing, one candidate is enough for true.
bool TWAssetHistoryRecord::hasNewVersions(const Versions &candidates, const Versions &existing)
{
    QSet<QString> keys;
    for (const TWHistoryVersion &version : existing)
        keys.insert(version.identityKey());
    return std::any_of(candidates.begin(), candidates.end(),
        [&](const TWHistoryVersion &version) { return !keys.contains(version.identityKey()); });
}

} // namespace fq
