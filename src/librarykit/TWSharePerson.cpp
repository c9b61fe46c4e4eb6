// Participant names; see TWSharePerson.h.
#include "librarykit/TWSharePerson.h"

namespace fq {

std::optional<QString> TWSharePerson::displayName(const CloudShareParticipant &participant)
{
    if (participant.nameComponents) {
        const QString name = participant.nameComponents->formatted();
        if (!name.isEmpty())
            return name;
    }
    if (!participant.lookupEmailAddress.isEmpty())
        return participant.lookupEmailAddress;
    if (!participant.lookupPhoneNumber.isEmpty())
        return participant.lookupPhoneNumber;
    return std::nullopt;
}

} // namespace fq
