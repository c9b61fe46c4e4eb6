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
// This computer has no on-device language model: deviceNotEligible.
ModelSearchAvailability modelSearchAvailability();
// Why the model cannot be used; nothing when it can.
std::optional<QString> modelSearchAvailabilityMessage(ModelSearchAvailability availability);

} // namespace fq
