// See GridCopyPasteTitles.h.
#include "grid/GridCopyPasteTitles.h"

#include "platform/ui/StandardEditActions.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

namespace fq {

namespace {

// The title an item had when the grid first saw it lives on the item itself, so it goes with it.
const char *const originalTitleProperty = "fqOriginalTitle";

} // namespace

void retitleCopyAndPaste(QMenuBar &menuBar, bool gridHasFocus)
{
    for (QAction *top : menuBar.actions()) {
        QMenu *menu = top->menu();
        if (!menu)
            continue;
        for (QAction *item : menu->actions()) {
            const auto role = standardedit::actionOf(item);
            if (!role)
                continue;
            QVariant original = item->property(originalTitleProperty);
            if (!original.isValid()) {
                original = item->text();
                item->setProperty(originalTitleProperty, original);
            }
            if (gridHasFocus)
                item->setText(role == StandardEditAction::Copy
                        ? QCoreApplication::translate("Grid", "Copy RAW Settings")
                        : QCoreApplication::translate("Grid", "Paste RAW Settings"));
            else
                item->setText(original.toString());
        }
    }
}

void retitleCopyAndPasteEverywhere(bool gridHasFocus)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // menuWidget() rather than menuBar(), which would make one.
        if (auto *window = qobject_cast<QMainWindow *>(widget)) {
            if (auto *bar = qobject_cast<QMenuBar *>(window->menuWidget()))
                retitleCopyAndPaste(*bar, gridHasFocus);
        }
    }
}

} // namespace fq
