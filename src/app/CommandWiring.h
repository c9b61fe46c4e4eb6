// The browser commands in the running program: what the main window's menu commands call, and
// the follow-up services of the browser undo, the rename and the open-with launcher.
#pragma once

#include "window/ImageCommands.h"

class QWidget;

namespace fq {

class NewContentView;

// Main thread. The menu commands' services; `window` hosts their panels.
ImageCommandServices imageCommandServices(QWidget *window);

// Alt-double-click in the grid: the external editor chosen in the open-with settings, else the
// default application.
void openInExternalEditor(const QString &url);

// Whether the menu command a notification names has what it needs in the window's program: the
// publishing commands wait for gallery publishing, the LibRaw editor and this program's own raw
// editor for the editor windows, Find… for the search engine, the tag export for image analysis.
bool commandAvailable(const NewContentView &content, const QString &notificationName);
// Why commandAvailable answers no, in a sentence for the disabled item's tool tip.
QString commandUnavailableReason(const QString &notificationName);

// Main thread, once the main window's content exists: the browser undo on the content's undo
// stack with its services, the rename's cache, edit-history and monitoring steps, the rotation's
// level invalidation and the open-with launcher.
void installCommandWiring(NewContentView &content);

} // namespace fq
