// The shortcut table; see ShortcutTable.h.
#include "app/ShortcutTable.h"

namespace fq {

// Holds the program's keyboard shortcuts as one fixed list and finds a key by its command's name.
// Each row gives the command, the Mac key symbols, the key sequence used here and a note, which is
// empty unless the key departs from the usual mapping. That mapping turns ⌘ into Ctrl, ⌥ into Alt
// and ⇧ into Shift, so ⇧⌥⌘V becomes Ctrl+Alt+Shift+V. Full screen is the one row that departs from
// it, with F11 and a note. shortcutFor walks the list from the top.
const QList<ShortcutEntry> &shortcutTable()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls cost nothing. No two rows share a command or a key sequence; a new row
    // should keep it so, because Qt treats a key bound to two active actions as ambiguous and
    // triggers neither.
    static const QList<ShortcutEntry> table {
        // Application and standard menus.
        { QStringLiteral("Settings…"), QStringLiteral("⌘,"), QKeySequence(QStringLiteral("Ctrl+,")),
            {} },
        { QStringLiteral("Quit Fenquill"), QStringLiteral("⌘Q"),
            QKeySequence(QStringLiteral("Ctrl+Q")), {} },
        { QStringLiteral("Close Window"), QStringLiteral("⌘W"),
            QKeySequence(QStringLiteral("Ctrl+W")), {} },
        { QStringLiteral("Undo"), QStringLiteral("⌘Z"), QKeySequence(QStringLiteral("Ctrl+Z")),
            {} },
        { QStringLiteral("Redo"), QStringLiteral("⇧⌘Z"),
            QKeySequence(QStringLiteral("Ctrl+Shift+Z")), {} },
        { QStringLiteral("Copy"), QStringLiteral("⌘C"), QKeySequence(QStringLiteral("Ctrl+C")),
            {} },
        { QStringLiteral("Paste"), QStringLiteral("⌘V"), QKeySequence(QStringLiteral("Ctrl+V")),
            {} },
        { QStringLiteral("Select All"), QStringLiteral("⌘A"),
            QKeySequence(QStringLiteral("Ctrl+A")), {} },
        { QStringLiteral("Find…"), QStringLiteral("⌘F"), QKeySequence(QStringLiteral("Ctrl+F")),
            {} },
        { QStringLiteral("Enter Full Screen"), QStringLiteral("⌃⌘F"),
            QKeySequence(QStringLiteral("F11")),
            QStringLiteral("Meta+Ctrl+F is a Super combination that desktops reserve; F11 is the "
                           "Linux full-screen key") },
        { QStringLiteral("Minimize"), QStringLiteral("⌘M"), QKeySequence(QStringLiteral("Ctrl+M")),
            {} },
        // Share.
        { QStringLiteral("Publish Photos Online…"), QStringLiteral("⇧⌘P"),
            QKeySequence(QStringLiteral("Ctrl+Shift+P")), {} },
        { QStringLiteral("Publish / Unpublish Web…"), QStringLiteral("⌘J"),
            QKeySequence(QStringLiteral("Ctrl+J")), {} },
        { QStringLiteral("Open Web Page in Browser"), QStringLiteral("⌘B"),
            QKeySequence(QStringLiteral("Ctrl+B")), {} },
        // Help.
        { QStringLiteral("Write Feedback…"), QStringLiteral("⇧⌘F"),
            QKeySequence(QStringLiteral("Ctrl+Shift+F")), {} },
        { QStringLiteral("Feedback Chat"), QStringLiteral("⌥⌘F"),
            QKeySequence(QStringLiteral("Ctrl+Alt+F")), {} },
        // Go.
        { QStringLiteral("Enclosing Folder"), QStringLiteral("⌘↑"),
            QKeySequence(QStringLiteral("Ctrl+Up")), {} },
        { QStringLiteral("Back"), QStringLiteral("⌘←"), QKeySequence(QStringLiteral("Ctrl+Left")),
            {} },
        { QStringLiteral("Forward"), QStringLiteral("⌘→"),
            QKeySequence(QStringLiteral("Ctrl+Right")), {} },
        // Photo.
        { QStringLiteral("Duplicate (Alias)"), QStringLiteral("⌘D"),
            QKeySequence(QStringLiteral("Ctrl+D")), {} },
        { QStringLiteral("Edit Image..."), QStringLiteral("⌘E"),
            QKeySequence(QStringLiteral("Ctrl+E")), {} },
        { QStringLiteral("Edit (LibRaw Processing)"), QStringLiteral("⌥⌘E"),
            QKeySequence(QStringLiteral("Ctrl+Alt+E")), {} },
        { QStringLiteral("Copy RAW Settings"), QStringLiteral("⌥⌘C"),
            QKeySequence(QStringLiteral("Ctrl+Alt+C")), {} },
        { QStringLiteral("Paste RAW Settings"), QStringLiteral("⌥⌘V"),
            QKeySequence(QStringLiteral("Ctrl+Alt+V")), {} },
        { QStringLiteral("Paste RAW Settings (Special)…"), QStringLiteral("⇧⌥⌘V"),
            QKeySequence(QStringLiteral("Ctrl+Alt+Shift+V")), {} },
        { QStringLiteral("Show XMP Data"), QStringLiteral("⌥⌘I"),
            QKeySequence(QStringLiteral("Ctrl+Alt+I")), {} },
        { QStringLiteral("Reset XMP Metadata"), QStringLiteral("⇧⌘X"),
            QKeySequence(QStringLiteral("Ctrl+Shift+X")), {} },
        // Transform.
        { QStringLiteral("Rotate Clockwise"), QStringLiteral("⌘R"),
            QKeySequence(QStringLiteral("Ctrl+R")), {} },
        { QStringLiteral("Rotate Counter-Clockwise"), QStringLiteral("⇧⌘R"),
            QKeySequence(QStringLiteral("Ctrl+Shift+R")), {} },
        { QStringLiteral("Show in File Manager"), QStringLiteral("⌥⌘R"),
            QKeySequence(QStringLiteral("Ctrl+Alt+R")), {} },
    };
    return table;
}

// Returns the key for a command: "Rotate Clockwise" gives Ctrl+R.
QKeySequence shortcutFor(const QString &command)
{
    for (const ShortcutEntry &entry : shortcutTable()) {
        // The comparison is exact, including case and punctuation. "Edit Image..." is written with
        // three full stops while "Find…" uses the single ellipsis character, so a name typed the
        // other way finds nothing. The first match wins, so a second row with the same command
        // would never be reached.
        if (entry.command == command)
            return entry.key;
    }
    // An unknown command gives an empty key sequence, not an error, so a misspelt name shows only
    // as a missing shortcut.
    return {};
}

} // namespace fq
