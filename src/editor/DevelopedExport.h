// The export of a developed image beside the edited file: the save job that finds the pixels,
// develops them at full resolution and writes the TIFF or HDR HEIC, reporting progress and a
// final status text. It never touches a view: the view hands it a snapshot and two callbacks.
#pragma once

#include "editor/FQDevelopSnapshot.h"
#include "editor/FQDevelopToRGBA16.h"

#include <QtCore/QString>

#include <functional>

namespace fq {

// The first free developed name for an export of the edited file: "<stem>_dev_hdr.heic" for HDR,
// "<stem>_dev.tif" otherwise (numbered when taken; see developedURLWithSuffix).
QString FQExportDestination(const QString &editedPath, FQExportMode mode);

// The pixels to develop: the snapshot's raster, or else the file at its path decoded at full
// size (LibRaw's own processing with its noise reduction when denoise is on and that gives
// anything, else the raw bridge), turned by the orientation (1 … 8), straightened and cropped as
// the snapshot says. Null when nothing decodes. Any thread; blocks.
FQImage FQExportSourceImage(const FQDevelopSnapshot &snapshot, bool denoise, int orientation);

using FQSaveProgress = std::function<void(double fraction)>;
using FQSaveCompletion = std::function<void(const QString &status)>;

// The save job in the calling thread: source, develop, write. progress (may be empty) is called
// on this thread, once per band and with 1.0 after the file is written. Answers the status text:
// "Saved: <file name>" or "Saved HDR: <file name>" (the name finally written, which moves on
// along the developed series when the chosen one was taken meanwhile), or the failure's text.
QString FQRunSaveJob(const FQDevelopSnapshot &snapshot, bool denoise, int orientation,
    FQExportMode mode, const QString &destination, const FQSaveProgress &progress);

// Runs FQRunSaveJob on the global user-initiated queue; each progress value and then the status
// are posted to the main queue, where progress and completion run. Returns at once.
void FQStartSaveJob(FQDevelopSnapshot snapshot, bool denoise, int orientation, FQExportMode mode,
    QString destination, FQSaveProgress progress, FQSaveCompletion completion);

} // namespace fq
