// How a participant of a share is named to the user.
#pragma once

#include "librarykit/CloudShareMetadata.h"

#include <QtCore/QString>

#include <optional>

namespace fq {

class TWSharePerson
{
public:
    TWSharePerson() = delete;

    // The participant's formatted name, else its e-mail address, else its phone number; none
    // when all are empty.
    static std::optional<QString> displayName(const CloudShareParticipant &participant);
};

} // namespace fq
