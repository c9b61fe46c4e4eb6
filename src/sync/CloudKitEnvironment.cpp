// The cloud environment; see CloudKitEnvironment.h.
#include "sync/CloudKitEnvironment.h"

namespace fq {

const CloudKitEnvironment &CloudKitEnvironment::current()
{
    static const CloudKitEnvironment environment { false,
        QStringLiteral("SecTask non disponibile") };
    return environment;
}

} // namespace fq
