// The presets menu behind the parameter palette's "Presets ▾" button: the plug-in's saved presets
// (with their thumbnails, checked when they hold the palette's current overrides) to apply, "Save
// preset…", and "Manage" with one delete item per preset. Built afresh at every click from the
// palette model's menu items; every file operation goes through the model and the preset store.
#pragma once

class QMenu;
class QWidget;

namespace fq {

class OFXParamsPanelController;

namespace FQOFXPresetsMenu {

// The thumbnails' height in the menu, in points.
inline constexpr int kThumbnailHeight = 72;

// The menu as a child of `parent`; its actions call `controller`, which must outlive it. A preset
// that cannot be read when picked sounds the beep.
QMenu *build(OFXParamsPanelController &controller, QWidget *parent);

// Builds the menu and pops it up with its top-left corner at the button's bottom-left corner;
// the menu deletes itself once closed.
QMenu *popUnder(OFXParamsPanelController &controller, QWidget *button);

} // namespace FQOFXPresetsMenu

} // namespace fq
