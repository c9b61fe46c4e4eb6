// Whether a window's transparent pixels show what lies behind it. On X11 that takes a compositing
// manager; without one they come out black, so a window draws its corners square and opaque.
#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace fq {

// Main thread. True on Wayland and on platforms without windows of their own (offscreen); on X11
// while a compositing manager owns the screen's "_NET_WM_CM_S<n>" selection. Asked anew each call.
bool windowTranslucencyAvailable();

// Whether a compositing manager owns the "_NET_WM_CM_S<screen>" selection on this connection.
bool compositingManagerRunning(xcb_connection_t *connection, int screen);

} // namespace fq
