// One person on a folder's share, as the sharing windows show them: identifier, name, permission,
// acceptance and whether they own the share.
#pragma once

#include "platform/cloud/CloudShareParticipant.h"

#include <QtCore/QString>

#include <optional>

namespace fq {

struct TWSharePerson {
    // The participant's user record name, else its look-up e-mail address, else its phone number
    // (each taken as it is, an empty one too), else the empty text.
    QString id;
    std::optional<QString> name;
    CloudShareParticipant::Permission permission = CloudShareParticipant::Permission::Unknown;
    CloudShareParticipant::AcceptanceStatus acceptance
        = CloudShareParticipant::AcceptanceStatus::Unknown;
    bool isOwner = false;

    TWSharePerson() = default;
    explicit TWSharePerson(const CloudShareParticipant &participant);

    static QString participantID(const CloudShareParticipant &participant);
    // The participant's formatted name, else its e-mail address, else its phone number, the first
    // that is not empty; none when all are empty or absent.
    static std::optional<QString> displayName(const CloudShareParticipant &participant);

    bool operator==(const TWSharePerson &) const = default;
};

} // namespace fq
