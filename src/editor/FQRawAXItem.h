// One accessibility item of the editor's panel: a drawn control as assistive clients see it,
// built afresh for every query from the draw snapshot and the layout.
#pragma once

#include "editor/FQRawLayout.h"

#include <QtCore/QString>

#include <cstdint>

namespace fq {

enum class FQRawAXItemKind : int32_t {
    Preview = 0,
    Slider = 1,
    Button = 2,
    CheckRow = 3,
    PowerToggle = 4,
    Tool = 5,
    PopUp = 6,
    ProfileRow = 7,
    Stepper = 8,
};

struct FQRawAXItem {
    FQRawAXItemKind kind = FQRawAXItemKind::Button;
    int32_t code = 0; // the button code it performs; 100 + k for profile list row k
    int32_t slider = -1;
    FQRect rect;
    FQRect visibleRect; // rect within its clip; empty when they do not meet
    bool scrolls = false;
    QString identifier;
    QString label;
    QString value;
    bool enabled = true;
    bool on = false;
};

} // namespace fq
