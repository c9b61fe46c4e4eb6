/*
 * Tells whether transparent pixels in a window can blend with what lies behind it: off X11 the
 * answer is yes at once, while on X11 the server is asked, over Qt's own connection, who owns the
 * compositing manager's selection.
 */
#include "platform/ui/WindowTranslucency.h"

#include <QtCore/QByteArray>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace fq {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they must go to free, not
// delete.
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <class Reply> using ReplyPointer = std::unique_ptr<Reply, FreeReply>;

} // namespace

bool compositingManagerRunning(xcb_connection_t *connection, int screen)
{
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // The 1 means only if it exists: the server answers with no atom rather than creating one.
    // Screen 0 asks for "_NET_WM_CM_S0".
    const ReplyPointer<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false; // nobody ever named the selection, so nobody owns it
    const ReplyPointer<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool windowTranslucencyAvailable()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Qt's own connection talks to the default screen, which the display name chose.
    return x11 && compositingManagerRunning(x11->connection(), 0);
}

} // namespace fq
