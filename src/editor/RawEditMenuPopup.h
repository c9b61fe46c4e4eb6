// Pops up an editor window's menu at the pointer: actions made from the entries (thumbnails 28
// points tall), every highlight reported while the menu is open (none when the pointer rests on
// no entry), and the chosen entry answered after the menu has closed. Tests replace the runner
// to script highlights and picks.
#pragma once

#include "editor/RawEditMenuItem.h"

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace fq {

using RawEditMenuHighlight = std::function<void(const RawEditMenuItem *item)>;
using RawEditMenuRunner = std::function<std::optional<RawEditMenuItem>(
    const std::vector<RawEditMenuItem> &items, QWidget *view, const RawEditMenuHighlight &highlight)>;

namespace RawEditMenuPopup {

// Main thread; returns once the menu closed.
std::optional<RawEditMenuItem> run(
    const std::vector<RawEditMenuItem> &items, QWidget *view, const RawEditMenuHighlight &highlight);

// The menu for the entries (each action's data is the entry's index path); the caller owns it.
QMenu *build(const std::vector<RawEditMenuItem> &items, QWidget *parent);
// The entry an index path names.
const RawEditMenuItem *entryAt(const std::vector<RawEditMenuItem> &items, const QVariant &path);

void setRunnerForTesting(RawEditMenuRunner runner);

} // namespace RawEditMenuPopup
} // namespace fq
