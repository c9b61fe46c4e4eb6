// The language model's availability; see SearchModelInterpretation.h.
#include "search/SearchModelInterpretation.h"

#include "platform/defaults/Defaults.h"

#include <QtCore/QCoreApplication>

namespace fq {

bool isModelInterpretationEnabled()
{
    const QString key = QStringLiteral("TWSearchModelInterpretation");
    const Defaults &defaults = Defaults::shared();
    return !defaults.contains(key) || defaults.boolValue(key);
}

ModelSearchAvailability modelSearchAvailability()
{
    return ModelSearchAvailability::deviceNotEligible;
}

std::optional<QString> modelSearchAvailabilityMessage(ModelSearchAvailability availability)
{
    const auto text
        = [](const char *source) { return QCoreApplication::translate("SearchModel", source); };
    switch (availability) {
    case ModelSearchAvailability::available:
        return std::nullopt;
    case ModelSearchAvailability::needsNewerSystem:
        return text("Needs a newer system. On this computer the search grammar reads your "
                    "phrases, as it always has.");
    case ModelSearchAvailability::deviceNotEligible:
        return text("This computer has no on-device language model. The search grammar reads "
                    "your phrases, as it always has.");
    case ModelSearchAvailability::intelligenceDisabled:
        return text("The on-device language model is turned off in the system settings.");
    case ModelSearchAvailability::modelNotReady:
        return text("The on-device model is still downloading. It will work as soon as the "
                    "system has finished.");
    }
    return std::nullopt;
}

} // namespace fq
