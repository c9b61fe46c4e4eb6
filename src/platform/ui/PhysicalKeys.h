// The physical-key layer of the views: keys matched by their position on the keyboard (the XKB
// scan code, evdev + 8) whatever the layout, falling back to the Qt key when the scan code is 0
// (synthetic and offscreen events), and modifier sets with the program's bit values (Command is
// Ctrl, Option is Alt, Control is Meta).
#pragma once

#include <QtCore/Qt>

#include <cstdint>

class QKeyEvent;
class QInputEvent;

namespace fq::physicalkeys {

constexpr std::uint64_t Shift = 0x20000;
constexpr std::uint64_t Control = 0x40000; // Meta here
constexpr std::uint64_t Option = 0x80000; // Alt here
constexpr std::uint64_t Command = 0x100000; // Ctrl here

std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);

// The virtual key code the program's bindings use (the key at that place on a US keyboard):
// letters, digits, = and −, Return, keypad Enter, + and −, Space, Escape, Tab, Delete and the
// arrows; −1 for other keys.
int virtualKeyCode(quint32 scanCode, int qtKey, Qt::KeyboardModifiers modifiers);
int virtualKeyCode(const QKeyEvent &event);

} // namespace fq::physicalkeys
