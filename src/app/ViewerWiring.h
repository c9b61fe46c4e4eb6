// Connects the full-screen viewer to the running application: the viewer's levels and the preset
// hover preview's selected image and renders.
#pragma once

namespace fq {

class NewContentView;

// Main thread, once the main window's content exists.
void installViewerWiring(NewContentView &content);

} // namespace fq
