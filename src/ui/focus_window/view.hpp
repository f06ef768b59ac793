#pragma once
// The view that fills the floating focus window: a cells editor over the shared focus roots,
// the status bar of the selected cell, the search panel while one is open and the toasts. It
// owns the window mode and everything that changes the window over time: the background's
// opacity, dodging the pointer, the hot corner.

#include <optional>
#include <string>

#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/window.hpp"
#include "src/app/state/global_state.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/focus_window/animation.hpp"
#include "src/ui/focus_window/hot_corner.hpp"
#include "src/ui/focus_window/mode.hpp"
#include "src/ui/focus_window/placement.hpp"
#include "src/ui/search_panel/search_panel.hpp"
#include "src/ui/status_bar/status_bar_info.hpp"

namespace ulvane::ui::focus_window {

using backend::PathIdentifier;
using base::Uuid;
using cells_editor::CellsEditor;
using cells_editor::CellsEditorEvent;
using cells_editor::CellsEditorModel;

// Emitted when the window's last root is gone; the shell then closes the window.
struct WindowEmpty {};

// The mode saved under "focus_window_mode": a JSON string of the mode's name, also accepted
// bare or with extra quotes. Anything else is the opaque mode.
FocusWindowMode decode_saved_mode(const std::optional<std::string>& saved);
// The name the mode toast shows.
std::string_view mode_display_name(FocusWindowMode mode);
FocusWindowMode next_mode(FocusWindowMode mode);

class CellFocusWindow {
 public:
  using Cx = kit::Context<CellFocusWindow>;

  // `state` is the shell state whose managers the window's deferred work reaches.
  CellFocusWindow(kit::Entity<CellsEditorModel> roots_model, app::state::SharedState& state,
                  kit::Window& window, Cx& cx);

  kit::Element render(kit::Window& window, Cx& cx);

  const kit::Entity<CellsEditor>& cells_editor() const { return cells_editor_; }
  const kit::FocusHandle& focus_handle() const { return focus_handle_; }
  FocusWindowMode window_mode() const { return fade.window_mode; }

  // Roots: a path becomes a root below the focused root, or focuses the root already showing
  // the same cell (a reference or embed counts as its target).
  void add_root_path(PathIdentifier path, kit::Window& window, Cx& cx);
  void handle_cells_editor_event(const CellsEditorEvent& event, Cx& cx);
  void handle_root_cell_detached(const Uuid& cell_id, Cx& cx);

  // Fetches the figures of a newly selected cell.
  void refresh_status_bar(Cx& cx);

  // The pointer entering (position relative to the window) and leaving the window.
  void handle_mouse_enter(const kit::MouseMoveEvent& event, kit::Window& window, Cx& cx);
  void handle_mouse_exit(kit::Window& window, Cx& cx);
  void begin_hover(Cx& cx);

  // Polls the pointer every 50 ms while the mode is the hot corner; replaces a running watcher.
  void start_hot_corner_watcher(Cx& cx);
  void poll_hot_corner(Cx& cx);

  // "ToggleFocusWindowTransparency": the next mode, toasted and saved.
  void toggle_window_mode(kit::Window& window, Cx& cx);
  // "CloseFocusWindow": hides the window and brings up the main window.
  void hide_and_surface_main(kit::Window& window, Cx& cx);
  // "OpenSettingsWindow": opens the settings window over this one, or brings it forward.
  void open_settings_window(kit::Window& window, Cx& cx);
  void handle_deactivated(kit::Window& window, Cx& cx);

  void open_search_panel_with_text(std::optional<std::string> text, kit::Window& window, Cx& cx);
  void close_search_panel(kit::Window& window, Cx& cx);
  void handle_search_panel_event(const search_panel::SearchPanelEvent& event, kit::Window& window,
                                 Cx& cx);

  // Puts the window's top-left corner at (x, y) in global top-left coordinates, keeping its
  // size. X11 places windows in the same space, so no conversion is needed.
  base::Result<void> move_window_to(kit::Window& window, float x, float y);

  // Opacity, hover, mode, the countdown after a show and the one chain of fade steps.
  FadeState fade;
  std::optional<ScreenCorner> active_corner;
  std::optional<kit::Instant> corner_left_at;
  std::optional<kit::Task> hide_task;  // a finished task's handle stays until replaced
  kit::Task hot_corner_task;
  status_bar::StatusBarInfo status_bar_info;
  // The cell whose figures are being fetched, and the fetch (replaced by a newer one).
  std::optional<Uuid> status_bar_pending;
  kit::Task status_bar_fetch;
  std::optional<kit::Entity<search_panel::SearchPanel>> search_panel;

 private:
  void save_root_paths(const char* failure, bool to_stderr, kit::App& app);

  app::state::SharedState* state_;
  kit::AnyWindowHandle window_;
  kit::Entity<CellsEditor> cells_editor_;
  kit::FocusHandle focus_handle_;
  kit::Subscription cells_editor_subscription_;
  kit::Subscription cells_editor_observation_;
  kit::Subscription activation_observation_;
  kit::Subscription search_panel_subscription_;
  kit::Subscription search_panel_observation_;
};

// The deferred window operations of dodging and the hot corner: each looks the focus window up
// again through the shell state when it runs.
void show_window_at_corner(app::state::SharedState& state, ScreenCorner corner, bool show,
                           kit::App& app);
void hide_platform_window(app::state::SharedState& state, kit::App& app);
void move_focus_window(app::state::SharedState& state, kit::Point to, kit::App& app);

}  // namespace ulvane::ui::focus_window
