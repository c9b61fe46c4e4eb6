// What the cloud layer tells about a share link the user opened: the share's container, its
// record zone and who owns it.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq {

struct PersonNameComponents {
    QString namePrefix;
    QString givenName;
    QString middleName;
    QString familyName;
    QString nameSuffix;
    QString nickname;

    bool isEmpty() const;
    // The name in the usual reading order ("Given Middle Family"), without nickname.
    QString formatted() const;
};

struct CloudRecordZoneID {
    QString zoneName;
    QString ownerName;
};

// One participant of a share as its user identity describes it.
struct CloudShareParticipant {
    std::optional<PersonNameComponents> nameComponents;
    QString lookupEmailAddress;
    QString lookupPhoneNumber;
};

struct CloudShareMetadata {
    QString containerIdentifier;
    CloudRecordZoneID zoneID; // the zone of the share record
    CloudShareParticipant owner; // the share's owner participant
    std::optional<PersonNameComponents> ownerIdentityNameComponents;
};

} // namespace fq
