// Tells the program when any of its menus opens (menu bar menus, context menus, submenus), by
// posting "MenuDidBeginTracking" on the default notification centre, synchronously on the main
// thread before the menu is painted, so observers may still change its items.
#pragma once

namespace fq::MenuTracking {

// Installs the application-wide watch once; later calls do nothing. Main thread, after the
// application object exists.
void install();

} // namespace fq::MenuTracking
