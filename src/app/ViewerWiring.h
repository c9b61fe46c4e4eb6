// Connects the full-screen viewer and the browser commands to the running application: the
// viewer's levels, the browser undo on the window's undo stack and its follow-up services, the
// rename's cache steps, the open-with launcher and the preset hover preview.
#pragma once

namespace fq {

class NewContentView;

// Main thread, once the main window's content exists.
void installViewerWiring(NewContentView &content);

} // namespace fq
