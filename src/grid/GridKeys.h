// Physical keys and modifier bits for the grid and its bridge: keys are matched by position on the
// keyboard, whatever the layout, and modifier sets keep the program's bit values.
#pragma once

#include "platform/ui/PhysicalKeys.h"

#include <QtCore/Qt>

#include <cstdint>

class QKeyEvent;
class QInputEvent;

namespace fq {

enum class GridKey {
    Other, Home, End, PageUp, PageDown, Return, KeypadEnter, Space,
    Left, Right, Up, Down,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Equal, Minus, KeypadPlus, KeypadMinus, LeftBracket, RightBracket, Backslash, F2,
};

namespace modifier {
constexpr std::uint64_t Shift = physicalkeys::Shift;
constexpr std::uint64_t Control = physicalkeys::Control; // Meta here
constexpr std::uint64_t Option = physicalkeys::Option; // Alt here
constexpr std::uint64_t Command = physicalkeys::Command; // Ctrl here
} // namespace modifier

// From the XKB scan code (evdev + 8); from the Qt key when the scan code is 0 (synthetic and
// offscreen events).
GridKey gridKeyFromScanCode(quint32 scanCode);
GridKey gridKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers);
GridKey gridKey(const QKeyEvent &event);

std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);
std::uint64_t modifierFlags(const QInputEvent &event);

} // namespace fq
