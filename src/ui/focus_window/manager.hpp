#pragma once
// Owns the one floating focus window: opens it (or brings it back), shows and hides it, closes
// it after saving its roots, and hands cells, change notices and searches to its view. It also
// owns the focus roots model that the focus window and the main window's focus panel share;
// the model outlives every window.

#include <memory>
#include <optional>
#include <vector>

#include "kit/app.hpp"
#include "src/app/state/global_state.hpp"
#include "src/ui/focus_window/view.hpp"

namespace ulvane::ui::focus_window {

// The shared roots as the shell sees them.
class FocusRoots : public app::state::FocusRootsModel {
 public:
  FocusRoots(kit::App& app, kit::Entity<CellsEditorModel> model)
      : app_(&app), model_(std::move(model)) {}
  std::vector<PathIdentifier> root_paths() const override;
  const kit::Entity<CellsEditorModel>& entity() const { return model_; }

 private:
  kit::App* app_;
  kit::Entity<CellsEditorModel> model_;
};

inline constexpr kit::Point kFallbackOrigin{760, 240};

class FocusWindowManager : public app::state::CellFocusWindowManager {
 public:
  explicit FocusWindowManager(app::state::SharedState& state) : state_(state) {}

  bool is_open() const override { return window_handle_.has_value(); }
  bool is_shown(kit::App& app) const override;
  bool has_view() const override;
  base::Result<void> open_or_focus_window(kit::App& app) override;
  base::Result<void> show_window(kit::App& app) override;
  base::Result<void> hide_window(kit::App& app) override;
  void close_window(kit::App& app) override;
  base::Result<void> add_cell_to_window(PathIdentifier path, bool activate, kit::App& app) override;
  base::Result<bool> add_root_to_focus_model(PathIdentifier path, kit::App& app) override;
  std::shared_ptr<app::state::FocusRootsModel> get_or_init_focus_roots_model(
      kit::App& app) override;
  void reload_focus_roots_model(kit::App& app) override;
  base::Result<void> save_focus_roots(const std::vector<std::vector<Uuid>>& paths,
                                      kit::App& app) override;
  void reload_root_paths_from_config(kit::App& app) override;
  void trigger_show_animation(kit::App& app) override;
  base::Result<void> open_search_in_focus_window(std::optional<std::string> text,
                                                 kit::App& app) override;
  bool notify_cell_changed(const Uuid& id, kit::App& app) override;
  bool notify_full_refresh(kit::App& app) override;
  std::optional<std::optional<PathIdentifier>> focused_path(kit::App& app) override;
  base::Result<void> set_focused_path(PathIdentifier path, kit::App& app) override;
  base::Result<void> jump_to_cell(const Uuid& id, kit::App& app) override;
  Subscribed subscribe_window_empty(std::function<void(kit::App&)> on_empty,
                                    kit::App& app) override;

  // Moves the window's top-left corner to (x, y); a window that is gone, or whose view is,
  // is forgotten so the next open makes a fresh one.
  base::Result<void> move_window_to_position(float x, float y, kit::App& app);
  void clear_window_reference();

  const std::optional<kit::WindowHandle<CellFocusWindow>>& window_handle() const {
    return window_handle_;
  }
  std::optional<kit::Entity<CellFocusWindow>> view() const;
  std::shared_ptr<FocusRoots> roots(kit::App& app);
  // Whether the model holds the saved roots of the server in use; only then are they saved.
  bool roots_known(kit::App& app) const;

 private:
  base::Result<void> open_new_window(kit::App& app);
  std::vector<PathIdentifier> view_root_paths(kit::App& app) const;
  // Reads the saved roots of the server in use into the model. A failed read keeps roots read
  // from this same server, and empties the model of another server's.
  void read_roots(kit::App& app);
  // Before the user changes the roots: the roots of the server in use, if they can be read now.
  void read_roots_unless_known(kit::App& app);

  app::state::SharedState& state_;
  std::optional<kit::WeakEntity<CellFocusWindow>> window_view_;
  std::optional<kit::WindowHandle<CellFocusWindow>> window_handle_;
  std::shared_ptr<FocusRoots> focus_roots_model_;
  // The server the model's roots were read from (none: unknown), and the one last tried.
  std::optional<std::string> roots_server_;
  std::optional<std::string> tried_server_;
  kit::Subscription mouse_enter_;
  kit::Subscription mouse_exit_;
  kit::Subscription closed_;
  std::vector<kit::Subscription> empty_subscriptions_;
};

// The focus window manager over `state` (the shell state its window's handlers reach), for
// start-up to store as the state's `focus_window_manager`; takes no lock, so it can be called
// while the state is held.
std::shared_ptr<FocusWindowManager> make_focus_window_manager(app::state::SharedState& state);

// Makes the manager and stores it in the state, locking it for that; returns it.
std::shared_ptr<FocusWindowManager> install_focus_window_manager(
    app::state::SharedState& state = app::state::global_state());

// The focus window manager installed in the state, if it is this one.
FocusWindowManager* installed_focus_window_manager(app::state::SharedState& state);

}  // namespace ulvane::ui::focus_window
