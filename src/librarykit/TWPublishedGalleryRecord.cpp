// Published gallery records; see TWPublishedGalleryRecord.h.
#include "librarykit/TWPublishedGalleryRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"
#include "platform/dispatch/Clock.h"

namespace fq {

namespace rf = recordfields;
using Field = TWSchema::PublishedGalleryField;

namespace {

// A list of texts, a single text as a list of one, anything else as no list.
QStringList texts(const CloudRecord &record, const QString &key)
{
    const CloudValue *value = record.value(key);
    if (!value)
        return {};
    if (const auto list = value->toStringList())
        return *list;
    if (const auto text = value->toString())
        return { *text };
    return {};
}

} // namespace

bool TWPublishedGalleryRecord::Match::matches(
    const QString &path, const std::optional<QString> &assetID, const std::optional<QString> &fileName) const
{
    return paths.contains(path) || (assetID && assetIDs.contains(*assetID))
        || (fileName && namesWithoutAssetID.contains(*fileName));
}

void TWPublishedGalleryRecord::Match::formUnion(const Match &other)
{
    paths.unite(other.paths);
    assetIDs.unite(other.assetIDs);
    namesWithoutAssetID.unite(other.namesWithoutAssetID);
}

bool TWPublishedGalleryRecord::Match::isEmpty() const
{
    return paths.isEmpty() && assetIDs.isEmpty() && namesWithoutAssetID.isEmpty();
}

std::optional<TWPublishedGalleryRecord> TWPublishedGalleryRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::publishedGallery)
        return std::nullopt;
    const auto galleryID = TWAssetID::parseGalleryRecordName(record.recordID().recordName);
    if (!galleryID)
        return std::nullopt;
    const auto text = [&](const QString &key) { return rf::text(record, key).value_or(QString()); };
    return TWPublishedGalleryRecord {
        .galleryID = *galleryID,
        .title = text(Field::title),
        .link = text(Field::link),
        .photoCount = rf::integer(record, Field::photoCount).value_or(0),
        .photoRecordNames = texts(record, Field::photoRecordNames),
        .createdAt = rf::date(record, Field::createdAt).value_or(Clock::wallNow().toUTC()),
        .kind = text(Field::kind),
        .sizeOption = text(Field::sizeOption),
        .zoneName = rf::text(record, Field::zoneName),
        .linkAccess = rf::text(record, Field::linkAccess),
        .sourcePaths = texts(record, Field::sourcePaths),
        .sourceAssetIDs = texts(record, Field::sourceAssetIDs),
        .sourceNames = texts(record, Field::sourceNames),
        .publisherDeviceID = text(Field::publisherDeviceID),
        .schemaVersion = rf::schemaVersion(record, Field::schemaVersion),
    };
}

void TWPublishedGalleryRecord::write(CloudRecord &record) const
{
    rf::setText(record, Field::galleryID, galleryID);
    rf::setText(record, Field::title, title);
    rf::setText(record, Field::link, link);
    rf::setInteger(record, Field::photoCount, photoCount);
    record.setValue(Field::photoRecordNames, CloudValue::stringList(photoRecordNames));
    rf::setDate(record, Field::createdAt, createdAt);
    rf::setText(record, Field::kind, kind);
    rf::setText(record, Field::sizeOption, sizeOption);
    rf::setOrRemove(record, Field::zoneName, zoneName);
    rf::setOrRemove(record, Field::linkAccess, linkAccess);
    record.setValue(Field::sourcePaths, CloudValue::stringList(sourcePaths));
    record.setValue(Field::sourceAssetIDs, CloudValue::stringList(sourceAssetIDs));
    record.setValue(Field::sourceNames, CloudValue::stringList(sourceNames));
    rf::setText(record, Field::publisherDeviceID, publisherDeviceID);
    rf::setInteger(record, Field::schemaVersion, schemaVersion);
}

CloudRecordID TWPublishedGalleryRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    return { TWAssetID::galleryRecordName(galleryID), zoneID };
}

CloudRecord TWPublishedGalleryRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::publishedGallery, *this, zoneID);
}

TWPublishedGalleryRecord::Match TWPublishedGalleryRecord::match() const
{
    Match match;
    for (const QString &path : sourcePaths)
        match.paths.insert(path);
    for (qsizetype i = 0; i < sourceNames.size(); ++i) {
        const QString assetID = i < sourceAssetIDs.size() ? sourceAssetIDs[i] : QString();
        if (!assetID.isEmpty())
            match.assetIDs.insert(assetID);
        else if (!sourceNames[i].isEmpty())
            match.namesWithoutAssetID.insert(sourceNames[i]);
    }
    for (const QString &assetID : sourceAssetIDs) {
        if (!assetID.isEmpty())
            match.assetIDs.insert(assetID);
    }
    return match;
}

} // namespace fq
