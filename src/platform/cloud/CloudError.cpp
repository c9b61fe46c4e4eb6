// Cloud failures; see CloudError.h.
#include "platform/cloud/CloudError.h"

namespace fq {

QString CloudError::localizedDescription() const
{
    return message + QStringLiteral(" (") + QString::number(number()) + QLatin1Char(')');
}

} // namespace fq
