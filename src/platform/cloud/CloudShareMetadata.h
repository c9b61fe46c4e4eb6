// What the cloud layer tells a user about a share link they opened: the share, its zone, who owns
// it and what the user is or may become on it.
#pragma once

#include "platform/cloud/CloudRecordID.h"
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/CloudShareParticipant.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace fq {

struct CloudShareMetadata {
    QString containerIdentifier;
    CloudRecordZoneID zoneID; // the zone of the share record, named as the recipient names it
    CloudShareParticipant owner; // the share's owner participant
    std::optional<PersonNameComponents> ownerIdentityNameComponents;
    QUrl url;
    CloudShare share;
    // The opening user's place on the share: an invited participant's own, the public role and
    // permission when the link lets anyone in, the owner's for the owner.
    CloudShareParticipant::Role participantRole = CloudShareParticipant::Role::Unknown;
    CloudShareParticipant::AcceptanceStatus participantStatus
        = CloudShareParticipant::AcceptanceStatus::Unknown;
    CloudShareParticipant::Permission participantPermission = CloudShareParticipant::Permission::Unknown;
};

} // namespace fq
