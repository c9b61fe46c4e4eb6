// Asset records; see TWAssetRecord.h.
#include "librarykit/TWAssetRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWFileError.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>

namespace fq {

using AssetField = TWSchema::AssetField;
namespace rf = recordfields;

namespace {

// Takes a whole user-perceived character, so a space carrying a combining mark is no break, nor is
// a carriage return joined to its line feed.
bool isBreakingWhiteSpace(QStringView character)
{
    return character == u" " || character == u"\n" || character == u"\t";
}

// Gives nothing for a text that must not be stored, which makes write remove the key. A text of
// 262144 UTF-8 bytes is still kept; a longer one is dropped whole, never cut.
std::optional<QString> setAsideToWrite(const std::optional<QString> &text)
{
    if (!text || text->isEmpty() || text->toUtf8().size() > TWAssetRecord::maxSetAsideBytes)
        return std::nullopt;
    return text;
}

} // namespace

TWAssetSearchFields::TWAssetSearchFields(QStringList tags_, QList<double> tagScores_, QString ocrText_,
    qint64 faceCount_, qint64 visionVersion_, QString visionDevice_)
    : tags(std::move(tags_))
    , tagScores(std::move(tagScores_))
    , ocrText(std::move(ocrText_))
    , faceCount(faceCount_)
    , visionVersion(visionVersion_)
    , visionDevice(std::move(visionDevice_))
{
    // Pairs go by position, so the surplus of the longer list has no partner: 3 tags with 2 scores
    // leave 2 of each.
    const qsizetype count = std::min(tags.size(), tagScores.size());
    tags.resize(count);
    tagScores.resize(count);
}

std::optional<TWAssetSearchFields> TWAssetSearchFields::fromRecord(const CloudRecord &record)
{
    const auto version = rf::integer(record, AssetField::visionVersion);
    if (!version || *version < 1)
        return std::nullopt;
    const CloudValue *tags = record.value(AssetField::searchTags);
    const CloudValue *scores = record.value(AssetField::searchTagScores);
    // The constructor evens out the lists, so a record with tags but no readable scores ends up
    // with neither, while its text and face count are kept.
    return TWAssetSearchFields(tags ? tags->toStringList().value_or(QStringList()) : QStringList(),
        scores ? scores->toDoubleList().value_or(QList<double>()) : QList<double>(),
        rf::text(record, AssetField::ocrText).value_or(QString()),
        rf::integer(record, AssetField::faceCount).value_or(0), *version,
        rf::text(record, AssetField::visionDevice).value_or(QString()));
}

void TWAssetSearchFields::write(CloudRecord &record) const
{
    // The fields are public, so the lists may differ in length by now. 70 tags and 70 scores are
    // written as 64 each, and 10 tags with 12 scores as 10 each. With 12 tags and 10 scores both
    // go out as they are, and fromRecord cuts them to 10.
    const qsizetype tagCount = std::min(tags.size(), maxTags);
    record.setValue(AssetField::searchTags, CloudValue::stringList(tags.first(tagCount)));
    record.setValue(AssetField::searchTagScores,
        CloudValue::realList(tagScores.first(std::min(tagScores.size(), tagCount))));
    rf::setText(record, AssetField::ocrText, clampOCRText(ocrText));
    rf::setInteger(record, AssetField::faceCount, faceCount);
    rf::setInteger(record, AssetField::visionVersion, visionVersion);
    rf::setText(record, AssetField::visionDevice, visionDevice);
}

QList<std::pair<QString, double>> TWAssetSearchFields::scoredTags() const
{
    QList<std::pair<QString, double>> pairs;
    const qsizetype count = std::min(tags.size(), tagScores.size());
    for (qsizetype i = 0; i < count; ++i)
        pairs.append({ tags[i], tagScores[i] });
    return pairs;
}

QList<std::pair<QString, double>> TWAssetSearchFields::scoredTags(double minScore) const
{
    QList<std::pair<QString, double>> pairs = scoredTags();
    // The negated comparison also drops a score that is not a number, which a plain "less than"
    // test would keep.
    pairs.removeIf([minScore](const auto &pair) { return !(pair.second >= minScore); });
    return pairs;
}

QString TWAssetSearchFields::clampOCRText(const QString &text)
{
    if (text.toUtf8().size() <= TWSchema::ocrTextLimit)
        return text;

    // Character boundaries (user-perceived characters) within the part that fits.
    QList<qsizetype> boundaries { 0 };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype bytes = 0;
    // Walks the text one character at a time and adds up the UTF-8 size of each. The finder
    // returns -1 at the end, which stops the loop.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        bytes += QStringView(text).mid(boundaries.last(), next - boundaries.last()).toUtf8().size();
        // The character that crosses the limit gets no boundary, so the last entry marks the end
        // of the part that fits. With a limit of 4096 and three-byte characters, 1365 of them take
        // 4095 bytes and the next would make 4098.
        if (bytes > TWSchema::ocrTextLimit)
            break;
        boundaries.append(next);
    }
    // The list starts with 0, so it holds one entry more than there are characters. If even the
    // first character is too large, the count is 0, the search below is skipped and the result is
    // empty.
    const qsizetype characterCount = boundaries.size() - 1;
    for (qsizetype index = characterCount - 1; index >= 0; --index) {
        const QStringView character
            = QStringView(text).mid(boundaries[index], boundaries[index + 1] - boundaries[index]);
        if (!isBreakingWhiteSpace(character))
            continue;
        // The index equals the number of characters kept, as the white space itself is cut off
        // too. Of 1365 characters the half is 682, so a space at index 683 or later is used. Only
        // the last white space is tried, because an earlier one would keep even less.
        if (index > characterCount / 2)
            return text.left(boundaries[index]);
        break;
    }
    return text.left(boundaries.last());
}

