// Published gallery records; see TWPublishedGalleryRecord.h.
#include "librarykit/TWPublishedGalleryRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"
#include "platform/dispatch/Clock.h"

namespace fq {

namespace rf = recordfields;
using PublishedGalleryField = TWSchema::PublishedGalleryField;

namespace {

// A list of texts, a single text as a list of one, anything else as no list.
QStringList texts(const CloudRecord &record, const QString &key)
{
    // The pointer is null when the record lacks the key, so it is tested before use. The list
    // reading comes first and the single text second, so a value stored as the text "a.jpg" still
    // reads as a list holding "a.jpg".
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

// Merges set by set, so a photo matches the union exactly when it matches one of the two operands.
// Duplicates collapse in the sets.
void TWPublishedGalleryRecord::Match::formUnion(const Match &other)
{
    paths.unite(other.paths);
    assetIDs.unite(other.assetIDs);
    namesWithoutAssetID.unite(other.namesWithoutAssetID);
}

// An empty match recognises no photo, since matches() finds nothing in three empty sets.
bool TWPublishedGalleryRecord::Match::isEmpty() const
{
    return paths.isEmpty() && assetIDs.isEmpty() && namesWithoutAssetID.isEmpty();
}

std::optional<TWPublishedGalleryRecord> TWPublishedGalleryRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::publishedGallery)
        return std::nullopt;
    // The identifier comes from the record's name, not from its "galleryID" key, so a differing or
    // missing key has no influence. recordID() builds the name from the same identifier, which
    // keeps reading and writing on one record.
    const auto galleryID = TWAssetID::parseGalleryRecordName(record.recordID().recordName);
    if (!galleryID)
        return std::nullopt;
    // Folds a missing key into the empty text. The zone name and link access below call rf::text
    // directly instead, because for them absent and empty must stay distinct: write() removes the
    // key in one case and stores an empty text in the other.
    const auto text = [&](const QString &key) { return rf::text(record, key).value_or(QString()); };
    // The designated initialisers must keep the order in which the header declares the fields.
    // Because a missing creation date is filled from the clock, reading the same dateless record
    // twice can give two values that compare unequal.
    return TWPublishedGalleryRecord {
        .galleryID = *galleryID,
        .title = text(PublishedGalleryField::title),
        .link = text(PublishedGalleryField::link),
        .photoCount = rf::integer(record, PublishedGalleryField::photoCount).value_or(0),
        .photoRecordNames = texts(record, PublishedGalleryField::photoRecordNames),
        .createdAt = rf::date(record, PublishedGalleryField::createdAt).value_or(Clock::wallNow().toUTC()),
        .kind = text(PublishedGalleryField::kind),
        .sizeOption = text(PublishedGalleryField::sizeOption),
        .zoneName = rf::text(record, PublishedGalleryField::zoneName),
        .linkAccess = rf::text(record, PublishedGalleryField::linkAccess),
        .sourcePaths = texts(record, PublishedGalleryField::sourcePaths),
        .sourceAssetIDs = texts(record, PublishedGalleryField::sourceAssetIDs),
        .sourceNames = texts(record, PublishedGalleryField::sourceNames),
        .publisherDeviceID = text(PublishedGalleryField::publisherDeviceID),
        .schemaVersion = rf::schemaVersion(record, PublishedGalleryField::schemaVersion),
    };
}

// Changes the record in place and leaves keys outside this list as they are. A new field has to be
// added here, in fromRecord() and in the schema, or it is lost on a round trip.
void TWPublishedGalleryRecord::write(CloudRecord &record) const
{
    rf::setText(record, PublishedGalleryField::galleryID, galleryID);
    rf::setText(record, PublishedGalleryField::title, title);
    rf::setText(record, PublishedGalleryField::link, link);
    rf::setInteger(record, PublishedGalleryField::photoCount, photoCount);
    // Lists are set even when empty, so an old list in the record is replaced rather than left
    // behind.
    record.setValue(PublishedGalleryField::photoRecordNames, CloudValue::stringList(photoRecordNames));
    rf::setDate(record, PublishedGalleryField::createdAt, createdAt);
    rf::setText(record, PublishedGalleryField::kind, kind);
    rf::setText(record, PublishedGalleryField::sizeOption, sizeOption);
    rf::setOrRemove(record, PublishedGalleryField::zoneName, zoneName);
    rf::setOrRemove(record, PublishedGalleryField::linkAccess, linkAccess);
    record.setValue(PublishedGalleryField::sourcePaths, CloudValue::stringList(sourcePaths));
    record.setValue(PublishedGalleryField::sourceAssetIDs, CloudValue::stringList(sourceAssetIDs));
    record.setValue(PublishedGalleryField::sourceNames, CloudValue::stringList(sourceNames));
    rf::setText(record, PublishedGalleryField::publisherDeviceID, publisherDeviceID);
    rf::setInteger(record, PublishedGalleryField::schemaVersion, schemaVersion);
}

CloudRecordID TWPublishedGalleryRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    return { TWAssetID::galleryRecordName(galleryID), zoneID };
}

// The shared template calls recordID() for the name and then write() for the keys.
CloudRecord TWPublishedGalleryRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::publishedGallery, *this, zoneID);
}

// Sorts the sources into the three sets that matches() consults. With names "a.jpg", "b.jpg" and
// identities "X", "", the result holds identity X and the bare name "b.jpg"; "a.jpg" is left out
// because X already stands for it.
TWPublishedGalleryRecord::Match TWPublishedGalleryRecord::match() const
{
    Match match;
    for (const QString &path : sourcePaths)
        match.paths.insert(path);
    for (qsizetype i = 0; i < sourceNames.size(); ++i) {
        // The identity list may be shorter than the name list; a name past its end counts as one
        // without identity.
        const QString assetID = i < sourceAssetIDs.size() ? sourceAssetIDs[i] : QString();
        if (!assetID.isEmpty())
            match.assetIDs.insert(assetID);
        else if (!sourceNames[i].isEmpty())
            match.namesWithoutAssetID.insert(sourceNames[i]);
    }
    // The loop above stops at the last name, so this pass picks up identities beyond it. Those
    // already inserted are absorbed by the set.
    for (const QString &assetID : sourceAssetIDs) {
        if (!assetID.isEmpty())
            match.assetIDs.insert(assetID);
    }
    return match;
}

} // namespace fq
