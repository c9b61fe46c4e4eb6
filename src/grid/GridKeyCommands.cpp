// The grid's browser shortcuts; see GridKeyCommands.h.
#include "grid/GridKeyCommands.h"

#include "grid/GridGeometry.h"

#include <cmath>

namespace fq {

namespace {

// Decides which browser command a key press stands for, and how far a zoom step goes, without
// keeping any state. gridKeyCommand first tries the shortcuts that belong to the held modifiers; a
// key they do not take falls through to the Backslash and F2 tests and ends as None.
GridKeyCommand make(GridKeyCommand::Kind kind, int rating = 0, const QString &label = {})
{
    GridKeyCommand command;
    command.kind = kind;
    command.rating = rating;
    command.label = label;
    return command;
}

} // namespace

GridKeyCommand gridKeyCommand(GridKey key, std::uint64_t flags)
{
    using Kind = GridKeyCommand::Kind;
    const bool command = flags & modifier::Command;
    const bool control = flags & modifier::Control;
    const bool option = flags & modifier::Option;
    // Zoom accepts Command or Control, the second switch Command only. Shift is not examined, so
    // it changes none of these results.
    if (command || control) {
        switch (key) {
        case GridKey::Equal:
        case GridKey::KeypadPlus: return make(Kind::ZoomIn);
        case GridKey::Minus:
        case GridKey::KeypadMinus: return make(Kind::ZoomOut);
        default: break;
        }
        if (command) {
            switch (key) {
            case GridKey::RightBracket: return make(Kind::RotateClockwise);
            case GridKey::LeftBracket: return make(Kind::RotateCounterclockwise);
            case GridKey::Down: return make(Kind::OpenCurrent);
            case GridKey::Up: return make(Kind::GoToParent);
            default: break;
            }
        }
    } else if (!option) {
        // Reached only without Command, Control and Option, so a digit pressed with one of them
        // sets neither rating nor label.
        switch (key) {
        case GridKey::Digit0: return make(Kind::SetRating, 0);
        case GridKey::Digit1: return make(Kind::SetRating, 1);
        case GridKey::Digit2: return make(Kind::SetRating, 2);
        case GridKey::Digit3: return make(Kind::SetRating, 3);
        case GridKey::Digit4: return make(Kind::SetRating, 4);
        case GridKey::Digit5: return make(Kind::SetRating, 5);
        case GridKey::Digit6: return make(Kind::ToggleLabel, 0, QStringLiteral("Red"));
        case GridKey::Digit7: return make(Kind::ToggleLabel, 0, QStringLiteral("Yellow"));
        case GridKey::Digit8: return make(Kind::ToggleLabel, 0, QStringLiteral("Green"));
        case GridKey::Digit9: return make(Kind::ToggleLabel, 0, QStringLiteral("Blue"));
        default: break;
        }
    }
    // Tested after the switches and whatever the modifiers are, unlike F2 below.
    if (key == GridKey::Backslash)
        return make(Kind::MoveToTrash);
    if (key == GridKey::F2 && !command && !control && !option)
        return make(Kind::Rename);
    return make(Kind::None);
}

std::optional<double> zoomStepTarget(double current, double factor)
{
    double target = factor * current;
    // Written as a negation so that NaN also ends at the minimum.
    if (!(target > GridGeometry::MinimumThumbnailSize))
        target = GridGeometry::MinimumThumbnailSize;
    if (target > GridGeometry::MaximumThumbnailSize)
        target = GridGeometry::MaximumThumbnailSize;
    // From 800 a step of 1.5 gives 1200, cut to 1024; from 1024 the target is again 1024, so there
    // is no step.
    if (!(std::abs(target - current) > 0.01))
        return std::nullopt;
    return target;
}

} // namespace fq
