// The settings window's nine panes, in sidebar order, with their stored names, titles and symbols.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace fq {

enum class PreferencesPane {
    icloud,
    folders,
    openWith,
    search,
    cache,
    display,
    editor,
    print,
    plugins
};

namespace preferencespane {

// Every pane in sidebar order.
const QList<PreferencesPane> &allPanes();
// "iCloud", "Folders", "Open With", "Search", "Cache", "Display", "Editor", "Print simulation",
// "Plugins".
QString rawValue(PreferencesPane pane);
// The pane's raw value, compared case-sensitively; nothing for any other text.
std::optional<PreferencesPane> fromRawValue(const QString &text);
// The title the sidebar and the detail area show.
QString title(PreferencesPane pane);
// The symbol drawn in the sidebar row.
QString symbol(PreferencesPane pane);

} // namespace preferencespane

} // namespace fq
