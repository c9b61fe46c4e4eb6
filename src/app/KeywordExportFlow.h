// "Export Recognized Tags to XMP…": reads the chosen photos' recognised labels, asks, writes them
// into the sidecars as keywords in the background and reports.
#pragma once

#include <QtCore/QStringList>

namespace fq {

// Main thread.
void exportRecognizedTags(const QStringList &imagePaths);

} // namespace fq
