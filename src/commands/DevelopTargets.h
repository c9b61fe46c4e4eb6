// Which images a develop or sidecar command acts on: the grid's selection, else a multi-selection
// that holds the current image, else the current image, always limited to the open listing.
#pragma once

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace fq {

struct DevelopTargetInputs {
    std::optional<QString> currentImage; // the selected image, resolved in the listing when it can be
    QStringList multiSelection; // in its stored order
    QSet<QString> listing; // every image of the open listing
    std::optional<QStringList> gridSelection; // in display order; none while no grid is attached
};

QStringList selectedDevelopTargets(const DevelopTargetInputs &inputs);

// The live inputs come from the browser and the attached grid, which register their answer here
// (main thread).
using DevelopTargetInputsProvider = std::function<DevelopTargetInputs()>;
void setDevelopTargetInputsProvider(DevelopTargetInputsProvider provider);
// Main thread; empty while no provider is registered.
QStringList selectedDevelopTargets();

} // namespace fq
