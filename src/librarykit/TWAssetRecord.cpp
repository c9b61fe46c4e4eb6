// Asset records; see TWAssetRecord.h.
#include "librarykit/TWAssetRecord.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWFileError.h"
#include "librarykit/TWRecordFields.h"
#include "librarykit/TWSchema.h"

#include <QtCore/QTextBoundaryFinder>

#include <algorithm>

namespace fq {

using Field = TWSchema::AssetField;
namespace rf = recordfields;

namespace {

bool isBreakingWhiteSpace(QStringView character)
{
    return character == u" " || character == u"\n" || character == u"\t";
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
    const qsizetype count = std::min(tags.size(), tagScores.size());
    tags.resize(count);
    tagScores.resize(count);
}

std::optional<TWAssetSearchFields> TWAssetSearchFields::fromRecord(const CloudRecord &record)
{
    const auto version = rf::integer(record, Field::visionVersion);
    if (!version || *version < 1)
        return std::nullopt;
    const CloudValue *tags = record.value(Field::searchTags);
    const CloudValue *scores = record.value(Field::searchTagScores);
    return TWAssetSearchFields(tags ? tags->toStringList().value_or(QStringList()) : QStringList(),
        scores ? scores->toDoubleList().value_or(QList<double>()) : QList<double>(),
        rf::text(record, Field::ocrText).value_or(QString()),
        rf::integer(record, Field::faceCount).value_or(0), *version,
        rf::text(record, Field::visionDevice).value_or(QString()));
}

void TWAssetSearchFields::write(CloudRecord &record) const
{
    const qsizetype tagCount = std::min(tags.size(), maxTags);
    record.setValue(Field::searchTags, CloudValue::stringList(tags.first(tagCount)));
    record.setValue(Field::searchTagScores,
        CloudValue::realList(tagScores.first(std::min(tagScores.size(), tagCount))));
    rf::setText(record, Field::ocrText, clampOCRText(ocrText));
    rf::setInteger(record, Field::faceCount, faceCount);
    rf::setInteger(record, Field::visionVersion, visionVersion);
    rf::setText(record, Field::visionDevice, visionDevice);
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
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        bytes += QStringView(text).mid(boundaries.last(), next - boundaries.last()).toUtf8().size();
        if (bytes > TWSchema::ocrTextLimit)
            break;
        boundaries.append(next);
    }
    const qsizetype characterCount = boundaries.size() - 1;
    for (qsizetype index = characterCount - 1; index >= 0; --index) {
        const QStringView character
            = QStringView(text).mid(boundaries[index], boundaries[index + 1] - boundaries[index]);
        if (!isBreakingWhiteSpace(character))
            continue;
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
    const CloudValue *folderValue = record.value(Field::folderRef);
    const auto folderRef = folderValue ? folderValue->toReference() : std::nullopt;
    if (!folderRef)
        return std::nullopt;
    const auto folderID = TWAssetID::parseFolderRecordName(folderRef->recordID.recordName);
    if (!folderID)
        return std::nullopt;

    TWAssetRecord value;
    value.id = *id;
    value.folderID = *folderID;
    value.fileName = rf::text(record, Field::fileName).value_or(QString());
    value.relativePath = rf::text(record, Field::relativePath).value_or(QString());
    value.macRootPath = rf::text(record, Field::macRootPath).value_or(QString());
    value.deviceID = rf::text(record, Field::deviceID).value_or(QString());
    value.byteSize = rf::integer(record, Field::byteSize).value_or(0);
    value.fileModifiedAt = rf::date(record, Field::fileModifiedAt).value_or(rf::referenceDate());
    value.contentFingerprint = rf::text(record, Field::contentFingerprint).value_or(QString());
    value.pixelWidth = rf::integer(record, Field::pixelWidth).value_or(0);
    value.pixelHeight = rf::integer(record, Field::pixelHeight).value_or(0);
    value.captureDate = rf::date(record, Field::captureDate);
    value.rating = rf::integer(record, Field::rating).value_or(0);
    value.label = rf::text(record, Field::label);
    value.thumb = rf::asset(record, Field::thumb);
    value.thumb256 = rf::asset(record, Field::thumb256);
    value.thumb1024 = rf::asset(record, Field::thumb1024);
    value.thumb2048 = rf::asset(record, Field::thumb2048);
    value.hasProxy = rf::integer(record, Field::hasProxy).value_or(0) != 0;
    value.xmpContent = rf::text(record, Field::xmpContent).value_or(QString());
    value.xmpAsset = rf::asset(record, Field::xmpAsset);
    value.xmpModifiedAt = rf::date(record, Field::xmpModifiedAt);
    value.xmpWriterDevice = rf::text(record, Field::xmpWriterDevice);
    value.search = TWAssetSearchFields::fromRecord(record);
    value.schemaVersion = rf::schemaVersion(record, Field::schemaVersion);
    return value;
}

void TWAssetRecord::write(CloudRecord &record) const
{
    const CloudRecordID folderRecord { TWAssetID::folderRecordName(folderID), record.recordID().zoneID };
    record.setValue(Field::folderRef, CloudValue::reference(CloudReference { folderRecord }));
    rf::setText(record, Field::fileName, fileName);
    rf::setText(record, Field::relativePath, relativePath);
    rf::setText(record, Field::macRootPath, macRootPath);
    rf::setText(record, Field::deviceID, deviceID);
    rf::setInteger(record, Field::byteSize, byteSize);
    rf::setDate(record, Field::fileModifiedAt, fileModifiedAt);
    rf::setText(record, Field::contentFingerprint, contentFingerprint);
    if (!pixelSizeIsUnknown) {
        rf::setInteger(record, Field::pixelWidth, pixelWidth);
        rf::setInteger(record, Field::pixelHeight, pixelHeight);
        rf::setOrRemove(record, Field::captureDate, captureDate);
    }
    rf::setInteger(record, Field::rating, rating);
    rf::setOrRemove(record, Field::label, label);
    const std::pair<const QString &, const std::optional<CloudAsset> &> thumbnails[] = {
        { Field::thumb, thumb },
        { Field::thumb256, thumb256 },
        { Field::thumb1024, thumb1024 },
        { Field::thumb2048, thumb2048 },
    };
    for (const auto &[key, asset] : thumbnails) {
        if (!asset && clearsMissingThumbs)
            record.removeValue(key);
        else
            rf::setAssetWhenLocal(record, key, asset);
    }
    rf::setInteger(record, Field::hasProxy, hasProxy ? 1 : 0);
    rf::setText(record, Field::xmpContent, xmpContent);
    rf::setAssetWhenLocal(record, Field::xmpAsset, xmpAsset);
    rf::setOrRemove(record, Field::xmpModifiedAt, xmpModifiedAt);
    rf::setOrRemove(record, Field::xmpWriterDevice, xmpWriterDevice);
    if (search)
        search->write(record);
    rf::setInteger(record, Field::schemaVersion, schemaVersion);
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
    for (const auto &tier : tiers) {
        if (tier.first >= atLeast)
            return tier;
    }
    return largestThumb();
}

bool TWAssetRecord::xmpFitsInline() const
{
    return xmpContent.toUtf8().size() <= TWSchema::inlineXMPLimit;
}

std::optional<QByteArray> TWAssetRecord::xmpOverflowData() const
{
    const QByteArray bytes = xmpContent.toUtf8();
    if (bytes.size() <= TWSchema::inlineXMPLimit)
        return std::nullopt;
    return bytes;
}

std::optional<QString> TWAssetRecord::sidecarText() const
{
    if (!xmpContent.isEmpty())
        return xmpContent;
    if (!rf::hasFileLocation(xmpAsset))
        return std::nullopt;
    const auto bytes = readWholeFile(*xmpAsset->fileURL, maxSidecarFileBytes);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return decodeStrictUTF8(*bytes);
}

} // namespace fq
