// The language model's availability; see SearchModelInterpretation.h.
#include "search/SearchModelInterpretation.h"

#include "platform/defaults/Defaults.h"
#include "search/ModelSessionBox.h"
#include "search/OnDeviceModels.h"

#include <QtCore/QCoreApplication>

namespace fq {

namespace {

// Answers two separate questions: whether the user allows the language model to read searches, a
// setting in Defaults, and whether the model can run, which is asked of the shared session's model
// on each call. The message functions turn the second answer into translated text, and no message
// means that the model is available.
QString trAvailability(const char *source)
{
    return QCoreApplication::translate("SearchModel", source);
}

} // namespace

bool isModelInterpretationEnabled()
{
    const QString key = QStringLiteral("TWSearchModelInterpretation");
    const Defaults &defaults = Defaults::shared();
    // An absent key counts as on, so its presence is tested before its value.
    return !defaults.contains(key) || defaults.boolValue(key);
}

ModelSearchAvailability modelSearchAvailability()
{
    return ModelSessionBox::shared()->model()->availability();
}

QString modelNotInstalledMessage(const QString &folder)
{
    // The folder is inserted after translation, so each translation must keep "%1".
    return trAvailability("No language model is installed. Put a .gguf instruct model in %1 and the search field "
                          "will ask it; until then the search grammar reads your phrases, as it always has.")
        .arg(folder);
}

std::optional<QString> modelSearchAvailabilityMessage(ModelSearchAvailability availability)
{
    // No default label, so a compiler can warn when a new enumerator lacks its case; the return
    // after the switch covers values outside the enumeration.
    switch (availability) {
    case ModelSearchAvailability::available:
        return std::nullopt;
    case ModelSearchAvailability::needsNewerSystem:
        return trAvailability("Needs a newer system. On this computer the search grammar reads your "
                              "phrases, as it always has.");
    case ModelSearchAvailability::deviceNotEligible:
        return trAvailability("This computer cannot run the on-device language model. The search grammar "
                              "reads your phrases, as it always has.");
    case ModelSearchAvailability::intelligenceDisabled:
        return trAvailability("The on-device language model is turned off in the system settings.");
    case ModelSearchAvailability::modelNotReady:
        return modelNotInstalledMessage(onDeviceModelsFolder());
    }
    return std::nullopt;
}

std::optional<QString> modelSearchAvailabilityMessage()
{
    return ModelSessionBox::shared()->model()->availabilityMessage();
}

} // namespace fq
