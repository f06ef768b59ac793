#pragma once
// The application-wide window and service state, and the hand-over of the focused roots
// between the main window and the floating focus window.
//
// The state sits behind one lock that any thread may take for one short step. The operations
// below take it only to copy the managers they need and release it before calling anything
// outward (HTTP, windows, actions), so a reaction that runs inside such a call may lock again.

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "src/app/state/services.hpp"
#include "src/app/state/state_lock.hpp"
#include "src/app/window/requests.hpp"
#include "src/backend/clipboard/clipboard_watcher.hpp"
#include "src/backend/path.hpp"
#include "src/platform/clipboard/clipboard_source.hpp"

namespace ulvane::app::state {

struct GlobalState {
  std::optional<window::RequestSender> action_sender;
  std::optional<CopiedCell> global_clipboard;
  std::shared_ptr<FullscreenImageWindowManager> fullscreen_image_window_manager;
  std::shared_ptr<MainWindowManager> main_window_manager;
  std::optional<backend::clipboard::ClipboardWatcher> clipboard_watcher;
  std::shared_ptr<CellFocusWindowManager> focus_window_manager;
  std::shared_ptr<SettingsWindowManager> settings_window_manager;
  std::shared_ptr<CreateCellPopupManager> create_cell_popup_manager;
};

using SharedState = StateLock<GlobalState>;

// The process-wide state, made on first use from any thread and never destroyed.
SharedState& global_state();

// The managers at the moment of the call, for use after the lock is released.
struct Managers {
  std::shared_ptr<MainWindowManager> main;
  std::shared_ptr<CellFocusWindowManager> focus;
  std::shared_ptr<CreateCellPopupManager> popup;
  std::shared_ptr<SettingsWindowManager> settings;
  std::optional<backend::clipboard::ClipboardWatcher> clipboard_watcher;
};
// Fails when the lock is poisoned.
Result<Managers> managers(SharedState& state);

// Opens the focus window with the saved roots, dropping those whose cells no longer exist.
Result<void> open_focus_window(SharedState& state, kit::App& app);
// The main window has just gone: show the focus window, opening it when needed.
void surface_focus_window(SharedState& state, kit::App& app);
// The main window has just come forward: show the roots in its focus panel and hide the focus
// window.
Result<void> sync_focus_window_to_main(SharedState& state, kit::App& app);
// Adds a root to the display in use: the main window's focus panel while the main window is
// shown, else the focus window.
Result<void> add_cell_to_unified_window(SharedState& state, PathIdentifier path, kit::App& app);
// The API clients talk to another server now: the focus roots become its roots (none when they
// cannot be read), the focus window opens again when `reopen`, and a shown main window keeps
// the screen.
Result<void> follow_server_switch(SharedState& state, bool reopen, kit::App& app);
// Opens the search in the window on screen: the main window's when it is shown, else the
// focus window's.
Result<void> open_search_in_shown_window(SharedState& state, std::optional<std::string> text,
                                         kit::App& app);
// Follows the system clipboard; each change empties the application's own copied cells.
void start_clipboard_monitoring(SharedState& state, kit::App& app,
                                std::shared_ptr<platform::ClipboardSource> source);
// Places a cell under the cell focused in the focus window and focuses it there.
Result<void> append_cell_to_focused_cell(SharedState& state, const Uuid& cell_id, kit::App& app);
// Saves the focus roots without the root(s) ending at `cell_id`; the model is left alone.
Result<void> remove_cell_from_focus_panel(SharedState& state, const Uuid& cell_id, kit::App& app);
void close_unified_floating_window(SharedState& state, kit::App& app);
// Closes the focus window once it reports that its last root is gone.
void setup_window_event_subscription(SharedState& state, kit::App& app);
void handle_window_empty(SharedState& state, kit::App& app);

}  // namespace ulvane::app::state
