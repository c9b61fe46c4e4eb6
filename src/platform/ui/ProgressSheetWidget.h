// The widget form of a progress sheet: a window-modal dialog with a title and a bar, that Escape
// and the window's close button do not close.
#pragma once

#include "platform/ui/UiServices.h"

namespace fq {

// Shown at once over `parent`, or over the active window when null.
std::unique_ptr<ProgressSheet> presentProgressSheetWidget(const QString &title, int total, QWidget *parent);

} // namespace fq
