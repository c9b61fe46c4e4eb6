// One entry of the editor window's pop-up menus (presets, lookup tables, plug-ins) as the window
// builds them afresh at each request: its title, the choice it stands for and its state. The
// window turns entries into menu actions and reports highlights and picks back with them.
#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace fq {

struct RawEditMenuItem {
    enum class Kind { Item, Separator, Submenu };
    enum class Action { None, ApplyPreset, SavePreset, DeletePreset, PickLUT, ChooseLUTFile, PickPlugin };

    Kind kind = Kind::Item;
    QString title;
    Action action = Action::None;
    // The choice: a preset file, a lookup-table file or a plug-in identifier; none for "None",
    // "Remove LUT" and items without a choice.
    std::optional<QString> value;
    std::optional<QString> thumbnailURL;
    bool enabled = true;
    bool checked = false;
    std::vector<RawEditMenuItem> submenu;

    static RawEditMenuItem separator() { return { Kind::Separator, {}, Action::None, {}, {}, true, false, {} }; }
    static RawEditMenuItem item(const QString &title, Action action, std::optional<QString> value = std::nullopt)
    {
        return { Kind::Item, title, action, std::move(value), {}, true, false, {} };
    }
    bool operator==(const RawEditMenuItem &) const = default;
};

} // namespace fq
