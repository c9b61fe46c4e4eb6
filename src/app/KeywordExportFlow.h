// "Export Recognized Tags to XMP…": reads the chosen photos' recognised labels, asks with a
// confidence threshold, writes them into the sidecars as keywords in the background behind a
// progress sheet and reports.
#pragma once

#include <QtCore/QStringList>

namespace fq {

class SearchIndex;

// Main thread. The labels come from, and are marked exported in, the given index (the program's
// shared one by default).
void exportRecognizedTags(const QStringList &imagePaths);
void exportRecognizedTags(const QStringList &imagePaths, SearchIndex &index);

} // namespace fq