std::optional<TWAssetRecord> TWAssetRecord::fromRecord(const CloudRecord &record)
{
    if (record.recordType() != TWSchema::RecordType::asset)
        return std::nullopt;
    const auto id = TWAssetID::parseAssetRecordName(record.recordID().recordName);
    if (!id)
        return std::nullopt;
    // The folder link is the one key a record can't do without: if it is missing, is no reference
    // or names no folder, the whole record is refused.
    const CloudValue *folderValue = record.value(AssetField::folderRef);
    const auto folderRef = folderValue ? folderValue->toReference() : std::nullopt;
    if (!folderRef)
        return std::nullopt;
    const auto folderID = TWAssetID::parseFolderRecordName(folderRef->recordID.recordName);
    if (!folderID)
        return std::nullopt;

    // The two flags that aren't stored keep their default of false, so a value read here and
    // written back also writes its pixel size and capture date, including zeros that stood in for
    // missing keys.
    TWAssetRecord value;
    value.id = *id;
    value.folderID = *folderID;
    value.fileName = rf::text(record, AssetField::fileName).value_or(QString());
    value.relativePath = rf::text(record, AssetField::relativePath).value_or(QString());
    value.macRootPath = rf::text(record, AssetField::macRootPath).value_or(QString());
    value.deviceID = rf::text(record, AssetField::deviceID).value_or(QString());
    value.byteSize = rf::integer(record, AssetField::byteSize).value_or(0);
    value.fileModifiedAt = rf::date(record, AssetField::fileModifiedAt).value_or(rf::referenceDate());
    value.contentFingerprint = rf::text(record, AssetField::contentFingerprint).value_or(QString());
    value.pixelWidth = rf::integer(record, AssetField::pixelWidth).value_or(0);
    value.pixelHeight = rf::integer(record, AssetField::pixelHeight).value_or(0);
    value.captureDate = rf::date(record, AssetField::captureDate);
    value.rating = rf::integer(record, AssetField::rating).value_or(0);
    value.label = rf::text(record, AssetField::label);
    value.thumb = rf::asset(record, AssetField::thumb);
    value.thumb256 = rf::asset(record, AssetField::thumb256);
    value.thumb1024 = rf::asset(record, AssetField::thumb1024);
    value.thumb2048 = rf::asset(record, AssetField::thumb2048);
    value.hasProxy = rf::integer(record, AssetField::hasProxy).value_or(0) != 0;
    value.xmpContent = rf::text(record, AssetField::xmpContent).value_or(QString());
    value.xmpAsset = rf::asset(record, AssetField::xmpAsset);
    value.xmpModifiedAt = rf::date(record, AssetField::xmpModifiedAt);
    value.xmpWriterDevice = rf::text(record, AssetField::xmpWriterDevice);
    value.xmpSetAside = rf::text(record, AssetField::xmpSetAside);
    // An empty text counts as none, which matches what setAsideToWrite lets through.
    if (value.xmpSetAside && value.xmpSetAside->isEmpty())
        value.xmpSetAside.reset();
    value.xmpBaseDigest = rf::text(record, AssetField::xmpBaseDigest);
    value.search = TWAssetSearchFields::fromRecord(record);
    value.schemaVersion = rf::schemaVersion(record, AssetField::schemaVersion);
    return value;
}

