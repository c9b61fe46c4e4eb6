// One photo of the cloud library as a value, and its mapping to and from a "TWAsset" record named
// "asset-" and the photo's UUID: the file's identity and place, size and dates, pixel size,
// rating and label, up to four thumbnails, the sidecar text (inline or as a file) and the search
// fields that carry on-device image analysis to the user's other devices.
#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>
#include <utility>

namespace fq {

// The search fields of an asset record. Made by the initialiser or read from a record, the tags
// and their scores have the same length, position by position.
struct TWAssetSearchFields {
    static constexpr qsizetype maxTags = 64;

    QStringList tags;
    QList<double> tagScores;
    QString ocrText;
    qint64 faceCount = 0;
    qint64 visionVersion = 0; // a record without a version of at least 1 carries no search fields
    QString visionDevice;

    TWAssetSearchFields() = default;
    // Cuts both lists to the shorter one's length.
    TWAssetSearchFields(QStringList tags, QList<double> tagScores, QString ocrText, qint64 faceCount,
        qint64 visionVersion, QString visionDevice);

    // Nothing unless "visionVersion" holds a number of at least 1. Reading applies no limit.
    static std::optional<TWAssetSearchFields> fromRecord(const CloudRecord &record);
    // Writes at most maxTags tags and scores and at most 4096 UTF-8 bytes of OCR text.
    void write(CloudRecord &record) const;

    QList<std::pair<QString, double>> scoredTags() const;
    QList<std::pair<QString, double>> scoredTags(double minScore) const;
    // The text cut to at most 4096 UTF-8 bytes, never inside a character, and back to the last
    // space, line feed or tab when that keeps more than half of the characters.
    static QString clampOCRText(const QString &text);

    bool operator==(const TWAssetSearchFields &) const = default;
};

struct TWAssetRecord {
    static constexpr int thumbTierSizes[] = { 256, 512, 1024, 2048 };
    // Readers of an "xmpAsset" file load at most this much; a larger file carries no sidecar text.
    static constexpr qint64 maxSidecarFileBytes = 16 * 1024 * 1024;
    // Beside an inline sidecar text the record stays within the library's record size.
    static constexpr qsizetype maxSetAsideBytes = 256 * 1024;

    QUuid id;
    QUuid folderID;
    QString fileName;
    QString relativePath;
    QString macRootPath; // an absolute path on the owning device, or a device path
    QString deviceID;
    qint64 byteSize = 0;
    QDateTime fileModifiedAt;
    QString contentFingerprint;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    std::optional<QDateTime> captureDate;
    qint64 rating = 0;
    std::optional<QString> label;
    std::optional<CloudAsset> thumb; // 512 pixels on the long edge
    std::optional<CloudAsset> thumb256;
    std::optional<CloudAsset> thumb1024;
    std::optional<CloudAsset> thumb2048;
    // Not stored: writing removes the thumbnail keys of the tiers this value lacks.
    bool clearsMissingThumbs = false;
    // Not stored: writing leaves "pixelWidth", "pixelHeight" and "captureDate" as they are.
    bool pixelSizeIsUnknown = false;
    bool hasProxy = false;
    QString xmpContent; // the sidecar text when it fits inline, else empty
    std::optional<CloudAsset> xmpAsset; // the sidecar file when its text is too large
    std::optional<QDateTime> xmpModifiedAt;
    std::optional<QString> xmpWriterDevice;
    // The sidecar text of an edit made elsewhere without knowledge of this one, which this text
    // won over: each computer that held either keeps the other beside the photo. Written only up to
    // maxSetAsideBytes; a record of an older program has none.
    std::optional<QString> xmpSetAside;
    // The digest of the sidecar text the edit was made over, when the writer knows it.
    std::optional<QString> xmpBaseDigest;
    std::optional<TWAssetSearchFields> search;
    qint64 schemaVersion = 1;

    // Nothing unless the type is "TWAsset", the name is "asset-" and a UUID, and "folderRef" is a
    // reference to a record named "folder-" and a UUID; every other key takes its default.
    static std::optional<TWAssetRecord> fromRecord(const CloudRecord &record);
    void write(CloudRecord &record) const;
    CloudRecordID recordID(const CloudRecordZoneID &zoneID) const;
    CloudRecord makeRecord(const CloudRecordZoneID &zoneID) const;

    // (long edge, file) of the tiers present, ascending.
    QList<std::pair<int, CloudAsset>> thumbTiers() const;
    std::optional<std::pair<int, CloudAsset>> largestThumb() const;
    // The first tier at least that large, else the largest, else nothing.
    std::optional<std::pair<int, CloudAsset>> thumbTier(int atLeast) const;

    // Whether xmpContent is at most 512000 UTF-8 bytes.
    bool xmpFitsInline() const;
    // The sidecar's bytes when they must travel as a file; nothing when they fit inline.
    std::optional<QByteArray> xmpOverflowData() const;
    // The sidecar text the record carries: a non-empty xmpContent, else the text of the xmpAsset
    // file read as UTF-8 (at most maxSidecarFileBytes); nothing when neither gives text.
    std::optional<QString> sidecarText() const;

    bool operator==(const TWAssetRecord &) const = default;
};

} // namespace fq
