/*
 * Opens the settings window and keeps its handle, so that a second request brings the existing
 * window forward instead of opening another. A request first checks the handle, then builds the
 * options from the source window, opens the window and gives its root the focus. The handle is
 * stored only after a successful opening, so a failed attempt can simply be repeated.
 */
#include "src/ui/settings_window/settings_window_manager.hpp"

#include <memory>
#include <utility>

#include "src/logging/logging.hpp"

namespace ulvane::ui::settings_window {

// `source` may be null: the window then takes the default position and has no parent.
kit::WindowOptions settings_window_options(kit::Window* source, kit::App& app) {
  kit::Point origin = kDefaultSettingsWindowOrigin;
  std::optional<kit::Display> display;
  // The centre of the source window decides, so a window lying across two displays counts for the
  // one under its middle.
  if (source) display = app.display_under(source->bounds().center());
  if (display) {
    ULV_DEBUG(kLog, "Centering settings window on display {}", display->id);
    const kit::Bounds& d = display->bounds;
    // The display's origin has to be added for displays that do not start at 0. On one starting at
    // x = 1920 and 1920 wide, a window 600 wide goes to 1920 + (1920 - 600) / 2 = 2580.
    origin = {d.origin.x + (d.size.width - kSettingsWindowSize.width) / 2,
              d.origin.y + (d.size.height - kSettingsWindowSize.height) / 2};
  } else {
    ULV_DEBUG(kLog, "Using default settings window position");
  }
  kit::WindowOptions options;
  options.kind = kit::WindowKind::Normal;
  options.bounds = kit::Bounds{origin, kSettingsWindowSize};
  options.min_size = kSettingsWindowMinSize;
  options.title = "Settings";
  options.show = true;
  options.activate_on_show = true;
  options.movable = true;
  options.resizable = true;
  // Opened from the focus window, which floats above ordinary windows: it must not hide it.
  options.keep_above = true;
  // A dialog of the window it was opened from. A window manager keeps a floating panel of the
  // program (the focus window) above the program's other windows unless those are its dialogs.
  if (source) options.parent = source->id();
  return options;
}

base::Result<void> SettingsWindowManager::open_or_focus_settings_window(kit::Window* source,
                                                                        kit::App& app) {
  ULV_DEBUG(kLog, "open_or_focus_settings_window() called");
  if (window_handle_) {
    // A handle can outlast its window. Without a root the window is gone, so the handle is dropped
    // and a new window opened below.
    if (window_handle_->root(app)) {
      ULV_DEBUG(kLog, "Settings window already exists, focusing");
      (void)window_handle_->update(app, [](kit::Window& w, kit::App&) { w.activate(); });
      return {};
    }
    ULV_DEBUG(kLog, "Settings window reference is stale, clearing");
    window_handle_.reset();
  }
  ULV_DEBUG(kLog, "Creating new settings window");
  auto opened = app.open_window<SettingsWindow>(
      settings_window_options(source, app), [&](kit::Window&, kit::App& app) {
        ULV_DEBUG(kLog, "Inside settings window creation callback");
        // The view gets a copy of services_, which leaves the manager's own intact for the next
        // opening.
        auto view = app.new_entity<SettingsWindow>(
            [&](kit::Context<SettingsWindow>& cx) { return SettingsWindow(services_, cx); });
        ULV_INFO(kLog, "Settings window created with input focused");
        return view;
      });
  if (!opened) return std::move(opened).take_error();
  (void)opened->update_root(
      app, [](SettingsWindow& view, kit::Window& window, kit::Context<SettingsWindow>&) {
        window.focus(view.focus_handle());
      });
  window_handle_ = *opened;
  ULV_INFO(kLog, "Settings window manager setup complete");
  return {};
}

std::shared_ptr<SettingsWindowManager> make_settings_window_manager(app::state::SharedState& state,
                                                                    std::uint16_t local_port) {
  // Settings store and `reconnect` stay the process-wide ones; only state and port are replaced.
  // Just the address of `state` is kept, so it must outlive the manager and its windows.
  auto services = default_settings_services();
  services.state = &state;
  services.local_port = local_port;
  return std::make_shared<SettingsWindowManager>(std::move(services));
}

}  // namespace ulvane::ui::settings_window