void TWAssetRecord::write(CloudRecord &record) const
{
    // The reference takes the zone of the record being written, so an asset always points to a
    // folder in its own zone.
    const CloudRecordID folderRecord { TWAssetID::folderRecordName(folderID), record.recordID().zoneID };
    record.setValue(AssetField::folderRef, CloudValue::reference(CloudReference { folderRecord }));
    rf::setText(record, AssetField::fileName, fileName);
    rf::setText(record, AssetField::relativePath, relativePath);
    rf::setText(record, AssetField::macRootPath, macRootPath);
    rf::setText(record, AssetField::deviceID, deviceID);
    rf::setInteger(record, AssetField::byteSize, byteSize);
    rf::setDate(record, AssetField::fileModifiedAt, fileModifiedAt);
    rf::setText(record, AssetField::contentFingerprint, contentFingerprint);
    // Without this test a value that doesn't know the size would replace good numbers with its
    // zeros and remove the capture date.
    if (!pixelSizeIsUnknown) {
        rf::setInteger(record, AssetField::pixelWidth, pixelWidth);
        rf::setInteger(record, AssetField::pixelHeight, pixelHeight);
        rf::setOrRemove(record, AssetField::captureDate, captureDate);
    }
    rf::setInteger(record, AssetField::rating, rating);
    rf::setOrRemove(record, AssetField::label, label);
    const std::pair<const QString &, const std::optional<CloudAsset> &> thumbnails[] = {
        { AssetField::thumb, thumb },
        { AssetField::thumb256, thumb256 },
        { AssetField::thumb1024, thumb1024 },
        { AssetField::thumb2048, thumb2048 },
    };
    for (const auto &[key, asset] : thumbnails) {
        // The flag only affects tiers with no asset at all. A tier whose asset has no local file
        // still goes to the other branch, which leaves the record's file in place.
        if (!asset && clearsMissingThumbs)
            record.removeValue(key);
        else
            rf::setAssetWhenLocal(record, key, asset);
    }
    rf::setInteger(record, AssetField::hasProxy, hasProxy ? 1 : 0);
    rf::setText(record, AssetField::xmpContent, xmpContent);
    // A value without a local sidecar file leaves an earlier one in the record. sidecarText looks
    // at xmpContent first, so a non-empty inline text still wins over that file.
    rf::setAssetWhenLocal(record, AssetField::xmpAsset, xmpAsset);
    rf::setOrRemove(record, AssetField::xmpModifiedAt, xmpModifiedAt);
    rf::setOrRemove(record, AssetField::xmpWriterDevice, xmpWriterDevice);
    // A set-aside text belongs to the text that won over it: a value without one removes it.
    rf::setOrRemove(record, AssetField::xmpSetAside, setAsideToWrite(xmpSetAside));
    rf::setOrRemove(record, AssetField::xmpBaseDigest, xmpBaseDigest);
    // Unlike the optional keys above, missing search fields remove nothing, so a writer without
    // analysis results keeps those already in the record.
    if (search)
        search->write(record);
    rf::setInteger(record, AssetField::schemaVersion, schemaVersion);
}

CloudRecordID TWAssetRecord::recordID(const CloudRecordZoneID &zoneID) const
{
    return { TWAssetID::assetRecordName(id), zoneID };
}

CloudRecord TWAssetRecord::makeRecord(const CloudRecordZoneID &zoneID) const
{
    return rf::makeRecord(TWSchema::RecordType::asset, *this, zoneID);
}

QList<std::pair<int, CloudAsset>> TWAssetRecord::thumbTiers() const
{
    QList<std::pair<int, CloudAsset>> tiers;
    // Must stay in step with thumbTierSizes, as each file is paired with its size by index; thumb
    // is the 512 tier and so comes second. largestThumb and thumbTier rely on the ascending order.
    const std::optional<CloudAsset> *ordered[] = { &thumb256, &thumb, &thumb1024, &thumb2048 };
    for (size_t i = 0; i < std::size(ordered); ++i) {
        if (*ordered[i])
            tiers.append({ thumbTierSizes[i], **ordered[i] });
    }
    return tiers;
}

std::optional<std::pair<int, CloudAsset>> TWAssetRecord::largestThumb() const
{
    const auto tiers = thumbTiers();
    if (tiers.isEmpty())
        return std::nullopt;
    return tiers.last();
}

std::optional<std::pair<int, CloudAsset>> TWAssetRecord::thumbTier(int atLeast) const
{
    const auto tiers = thumbTiers();
    // With tiers 256 and 1024 present, a request for 300 gives 1024, and a request for 2000 falls
    // through to the largest, again 1024.
    for (const auto &tier : tiers) {
        if (tier.first >= atLeast)
            return tier;
    }
    return largestThumb();
}

bool TWAssetRecord::xmpFitsInline() const
{
    // Counts bytes, not characters: 200000 three-byte characters make 600000 bytes and don't fit
    // in 512000.
    return xmpContent.toUtf8().size() <= TWSchema::inlineXMPLimit;
}

std::optional<QByteArray> TWAssetRecord::xmpOverflowData() const
{
    const QByteArray bytes = xmpContent.toUtf8();
    // The same limit as in xmpFitsInline, so bytes come back exactly when that returns false.
    // write doesn't check this limit: the caller has to move the bytes to a file in xmpAsset and
    // empty xmpContent.
    if (bytes.size() <= TWSchema::inlineXMPLimit)
        return std::nullopt;
    return bytes;
}

std::optional<QString> TWAssetRecord::sidecarText() const
{
    if (!xmpContent.isEmpty())
        return xmpContent;
    // Must come before xmpAsset and its fileURL are dereferenced below.
    if (!rf::hasFileLocation(xmpAsset))
        return std::nullopt;
    const auto bytes = readWholeFile(*xmpAsset->fileURL, maxSidecarFileBytes);
    // A file that can't be loaded within the size limit and an empty file both count as no sidecar
    // text.
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return decodeStrictUTF8(*bytes);
}

} // namespace fq
