// The program's one appearance: dark, on the Fusion style.
#pragma once

class QApplication;
class QPalette;

namespace fq {

QPalette darkPalette();
// Sets the Fusion style and the dark palette for every window of the run.
void applyDarkAppearance(QApplication &application);

} // namespace fq
