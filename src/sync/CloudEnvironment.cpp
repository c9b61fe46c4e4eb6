// The cloud environment; see CloudEnvironment.h.
#include "sync/CloudEnvironment.h"

namespace fq {

// Picks one environment at compile time through FQ_CLOUD_DEVELOPMENT, builds it on the first call
// and returns that same object from then on.
const CloudEnvironment &CloudEnvironment::current()
{
#ifdef FQ_CLOUD_DEVELOPMENT
    static const CloudEnvironment environment { false, QStringLiteral("scelto alla configurazione (FQ_CLOUD_DEVELOPMENT)") };
#else
    static const CloudEnvironment environment { true, QStringLiteral("SecTask non disponibile") };
#endif
    return environment;
}

} // namespace fq
