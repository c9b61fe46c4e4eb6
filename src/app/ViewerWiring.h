// Connects the full-screen viewer to the running application: the viewer's levels and the preset
// hover preview's selected image and renders.
#pragma once

#include <QtCore/QStringList>

namespace fq {

class NewContentView;

// Main thread, once the main window's content exists.
void installViewerWiring(NewContentView &content);

// Any thread: asks the level cache for every level of the image (priority 1000) and of the
// images just before and after it in `images` (500); nothing when the image is not listed.
void prefetchNeighbourLevels(const QString &imageURL, const QStringList &images);

} // namespace fq
