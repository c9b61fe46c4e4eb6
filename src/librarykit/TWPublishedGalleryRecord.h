// A published gallery as a record of the user's library zone ("TWPublishedGallery", named
// "gallery-" and the gallery identifier): how to reach it and which local photos it was made
// from, with the rule that recognises a photo as part of it.
#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

struct TWPublishedGalleryRecord {
    // Which local photos a gallery came from.
    struct Match {
        QSet<QString> paths;
        QSet<QString> assetIDs;
        QSet<QString> namesWithoutAssetID;

        // The path, else the identity, else a file name recorded without identity; exact texts.
        bool matches(const QString &path, const std::optional<QString> &assetID, const std::optional<QString> &fileName) const;
        void formUnion(const Match &other);
        bool isEmpty() const;

        bool operator==(const Match &) const = default;
    };

    QString galleryID;
    QString title;
    QString link;
    qint64 photoCount = 0;
    QStringList photoRecordNames;
    QDateTime createdAt;
    QString kind; // "webLink", "iCloudShare" or "publicWeb"
    QString sizeOption; // "web", "fullRes" or "original"
    std::optional<QString> zoneName;
    std::optional<QString> linkAccess; // "anyoneWithLink" or "invitedOnly"
    QStringList sourcePaths;
    QStringList sourceAssetIDs; // parallel to sourceNames; empty for a photo without identity
    QStringList sourceNames;
    QString publisherDeviceID;
    qint64 schemaVersion = 1;

    // Nothing unless the type is "TWPublishedGallery" and the name is "gallery-" and at least one
    // character; a missing "createdAt" reads as the current time.
    static std::optional<TWPublishedGalleryRecord> fromRecord(const CloudRecord &record);
    // Sets all fifteen keys; an absent zone name or link access removes its key.
    void write(CloudRecord &record) const;
    CloudRecordID recordID(const CloudRecordZoneID &zoneID) const;
    CloudRecord makeRecord(const CloudRecordZoneID &zoneID) const;
    Match match() const;

    bool operator==(const TWPublishedGalleryRecord &) const = default;
};

} // namespace fq
