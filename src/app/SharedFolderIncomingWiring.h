// The local copies of shared folders and of the user's other computers' trees in the running
// program: received records reach the participant service, which reaches back to the level
// cache, the edit history, the browser and the sync store; the grid shows the copies' mosaics.
#pragma once

#include <QtGui/QImage>

namespace fq {

// Any thread, once, after the library sync wiring.
void installSharedFolderIncomingWiring();

// The received mosaic of the local copy at the folder, null when there is none.
QImage sharedFolderMosaic(const QString &folder);

} // namespace fq
