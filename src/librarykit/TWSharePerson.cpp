// Share people; see TWSharePerson.h.
#include "librarykit/TWSharePerson.h"

namespace fq {

// Takes a snapshot: the two static helpers choose the identifier and name, and permission and
// acceptance are copied over without translation.
TWSharePerson::TWSharePerson(const CloudShareParticipant &participant)
    : id(participantID(participant))
    , name(displayName(participant))
    , permission(participant.permission)
    , acceptance(participant.acceptanceStatus)
    , isOwner(participant.role == CloudShareParticipant::Role::Owner)
{ }

// Tests presence, not content, unlike displayName(): an empty user record name wins over a filled
// e-mail address. Participants with none of the three share the empty identifier, so it cannot
// tell them apart.
QString TWSharePerson::participantID(const CloudShareParticipant &participant)
{
    if (participant.userRecordName)
        return *participant.userRecordName;
    if (participant.lookupEmailAddress)
        return *participant.lookupEmailAddress;
    if (participant.lookupPhoneNumber)
        return *participant.lookupPhoneNumber;
    return QString();
}

std::optional<QString> TWSharePerson::displayName(const CloudShareParticipant &participant)
{
    // Name components can be present and still format to nothing; the search then goes on to the
    // addresses.
    if (participant.nameComponents) {
        const QString name = participant.nameComponents->formatted();
        if (!name.isEmpty())
            return name;
    }
    // The order of this list is the order of preference. Pointers are used so that the optionals
    // are not copied.
    for (const auto *text : { &participant.lookupEmailAddress, &participant.lookupPhoneNumber }) {
        if (*text && !(*text)->isEmpty())
            return **text;
    }
    return std::nullopt;
}

} // namespace fq
