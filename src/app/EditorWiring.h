// The raw editor windows in the running program: their services (offline shadow, level cache,
// browsing model, the browser's notices) and parts (the program's editor view, the plug-in
// parameter palette, the browser window), and the ways the browser opens them.
#pragma once

#include <QtCore/QString>

class QWidget;

namespace fq {

// Main thread, once the main window exists.
void installEditorWiring(QWidget *browserWindow);

// The program's own editor and its twin on LibRaw's own processing, for an image.
void openRawEditor(const QString &imageURL);
void openPlatformEditor(const QString &imageURL);

} // namespace fq
