// Every keyboard shortcut of the menu bar in one table: the command, its key on the platform the
// program was designed on, and the key used here.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QKeySequence>

namespace fq {

// Command maps to Ctrl, Option to Alt, Control to Meta. Where that lands on a key Linux desktops
// reserve (Super combinations, Ctrl+Alt+arrows, Alt+Tab), the nearest free key is used and
// `note` says why.
struct ShortcutEntry {
    QString command; // the menu item's title
    QString designedKey; // as written with the modifier symbols
    QKeySequence key;
    QString note;
};

const QList<ShortcutEntry> &shortcutTable();
// The key of the command; an empty sequence for a command without one.
QKeySequence shortcutFor(const QString &command);

} // namespace fq
