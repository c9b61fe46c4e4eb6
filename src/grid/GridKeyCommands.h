// What the browser's keyboard shortcuts over the grid mean, decided before the grid's own keys:
// a pure function from the physical key and the modifier bits, so the bridge only carries it out.
#pragma once

#include "grid/GridKeys.h"

#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace fq {

struct GridKeyCommand {
    enum class Kind {
        None,         // not consumed: the grid handles the key itself
        ZoomIn,       // zoom step by 1.5
        ZoomOut,      // zoom step by 2/3
        RotateClockwise,
        RotateCounterclockwise,
        OpenCurrent,  // open the current item with the event's modifiers
        GoToParent,
        SetRating,    // rating 0 to 5 on the develop targets
        ToggleLabel,  // label "Red", "Yellow", "Green" or "Blue" on the develop targets
        MoveToTrash,
        Rename,
    };
    Kind kind = Kind::None;
    int rating = 0;
    QString label;

    bool consumed() const { return kind != Kind::None; }
};

GridKeyCommand gridKeyCommand(GridKey key, std::uint64_t modifiers);

// The zoom step's target: factor × current, clamped to 50 … 1024; none when it would not move
// the size by more than 0.01 (the caller beeps unless the key repeats).
std::optional<double> zoomStepTarget(double current, double factor);

} // namespace fq
