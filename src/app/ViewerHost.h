// A window of its own for the two viewers no view of the main window opens: the tiled zoomable
// viewer and the progressive image view, each on one file, started from the command line
// (--tiled-viewer FILE, --progressive-viewer FILE).
#pragma once

#include <QtCore/QString>

#include <memory>

class QWidget;

namespace fq {

enum class ViewerHostKind { tiled, progressive };

// Main thread, with the application object made. The window, or none with the reason written
// to `error` when the file is not an image this program reads.
std::unique_ptr<QWidget> makeViewerHost(ViewerHostKind kind, const QString &file, QString *error);

} // namespace fq
