#pragma once
// The application's menus for windows that show them themselves: this desktop has no menu
// bar, so the main window's title bar carries them. Start-up sets them with the platform's.

#include <string>
#include <vector>

#include "kit/app.hpp"

namespace ulvane::app::menu {

// Keeps the menus and redraws the windows that show them.
void set_shown_menus(kit::App& app, std::vector<kit::PlatformMenu> menus);
// None before start-up set them.
const std::vector<kit::PlatformMenu>& shown_menus(kit::App& app);
// An item chosen: its action, built by name, dispatched as the platform's menu does it.
void choose_menu_item(kit::App& app, const std::string& action_name);

}  // namespace ulvane::app::menu
