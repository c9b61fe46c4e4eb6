// Share metadata values; see CloudShareMetadata.h.
#include "librarykit/CloudShareMetadata.h"

#include <QtCore/QStringList>

namespace fq {

// A nickname alone makes the name non-empty, although formatted() leaves it out.
bool PersonNameComponents::isEmpty() const
{
    return formatted().isEmpty() && nickname.isEmpty();
}

QString PersonNameComponents::formatted() const
{
    QStringList parts;
    for (const QString *part : { &namePrefix, &givenName, &middleName, &familyName, &nameSuffix }) {
        // Parts of only white space are skipped, so the join leaves no doubled or outer spaces.
        const QString trimmed = part->trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace fq
