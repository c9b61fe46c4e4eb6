// Folder share state; see TWFolderShareState.h.
#include "librarykit/TWFolderShareState.h"

namespace fq {

QList<TWSharePerson> TWFolderShareState::guests() const
{
    QList<TWSharePerson> result;
    for (const TWSharePerson &person : participants) {
        if (!person.isOwner)
            result.append(person);
    }
    return result;
}

} // namespace fq
