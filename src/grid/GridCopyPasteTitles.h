// While the grid has the keyboard focus the menu bar's Copy and Paste copy and paste develop
// settings, so they are titled for that when a menu opens; otherwise they get back the titles
// they had before.
#pragma once

class QMenuBar;

namespace fq {

// Main thread. Visits the items directly inside each menu of the menu bar (not deeper submenus)
// that carry the Copy or Paste role (standardedit::markAction).
void retitleCopyAndPaste(QMenuBar &menuBar, bool gridHasFocus);
// The same for the menu bar of every top-level main window.
void retitleCopyAndPasteEverywhere(bool gridHasFocus);

} // namespace fq
