// A share record: the one record of a zone that grants other people access to every record in
// that zone (a zone-wide share), with its title, type, picture, public permission, link and
// participants.
#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QtCore/QByteArray>

#include <optional>

namespace fq {

// A CloudShare is a CloudRecord (it can be saved, fetched and deleted like one) with typed access
// to what makes it a share; it adds no state, so a copy as a CloudRecord loses nothing.
class CloudShare : public CloudRecord
{
public:
    using Permission = CloudShareParticipant::Permission;

    static inline const QString recordTypeName = QStringLiteral("cloudkit.share");
    static inline const QString zoneWideShareRecordName = QStringLiteral("cloudkit.zoneshare");
    struct SystemFieldKey {
        static inline const QString title = QStringLiteral("cloudkit.title");
        static inline const QString shareType = QStringLiteral("cloudkit.type");
        static inline const QString thumbnailImageData = QStringLiteral("cloudkit.thumbnailImageData");
    };

    CloudShare() { m_share = CloudShareContent {}; }
    // A new, unsaved share of the whole zone, with no participants and no public access.
    explicit CloudShare(const CloudRecordZoneID &zoneID);
    // The share a record holds, or nothing when it is no share record.
    static std::optional<CloudShare> fromRecord(const CloudRecord &record);

    Permission publicPermission() const { return m_share->publicPermission; }
    void setPublicPermission(Permission permission) { m_share->publicPermission = permission; }
    // Assigned by the store when the share is first saved.
    const std::optional<QUrl> &url() const { return m_share->url; }

    // In the share's order; the owner is one of them once the share is saved.
    const QList<CloudShareParticipant> &participants() const { return m_share->participants; }
    std::optional<CloudShareParticipant> owner() const;
    // Invites a person, found by user record name, e-mail address or phone number when saved.
    void addParticipant(const CloudShareParticipant &participant);
    void removeParticipant(qsizetype index);
    void setParticipantPermission(qsizetype index, Permission permission);

private:
    explicit CloudShare(const CloudRecord &record)
        : CloudRecord(record)
    { }
};

} // namespace fq
