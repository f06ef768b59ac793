/*
 * Keeps the current menus as an app-wide global, refreshes the windows when they are replaced, and
 * dispatches the chosen item's action by name.
 */
#include "src/app/menu/shown_menus.hpp"

#include "kit/window.hpp"

namespace ulvane::app::menu {

namespace {

struct ShownMenus {
  std::vector<kit::PlatformMenu> menus;
};

}  // namespace

void set_shown_menus(kit::App& app, std::vector<kit::PlatformMenu> menus) {
  app.set_global(ShownMenus{std::move(menus)});
  for (const auto& handle : app.windows())
    if (auto* window = app.window(handle.id())) window->refresh();
}

const std::vector<kit::PlatformMenu>& shown_menus(kit::App& app) {
  // Returned by reference when no menus were set, so it has to outlive the call.
  static const std::vector<kit::PlatformMenu> none;
  const auto* shown = app.try_global<ShownMenus>();
  return shown ? shown->menus : none;
}

void choose_menu_item(kit::App& app, const std::string& action_name) {
  // A name the registry cannot build is ignored.
  if (auto action = app.actions().build(action_name)) app.dispatch_action(std::move(*action));
}

}  // namespace ulvane::app::menu
