// Identifiers of the cloud layer: a record zone (name and owner) and a record (name and zone).
// They hold only names, never a store's row or file, so every backend can use them as they are.
#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QString>

namespace fq {

struct CloudRecordZoneID {
    // The owner name by which a user names the zones of their own private database.
    static inline const QString currentUserDefaultName = QStringLiteral("__defaultOwner__");
    // The one zone of the public database.
    static inline const QString defaultZoneName = QStringLiteral("_defaultZone");
    static CloudRecordZoneID defaultZone() { return { defaultZoneName, currentUserDefaultName }; }

    QString zoneName;
    QString ownerName = currentUserDefaultName;

    bool operator==(const CloudRecordZoneID &) const = default;
    bool operator<(const CloudRecordZoneID &other) const
    {
        return ownerName != other.ownerName ? ownerName < other.ownerName : zoneName < other.zoneName;
    }
};

struct CloudRecordID {
    QString recordName;
    CloudRecordZoneID zoneID;

    bool operator==(const CloudRecordID &) const = default;
    bool operator<(const CloudRecordID &other) const
    {
        return zoneID == other.zoneID ? recordName < other.recordName : zoneID < other.zoneID;
    }
};

inline size_t qHash(const CloudRecordZoneID &zoneID, size_t seed = 0)
{
    return qHashMulti(seed, zoneID.zoneName, zoneID.ownerName);
}

inline size_t qHash(const CloudRecordID &recordID, size_t seed = 0)
{
    return qHashMulti(seed, recordID.recordName, recordID.zoneID);
}

} // namespace fq
