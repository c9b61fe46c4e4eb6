/*
 * Builds a version's text key, in which an absent origin and an empty one look alike.
 */
#include "librarykit/TWHistoryVersion.h"

namespace fq {

QString TWHistoryVersion::identityKey() const
{
    return QString::number(savedAt.toMSecsSinceEpoch()) + QLatin1Char('|')
        + origin.value_or(QString()) + QLatin1Char('|') + payload;
}

} // namespace fq
