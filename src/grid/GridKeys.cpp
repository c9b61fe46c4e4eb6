// Physical keys and modifier bits; see GridKeys.h.
#include "grid/GridKeys.h"

#include "platform/ui/PhysicalKeys.h"

#include <QtGui/QKeyEvent>

namespace fq {

// Translates key events into GridKey values and Qt modifiers into the program's bits. gridKey
// chooses between two tables: the scan code's when the event has one, otherwise the one for Qt
// keys. Both name the same set of GridKey values, so a new key belongs in both, or it works for
// only one kind of event. Keys in neither table become Other.
GridKey gridKeyFromScanCode(quint32 scanCode)
{
    switch (scanCode) {
    // The evdev code plus 8: Home is 102 there and 110 here.
    case 110: return GridKey::Home;
    case 115: return GridKey::End;
    case 112: return GridKey::PageUp;
    case 117: return GridKey::PageDown;
    case 36: return GridKey::Return;
    case 104: return GridKey::KeypadEnter;
    case 65: return GridKey::Space;
    case 113: return GridKey::Left;
    case 114: return GridKey::Right;
    case 111: return GridKey::Up;
    case 116: return GridKey::Down;
    // Zero sits after nine on the keyboard's top row, so its code is 19 while digits 1 to 9 run
    // from 10 to 18.
    case 19: return GridKey::Digit0;
    case 10: return GridKey::Digit1;
    case 11: return GridKey::Digit2;
    case 12: return GridKey::Digit3;
    case 13: return GridKey::Digit4;
    case 14: return GridKey::Digit5;
    case 15: return GridKey::Digit6;
    case 16: return GridKey::Digit7;
    case 17: return GridKey::Digit8;
    case 18: return GridKey::Digit9;
    case 21: return GridKey::Equal;
    case 20: return GridKey::Minus;
    case 86: return GridKey::KeypadPlus;
    case 82: return GridKey::KeypadMinus;
    case 34: return GridKey::LeftBracket;
    case 35: return GridKey::RightBracket;
    case 51: return GridKey::Backslash;
    case 68: return GridKey::F2;
    default: return GridKey::Other;
    }
}

GridKey gridKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Only plus and minus look at this flag. The other keys map alike with or without it, so a
    // keypad digit counts as a plain digit in this table.
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    switch (key) {
    case Qt::Key_Home: return GridKey::Home;
    case Qt::Key_End: return GridKey::End;
    case Qt::Key_PageUp: return GridKey::PageUp;
    case Qt::Key_PageDown: return GridKey::PageDown;
    // Qt reports the main key as Key_Return and the keypad's as Key_Enter.
    case Qt::Key_Return: return GridKey::Return;
    case Qt::Key_Enter: return GridKey::KeypadEnter;
    case Qt::Key_Space: return GridKey::Space;
    case Qt::Key_Left: return GridKey::Left;
    case Qt::Key_Right: return GridKey::Right;
    case Qt::Key_Up: return GridKey::Up;
    case Qt::Key_Down: return GridKey::Down;
    // With Shift held Qt reports the character typed, so each digit is listed with its shifted
    // sign on a US keyboard: Shift and 6 arrive as AsciiCircum and still give Digit6.
    case Qt::Key_0: case Qt::Key_ParenRight: return GridKey::Digit0;
    case Qt::Key_1: case Qt::Key_Exclam: return GridKey::Digit1;
    case Qt::Key_2: case Qt::Key_At: return GridKey::Digit2;
    case Qt::Key_3: case Qt::Key_NumberSign: return GridKey::Digit3;
    case Qt::Key_4: case Qt::Key_Dollar: return GridKey::Digit4;
    case Qt::Key_5: case Qt::Key_Percent: return GridKey::Digit5;
    case Qt::Key_6: case Qt::Key_AsciiCircum: return GridKey::Digit6;
    case Qt::Key_7: case Qt::Key_Ampersand: return GridKey::Digit7;
    case Qt::Key_8: case Qt::Key_Asterisk: return GridKey::Digit8;
    case Qt::Key_9: case Qt::Key_ParenLeft: return GridKey::Digit9;
    case Qt::Key_Equal: return GridKey::Equal;
    // Off the keypad, plus is the shifted Equal key, so it gives the same value as Equal.
    case Qt::Key_Plus: return keypad ? GridKey::KeypadPlus : GridKey::Equal;
    case Qt::Key_Minus: return keypad ? GridKey::KeypadMinus : GridKey::Minus;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return GridKey::LeftBracket;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return GridKey::RightBracket;
    case Qt::Key_Backslash: case Qt::Key_Bar: return GridKey::Backslash;
    case Qt::Key_F2: return GridKey::F2;
    default: return GridKey::Other;
    }
}

GridKey gridKey(const QKeyEvent &event)
{
    // A scan code missing from its table gives Other; the Qt key is not tried as a second choice,
    // since it depends on the layout.
    if (event.nativeScanCode() != 0)
        return gridKeyFromScanCode(event.nativeScanCode());
    return gridKeyFromQtKey(event.key(), event.modifiers());
}

std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers)
{
    // Forwarded so that the grid's bits come from the same mapping as the constants in the
    // modifier namespace.
    return physicalkeys::modifierFlags(modifiers);
}

std::uint64_t modifierFlags(const QInputEvent &event)
{
    return modifierFlags(event.modifiers());
}

} // namespace fq
