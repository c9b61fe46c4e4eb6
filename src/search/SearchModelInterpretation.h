// Whether typed searches may be read by an on-device language model, and why not.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq {

enum class ModelSearchAvailability {
    available,
    needsNewerSystem,
    deviceNotEligible,
    intelligenceDisabled,
    modelNotReady,
};

// "TWSearchModelInterpretation", true when absent.
bool isModelInterpretationEnabled();
// The program's model's (ModelSessionBox::shared()), read afresh: modelNotReady until the user
// installs one.
ModelSearchAvailability modelSearchAvailability();
// Why the model cannot be used; nothing when it can.
std::optional<QString> modelSearchAvailabilityMessage(ModelSearchAvailability availability);
// The program's model's reason, with what the user can do (which file failed and why).
std::optional<QString> modelSearchAvailabilityMessage();
// No model file: where one goes.
QString modelNotInstalledMessage(const QString &folder);

} // namespace fq
