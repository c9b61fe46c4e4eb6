// The widget form of a progress sheet: a window-modal dialog with a title and a bar, that Escape
// and the window's close button do not close.
#pragma once

#include "platform/ui/UiServices.h"

namespace fq {

// The line under the bar: "Preparing…" while the total is not known (below 1), else "3 / 10".
QString progressSheetCountText(int done, int total);

// Shown at once over `parent`, or over the active window when null.
std::unique_ptr<ProgressSheet> presentProgressSheetWidget(const QString &title, int total, QWidget *parent);

} // namespace fq
