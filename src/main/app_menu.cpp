#include "src/main/app_menu.hpp"

#include "kit/window.hpp"
#include "src/app/menu/shown_menus.hpp"
#include "src/app/url_handler/url_queue.hpp"
#include "src/logging/logging.hpp"

namespace ulvane::main {

namespace {

constexpr const char* kTarget = "ulvane";

std::shared_ptr<spdlog::logger> log() {
  return logging::logger(kTarget);
}

void open_main_window_logged(kit::App& app, app::state::SharedState& state,
                             const char* failure_format) {
  // A poisoned state ignores the request without a word.
  if (state.is_poisoned()) return;
  if (auto opened = open_main_window_and_sync(state, app); !opened)
    log()->error(fmt::runtime(failure_format), opened.error());
}

}  // namespace

void register_menu_actions(kit::ActionRegistry& registry) {
  registry.add<ulvane_menu::Quit>();
}

base::Result<void> open_main_window_and_sync(app::state::SharedState& state, kit::App& app) {
  auto managers = app::state::managers(state);
  if (!managers) return std::move(managers).take_error();
  if (!managers->main) return base::fail(base::ErrorKind::not_found, "no main window manager");
  if (auto opened = managers->main->open_or_focus_window(app); !opened) return opened;
  // Without a focus window there is nothing to hide behind the main window.
  if (!managers->focus) return {};
  return app::state::sync_focus_window_to_main(state, app);
}

void install_quit_handler(kit::App& app) {
  app.on_action<ulvane_menu::Quit>([](const ulvane_menu::Quit&, kit::App& app) {
    // The saves run as the dispatched actions do, before the deferred quit.
    for (const auto& handle : app.windows())
      if (auto* window = app.window(handle.id()))
        window->dispatch_action(ulvane::actions::SaveAndExitEdit{});
    app.defer([](kit::App& app) {
      log()->info("Quitting");
      app.quit();
    });
  });
}

void install_open_main_window_handler(kit::App& app, app::state::SharedState& state) {
  app.on_action<ulvane::actions::OpenMainWindow>(
      [&state](const ulvane::actions::OpenMainWindow&, kit::App& app) {
        open_main_window_logged(app, state, "Failed to open main window: {}");
      });
}

std::vector<kit::PlatformMenu> application_menu() {
  return {kit::PlatformMenu{"Ulvane", {kit::PlatformMenuItem{"Quit", "ulvane_menu::Quit", ""}}}};
}

void set_application_menu(kit::App& app) {
  app.set_menus(application_menu());
  // No menu bar on this desktop: the main window's title bar shows the menu.
  app::menu::set_shown_menus(app, application_menu());
}

void reopen_handler(kit::App& app, app::state::SharedState& state) {
  open_main_window_logged(app, state, "Failed to reopen main window: {}");
}

void open_urls_handler(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    log()->info("📬 Received URL from system: {}", url);
    app::url_handler::queue_url(url);
  }
}

}  // namespace ulvane::main
