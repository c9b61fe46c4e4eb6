// Whether a compositing manager runs, asked of a real X server: no one owns the selection until a
// window claims it the way a compositor does.
#include "platform/ui/WindowTranslucency.h"

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace fq {
namespace {

// Checks the compositor query against a live X server by letting the test itself own the screen's
// compositing selection. The first test needs a server where that selection is still free and
// skips otherwise; over one connection it then goes through unowned, owned and released. The
// second covers the other platforms, where translucency is expected outright.
TEST(WindowTranslucencyTest, ACompositorIsSeenByItsSelectionOnTheScreen)
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        GTEST_SKIP() << "no X server";
    }
    const char *name = "_NET_WM_CM_S0";
    // The 0 lets the server create the atom if it does not exist yet, so the same atom can be
    // claimed further down.
    xcb_intern_atom_reply_t *atom
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool ownedBefore = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    // Going on would take the selection from the running manager, and the first expectation below
    // could not hold.
    if (ownedBefore) {
        std::free(atom);
        xcb_disconnect(connection);
        GTEST_SKIP() << "a compositing manager runs on this X server";
    }
    EXPECT_FALSE(compositingManagerRunning(connection, 0));

    // Claim the selection as a compositor does, with a window of our own.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Requests on one connection are handled in order, so the query that follows already sees this
    // claim.
    xcb_set_selection_owner(connection, window, atom->atom, XCB_CURRENT_TIME);
    EXPECT_TRUE(compositingManagerRunning(connection, 0));
    EXPECT_FALSE(compositingManagerRunning(connection, 7)) << "another screen's selection";

    // The X server resets a selection to no owner when the owning window is destroyed.
    xcb_destroy_window(connection, window);
    EXPECT_FALSE(compositingManagerRunning(connection, 0)) << "the selection ends with its window";
    std::free(atom);
    xcb_disconnect(connection);
    EXPECT_FALSE(compositingManagerRunning(nullptr, 0));
}

TEST(WindowTranslucencyTest, PlatformsWithoutACompositingQuestionAnswerTranslucent)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GTEST_SKIP() << "the X server's answer is tested above";
    EXPECT_TRUE(windowTranslucencyAvailable());
}

} // namespace
} // namespace fq
