// The panes; see PreferencesPane.h.
#include "preferences/PreferencesPane.h"

#include <QtCore/QCoreApplication>

#include <iterator>

namespace fq::preferencespane {

namespace {

// Maps each pane to its stored name, title and symbol through one constant table indexed by the
// enum's value. The public functions all read that table through info(), and allPanes() derives
// its length and order from it, so the table and the enum must change together.
struct PaneInfo {
    const char *rawValue;
    const char *title;
    const char *symbol;
};

// In the order of PreferencesPane.
constexpr PaneInfo kPanes[] = {
    // The cloud library's pane keeps its stored name; people read it as the cloud library.
    { "iCloud", "Cloud Library", "icloud" },
    { "Folders", "Folders", "folder" },
    { "Open With", "Open With", "arrow.up.forward.app" },
    { "Search", "Search", "magnifyingglass" },
    { "Cache", "Cache", "externaldrive" },
    { "Display", "Display", "display" },
    { "Editor", "Editor", "slider.horizontal.3" },
    { "Print simulation", "Print simulation", "printer" },
    { "Plugins", "Plugins", "puzzlepiece.extension" },
};

const PaneInfo &info(PreferencesPane pane)
{
    // The index is not checked: Pane print has the value 7 and must find its entry at position 7.
    return kPanes[int(pane)];
}

} // namespace

const QList<PreferencesPane> &allPanes()
{
    // Built once, on the first call; callers may keep the reference for the program's life.
    static const QList<PreferencesPane> panes = [] {
        QList<PreferencesPane> list;
        for (int index = 0; index < int(std::size(kPanes)); ++index)
            list.append(PreferencesPane(index));
        return list;
    }();
    return panes;
}

QString rawValue(PreferencesPane pane)
{
    return QString::fromUtf8(info(pane).rawValue);
}

std::optional<PreferencesPane> fromRawValue(const QString &text)
{
    for (PreferencesPane pane : allPanes()) {
        // An exact match on the stored name, not the title: "Cache" is found, "cache" is not.
        if (rawValue(pane) == text)
            return pane;
    }
    return std::nullopt;
}

QString title(PreferencesPane pane)
{
    // The table's title is the lookup key; without a translation it is returned as it stands.
    return QCoreApplication::translate("PreferencesPane", info(pane).title);
}

QString symbol(PreferencesPane pane)
{
    return QString::fromUtf8(info(pane).symbol);
}

} // namespace fq::preferencespane
