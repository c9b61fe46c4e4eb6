// The cloud environment; see CloudEnvironment.h.
#include "platform/cloud/CloudEnvironment.h"

namespace fq {

namespace {

const QString developmentMark = QStringLiteral("~development");

// Holds the test override; empty means the built environment applies.
std::optional<CloudEnvironment> &overridden()
{
    static std::optional<CloudEnvironment> environment;
    return environment;
}

} // namespace

// The override is looked up on each call, ahead of the built value. A reference to it refers to
// storage that setCurrentForTesting changes, so don't hold one across that call.
const CloudEnvironment &CloudEnvironment::current()
{
    if (const auto &forTesting = overridden())
        return *forTesting;
#ifdef FQ_CLOUD_DEVELOPMENT
    static const CloudEnvironment environment { false, QStringLiteral("chosen when the build was configured (FQ_CLOUD_DEVELOPMENT)") };
#else
    static const CloudEnvironment environment { true, QStringLiteral("SecTask non disponibile") };
#endif
    return environment;
}

void CloudEnvironment::setCurrentForTesting(std::optional<CloudEnvironment> environment)
{
    overridden() = std::move(environment);
}

QString CloudEnvironment::name() const
{
    return production ? QStringLiteral("Production") : QStringLiteral("Development");
}

QString CloudEnvironment::markedShareURL(const QString &link) const
{
    // Already marked links come back as they are, so marking twice adds nothing.
    if (production || link.isEmpty() || link.endsWith(developmentMark))
        return link;
    // For example "abc" becomes "abc#~development", and "abc#key" becomes "abc#key~development",
    // keeping a single "#".
    return link + (link.contains(QLatin1Char('#')) ? QString() : QStringLiteral("#")) + developmentMark;
}

} // namespace fq
