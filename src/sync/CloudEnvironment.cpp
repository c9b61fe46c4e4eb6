// The cloud environment; see CloudEnvironment.h.
#include "sync/CloudEnvironment.h"

namespace fq {

const CloudEnvironment &CloudEnvironment::current()
{
    static const CloudEnvironment environment { false,
        QStringLiteral("SecTask non disponibile") };
    return environment;
}

} // namespace fq
