/*
 * Moves the focused roots between the main window's focus panel and the floating focus window, and
 * runs related actions on cells, search and the clipboard. Operations start with require() or
 * managers(), which copy the managers out under the lock, and then work on those copies unlocked.
 * The roots live in the focus manager's model, from which sync_to_main() fills the panel before
 * hiding the floating window. When the floating window reports that it is empty, its closing is
 * deferred and passes through handle_window_empty().
 */
#include "src/app/state/global_state.hpp"

#include <utility>
#include <vector>

#include "src/backend/global_cell_manager.hpp"
#include "src/logging/logging.hpp"

namespace ulvane::app::state {

namespace {

constexpr const char* kLog = "ulvane::app::state";

base::Error not_installed(const char* what) {
  return base::fail(base::ErrorKind::unavailable, "{} is not available", what);
}

// The managers an operation needs, each required to be installed.
Result<Managers> require(SharedState& state, bool main, bool focus) {
  // Only the managers asked for are checked; the others may be null in the result, so a caller
  // passing `main` as false has to test m->main itself.
  auto got = managers(state);
  if (!got) return got;
  if (main && !got->main) return not_installed("main window manager");
  if (focus && !got->focus) return not_installed("focus window manager");
  return got;
}

}  // namespace

SharedState& global_state() {
  // Allocated and never deleted: a static object would be destroyed at exit while another thread
  // might still take its lock.
  static auto* state = new SharedState("GLOBAL_STATE");
  return *state;
}

Result<Managers> managers(SharedState& state) {
  return state.with([](GlobalState& s) {
    // The values follow the field order of Managers, not that of GlobalState. Copying the shared
    // pointers keeps the managers alive for the caller even if the state drops them afterwards.
    return Managers{s.main_window_manager, s.focus_window_manager, s.create_cell_popup_manager,
                    s.settings_window_manager, s.clipboard_watcher};
  });
}

Result<void> open_focus_window(SharedState& state, kit::App& app) {
  auto m = require(state, false, true);
  if (!m) return std::move(m).take_error();
  auto& cells = backend::global_cell_manager(app);

  // A failed load counts as no saved roots. Nothing is then dropped either, so the save below is
  // skipped and the stored layout stays as it was.
  auto loaded = cells.load_focus_window_root_paths();
  std::vector<std::vector<Uuid>> saved =
      loaded ? std::move(*loaded) : std::vector<std::vector<Uuid>>{};
  std::vector<std::vector<Uuid>> kept;
  size_t dropped = 0;
  for (auto& path : saved) {
    if (path.empty()) {
      ++dropped;
      continue;
    }
    auto cell = cells.find_cell(path.back());
    // Only the server's word that the cell is gone drops a root; a slow or failing server
    // must not wipe the user's saved layout.
    if (!cell && cell.error_kind() == base::ErrorKind::not_found) {
      ++dropped;
      continue;
    }
    if (!cell) {
      ULV_WARN(kLog, "Keeping root path ending at {}: its cell could not be read: {}",
               path.back().to_string(), cell.error());
    }
    kept.push_back(std::move(path));
  }
  // Three saved paths, one empty and one whose cell is not_found, give dropped 2 and one path
  // kept, which is written back. With nothing dropped there is nothing to rewrite.
  if (dropped > 0) {
    ULV_INFO(kLog, "🧹 Cleaned up {} stale root paths (cells no longer exist in database)",
             dropped);
    if (auto saved_ok = cells.save_focus_window_root_paths(kept); !saved_ok) {
      ULV_ERROR(kLog, "Failed to save cleaned focus window config: {}", saved_ok.error());
    }
  }
  ULV_INFO(kLog, "Auto-opening focus window with {} valid root paths", kept.size());
  // Neither call below takes `kept`, so the cleaned list has to be saved before them. A failed
  // save is logged and the window still opens.
  m->focus->reload_focus_roots_model(app);
  return m->focus->open_or_focus_window(app);
}

void surface_focus_window(SharedState& state, kit::App& app) {
  auto m = require(state, false, true);
  if (!m) {
    ULV_ERROR(kLog, "Failed to create focus window during handoff: {}", m.error());
    return;
  }
  // An open window may be hidden, so it is shown again rather than opened anew. Failures are only
  // logged, as there is no result to return.
  if (m->focus->is_open()) {
    if (auto shown = m->focus->show_window(app); !shown) {
      ULV_ERROR(kLog, "Failed to show focus window during handoff: {}", shown.error());
    }
  } else if (auto opened = m->focus->open_or_focus_window(app); !opened) {
    ULV_ERROR(kLog, "Failed to create focus window during handoff: {}", opened.error());
  }
}

namespace {

Result<void> sync_to_main(const Managers& m, kit::App& app) {
  ULV_DEBUG(kLog, "=== sync_focus_window_to_main called ===");
  // The panel gets the roots before the window is hidden, so they do not vanish from both in
  // between; if hiding fails, the panel is already up to date.
  m.main->update_focus_panel(m.focus->get_or_init_focus_roots_model(app), app);
  if (m.focus->is_open()) {
    ULV_DEBUG(kLog, "Hiding focus window");
    if (auto hidden = m.focus->hide_window(app); !hidden) return hidden;
  } else {
    ULV_DEBUG(kLog, "Focus window not open, no need to hide");
  }
  ULV_DEBUG(kLog, "=== sync_focus_window_to_main complete ===");
  return {};
}

}  // namespace

Result<void> sync_focus_window_to_main(SharedState& state, kit::App& app) {
  auto m = require(state, true, true);
  if (!m) return std::move(m).take_error();
  return sync_to_main(*m, app);
}

Result<void> add_cell_to_unified_window(SharedState& state, PathIdentifier path, kit::App& app) {
  auto m = require(state, true, true);
  if (!m) return std::move(m).take_error();
  // Taken before `path` is moved from; selecting the new root needs it afterwards.
  std::optional<Uuid> last;
  if (!path.path.empty()) last = path.path.back();

  if (m->main->is_shown(app)) {
    if (m->focus->is_open()) {
      ULV_TRY(m->focus->add_cell_to_window(std::move(path), false, app));
    } else {
      auto added = m->focus->add_root_to_focus_model(std::move(path), app);
      if (!added) return std::move(added).take_error();
    }
    // Has to come before the selection: it is what puts the new root into the panel.
    ULV_TRY(sync_to_main(*m, app));
    if (last) m->main->select_focus_panel_root(*last, app);
    return {};
  }

  if (!m->focus->is_open()) {
    ULV_TRY(m->focus->open_or_focus_window(app));
    // Subscribed only when this call opened the window, so adding to one already open does not
    // subscribe again.
    setup_window_event_subscription(state, app);
  }
  ULV_TRY(m->focus->add_cell_to_window(std::move(path), true, app));
  m->focus->trigger_show_animation(app);
  return {};
}

Result<void> follow_server_switch(SharedState& state, bool reopen, kit::App& app) {
  auto m = require(state, false, true);
  if (!m) return std::move(m).take_error();
  if (reopen) {
    // This reloads the roots itself, hence the reload only in the other branch. If the main window
    // is shown, sync_to_main() below hides the reopened window again.
    ULV_TRY(open_focus_window(state, app));
  } else {
    m->focus->reload_focus_roots_model(app);
  }
  if (!m->main || !m->main->is_open()) return {};
  // Behind a shown main window the focus window stays hidden, its roots in the focus panel; a
  // hidden main window's panel is brought up to date for when it comes back.
  if (m->main->is_shown(app)) return sync_to_main(*m, app);
  m->main->update_focus_panel(m->focus->get_or_init_focus_roots_model(app), app);
  return {};
}

Result<void> open_search_in_shown_window(SharedState& state, std::optional<std::string> text,
                                         kit::App& app) {
  auto m = require(state, false, true);
  if (!m) return std::move(m).take_error();
  if (m->main && m->main->is_shown(app)) return m->main->open_search_panel(std::move(text), app);
  return m->focus->open_search_in_focus_window(std::move(text), app);
}

void start_clipboard_monitoring(SharedState& state, kit::App& app,
                                std::shared_ptr<platform::ClipboardSource> source) {
  auto m = managers(state);
  if (!m || !m->clipboard_watcher) {
    ULV_WARN(kLog, "clipboard_watcher is None, cannot start monitoring");
    return;
  }
  // The callback set below keeps a reference to `state`, so the state must outlive the watcher. A
  // poisoned lock is ignored there: the result is discarded.
  backend::clipboard::WatcherOptions options;
  // Runs on the main thread outside any lock: a short lock of its own.
  options.clear_own_clipboard = [&state] {
    (void)state.with([](GlobalState& s) { s.global_clipboard.reset(); });
  };
  m->clipboard_watcher->start_monitoring(app, std::move(source), std::move(options));
}

Result<void> append_cell_to_focused_cell(SharedState& state, const Uuid& cell_id, kit::App& app) {
  auto m = require(state, false, true);
  if (!m) return std::move(m).take_error();
  auto focused = m->focus->focused_path(app);
  if (!focused || !*focused) return base::fail("No focused path found in floating window");
  const PathIdentifier& path = **focused;
  if (path.path.empty()) return base::fail(base::ErrorKind::invalid, "Invalid focused path");

  const Uuid target = path.path.back();
  // Path [R] means the root is focused: the cell C becomes its last child and the focus moves to
  // [R, C]. With [R, A, B] the cell goes after B, and the focus moves to [R, A, C].
  const bool root_focused = path.path.size() == 1;
  auto& cells = backend::global_cell_manager(app);
  if (root_focused) {
    ULV_TRY(cells.move_cell_to_position(cell_id, {backend::MovePosition::Kind::LastChild, target}));
    ULV_INFO(kLog, "Added cell {} as child of root {}", cell_id.to_string(), target.to_string());
  } else {
    ULV_TRY(cells.move_cell_to_position(cell_id, {backend::MovePosition::Kind::After, target}));
    ULV_INFO(kLog, "Added cell {} as sibling after {}", cell_id.to_string(), target.to_string());
  }
  if (!m->focus->is_open())
    return base::fail(base::ErrorKind::unavailable, "No window handle available");

  PathIdentifier placed = root_focused ? path : *path.parent();
  placed.path.push_back(cell_id);
  ULV_TRY(m->focus->set_focused_path(std::move(placed), app));
  m->focus->trigger_show_animation(app);
  return {};
}

Result<void> remove_cell_from_focus_panel(SharedState& state, const Uuid& cell_id, kit::App& app) {
  auto m = require(state, false, true);
  if (!m) return std::move(m).take_error();
  std::vector<std::vector<Uuid>> kept;
  for (auto& root : m->focus->get_or_init_focus_roots_model(app)->root_paths()) {
    // Only the last id counts: for cell X, the root [A, X] goes and [X, B] stays.
    if (!root.path.empty() && root.path.back() == cell_id) continue;
    kept.push_back(std::move(root.path));
  }
  return m->focus->save_focus_roots(kept, app);
}

void close_unified_floating_window(SharedState& state, kit::App& app) {
  ULV_INFO(kLog, "🔄 Closing unified floating window");
  auto m = require(state, false, true);
  if (!m) {
    ULV_ERROR(kLog, "Failed to close unified floating window: {}", m.error());
    return;
  }
  m->focus->close_window(app);
}

// Needs a window view to exist, so call it after opening the window. `state` is captured by
// reference and has to outlive the subscription.
void setup_window_event_subscription(SharedState& state, kit::App& app) {
  ULV_INFO(kLog, "🔍 Setting up window event subscription");
  auto m = require(state, false, true);
  if (!m) {
    ULV_WARN(kLog, "⚠️ No window view available for event subscription");
    return;
  }
  // The event comes from inside the update that removed the last root: the closing runs
  // after that update instead of inside it.
  auto on_empty = [&state](kit::App& app) {
    ULV_INFO(kLog, "🚨 GlobalState received WindowEmpty event - closing unified floating window");
    app.defer([&state](kit::App& app) { handle_window_empty(state, app); });
  };
  switch (m->focus->subscribe_window_empty(on_empty, app)) {
    case CellFocusWindowManager::Subscribed::Yes:
      ULV_INFO(kLog, "✅ Successfully got window view, subscribing to events");
      break;
    case CellFocusWindowManager::Subscribed::NoViewReference:
      ULV_WARN(kLog, "⚠️ No window view available for event subscription");
      break;
    case CellFocusWindowManager::Subscribed::ViewGone:
      ULV_WARN(kLog, "⚠️ Window view weak reference could not be upgraded");
      break;
  }
}

void handle_window_empty(SharedState& state, kit::App& app) {
  // close_unified_floating_window() returns nothing, so a poisoned lock is tested for here, before
  // the success line can be logged.
  if (state.is_poisoned()) {
    ULV_ERROR(kLog, "❌ Failed to lock global state for window closure");
    return;
  }
  close_unified_floating_window(state, app);
  ULV_INFO(kLog, "✅ Successfully closed unified floating window");
}

}  // namespace ulvane::app::state
