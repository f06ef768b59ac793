#pragma once
// Owns the one main window: opens it or brings it back, hides it instead of closing (the focus
// window then takes over), and forwards the rest of the client's requests to its view.

#include <optional>

#include "kit/app.hpp"
#include "src/app/state/services.hpp"
#include "src/ui/main_window/main_window.hpp"

namespace ulvane::ui::main_window {

// Hides the main window and brings up the focus window in its place; the window and its view
// stay. The close button and "CloseMainWindow" both end here.
void hide_main_window(kit::Window& window, kit::App& app);

// Where a new main window goes: 1200 × 800 centred on the first display, if there is one.
kit::WindowOptions main_window_options(kit::App& app);

class MainWindowManager : public app::state::MainWindowManager {
 public:
  // `database` overrides the configured local database file (tests).
  explicit MainWindowManager(std::optional<std::filesystem::path> database = std::nullopt)
      : database_(std::move(database)) {}

  bool is_open() const override { return window_.has_value(); }
  bool is_shown(kit::App& app) const override;
  bool is_visible() const { return visible_; }
  void set_visible(bool visible) { visible_ = visible; }
  const std::optional<kit::WindowHandle<MainWindow>>& window() const { return window_; }

  base::Result<void> open_or_focus_window(kit::App& app) override;
  void refresh_sidebar(kit::App& app) override;
  void reload_current_page_unread(kit::App& app) override;
  void update_focus_panel(std::shared_ptr<app::state::FocusRootsModel> model,
                          kit::App& app) override;
  void select_focus_panel_root(const Uuid& id, kit::App& app) override;
  base::Result<void> open_in_reference_pane(const Uuid& id, kit::App& app) override;
  base::Result<void> open_search_panel(std::optional<std::string> text, kit::App& app) override;

 private:
  std::optional<std::filesystem::path> database_;
  std::optional<kit::WindowHandle<MainWindow>> window_;
  bool visible_ = false;
  kit::Subscription closed_;
  kit::Subscription activated_;
};

}  // namespace ulvane::ui::main_window
