// One synced folder of the cloud library as a value, and its mapping to and from a "TWFolder"
// record named "folder-" and the folder's UUID: where the folder lives (which device, root and
// path) and, when known, its preview image, photo count and total size.
#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

struct TWFolderRecord {
    QUuid id;
    QString displayName;
    QString displayPath; // names separated by "/"
    QString macPath; // an absolute path on the owning device, or a device path
    QString rootName;
    QString deviceID; // may be empty
    QString deviceName;
    std::optional<CloudAsset> thumbnail;
    qint64 photoCount = -1; // -1: not known, never written
    qint64 totalBytes = -1; // -1: not known, never written
    qint64 schemaVersion = 1;

    // Nothing unless the type is "TWFolder" and the name is "folder-" and a UUID; every other
    // key takes its default.
    static std::optional<TWFolderRecord> fromRecord(const CloudRecord &record);
    // A value without counts or preview leaves the record's own in place.
    void write(CloudRecord &record) const;
    CloudRecordID recordID(const CloudRecordZoneID &zoneID) const;
    CloudRecord makeRecord(const CloudRecordZoneID &zoneID) const;

    // True when deviceID is not empty and differs from this device's identifier.
    bool isFromOtherDevice(const QString &thisDeviceID) const;
    // The names of displayPath, empty names dropped.
    QStringList displayPathComponents() const;
    static QString joinDisplayPath(const QStringList &names);

    bool operator==(const TWFolderRecord &) const = default;
};

} // namespace fq
