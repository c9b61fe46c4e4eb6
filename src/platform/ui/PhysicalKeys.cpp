// The physical-key layer; see PhysicalKeys.h.
#include "platform/ui/PhysicalKeys.h"

#include <QtGui/QKeyEvent>

namespace fq::physicalkeys {

namespace {

// Translates key events to virtual key codes and Qt modifiers to the program's bit set. One table
// serves both kinds of key lookup: by scan code when there is one, by Qt key otherwise. Each scan
// runs from the top and takes the first match, so row order matters for a Qt key listed twice,
// such as Key_Minus.
struct KeyEntry {
    quint32 scanCode;
    int qtKey;
    int virtualCode;
};

// XKB scan code, Qt key, virtual key code.
constexpr KeyEntry kKeys[] = {
    { 38, Qt::Key_A, 0 }, { 39, Qt::Key_S, 1 }, { 40, Qt::Key_D, 2 }, { 41, Qt::Key_F, 3 },
    { 43, Qt::Key_H, 4 }, { 42, Qt::Key_G, 5 }, { 52, Qt::Key_Z, 6 }, { 53, Qt::Key_X, 7 },
    { 54, Qt::Key_C, 8 }, { 55, Qt::Key_V, 9 }, { 56, Qt::Key_B, 11 }, { 24, Qt::Key_Q, 12 },
    { 25, Qt::Key_W, 13 }, { 26, Qt::Key_E, 14 }, { 27, Qt::Key_R, 15 }, { 29, Qt::Key_Y, 16 },
    { 28, Qt::Key_T, 17 }, { 10, Qt::Key_1, 18 }, { 11, Qt::Key_2, 19 }, { 12, Qt::Key_3, 20 },
    { 13, Qt::Key_4, 21 }, { 15, Qt::Key_6, 22 }, { 14, Qt::Key_5, 23 }, { 21, Qt::Key_Equal, 24 },
    { 18, Qt::Key_9, 25 }, { 16, Qt::Key_7, 26 }, { 20, Qt::Key_Minus, 27 }, { 17, Qt::Key_8, 28 },
    { 19, Qt::Key_0, 29 }, { 32, Qt::Key_O, 31 }, { 30, Qt::Key_U, 32 }, { 31, Qt::Key_I, 34 },
    { 33, Qt::Key_P, 35 }, { 36, Qt::Key_Return, 36 }, { 46, Qt::Key_L, 37 }, { 44, Qt::Key_J, 38 },
    { 45, Qt::Key_K, 40 }, { 58, Qt::Key_M, 46 }, { 57, Qt::Key_N, 45 }, { 23, Qt::Key_Tab, 48 },
    { 65, Qt::Key_Space, 49 }, { 22, Qt::Key_Backspace, 51 }, { 9, Qt::Key_Escape, 53 },
    { 86, Qt::Key_Plus, 69 }, { 104, Qt::Key_Enter, 76 }, { 82, Qt::Key_Minus, 78 },
    { 113, Qt::Key_Left, 123 }, { 114, Qt::Key_Right, 124 }, { 116, Qt::Key_Down, 125 },
    { 111, Qt::Key_Up, 126 },
};

} // namespace

// Each modifier adds its own bit: Ctrl with Shift gives 0x100000 | 0x20000 = 0x120000. The keypad
// modifier adds nothing.
std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers)
{
    std::uint64_t flags = 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        flags |= Shift;
    if (modifiers.testFlag(Qt::MetaModifier))
        flags |= Control;
    if (modifiers.testFlag(Qt::AltModifier))
        flags |= Option;
    if (modifiers.testFlag(Qt::ControlModifier))
        flags |= Command;
    return flags;
}

int virtualKeyCode(quint32 scanCode, int qtKey, Qt::KeyboardModifiers modifiers)
{
    // A scan code decides alone: 24 gives 12 even when the layout makes that key Key_A. An
    // unlisted code gives -1 without trying the Qt key, which could belong to another position.
    if (scanCode != 0) {
        for (const KeyEntry &entry : kKeys)
            if (entry.scanCode == scanCode)
                return entry.virtualCode;
        return -1;
    }
    // The keypad checks must precede the table scan: Key_Minus would match the main-block row
    // first and give 27 instead of 78.
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (keypad && qtKey == Qt::Key_Plus)
        return 69;
    if (keypad && qtKey == Qt::Key_Minus)
        return 78;
    // The table's one Key_Plus row is the keypad's, so without this a main-block plus would come
    // out as 69.
    if (qtKey == Qt::Key_Plus)
        return 24; // + is shifted = on the main block
    for (const KeyEntry &entry : kKeys)
        if (entry.qtKey == qtKey)
            return entry.virtualCode;
    return -1;
}

int virtualKeyCode(const QKeyEvent &event)
{
    return virtualKeyCode(event.nativeScanCode(), event.key(), event.modifiers());
}

} // namespace fq::physicalkeys
