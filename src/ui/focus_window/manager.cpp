/*
 * Owns the link to the one focus window: opens it, hides it, closes it and passes work on to its
 * view and cells editor. The window is held by handle and the view weakly, so either may be gone
 * when a call arrives, and most work goes through `window_handle_->update`, whose failure means
 * the window could not be reached. The root paths live in a shared model that outlasts the window.
 * They are tied to the server they were read from, and saving is refused until a read from the
 * server in use has succeeded.
 */
#include "src/ui/focus_window/manager.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/focus_window/saved_roots.hpp"

namespace ulvane::ui::focus_window {
namespace {

using kit::Window;

// Work on the focus window while it is closed.
base::Error no_window_handle() {
  return base::fail(base::ErrorKind::unavailable, "No window handle available");
}
base::Error no_focus_window() {
  return base::fail(base::ErrorKind::unavailable, "No focus window available");
}
base::Error no_window_view() {
  return base::fail(base::ErrorKind::unavailable, "No window view available");
}
// The window's view has gone while its handle is held.
base::Error invalid_view_reference() {
  return base::fail(base::ErrorKind::unavailable, "Window view reference is invalid");
}
// A root path without a cell in it.
base::Error empty_path() {
  return base::fail(base::ErrorKind::invalid, "PathIdentifier has no current_id");
}

std::shared_ptr<spdlog::logger> log() {
  return api::named_logger("ulvane::ui::focus_window::manager");
}

std::vector<std::vector<Uuid>> raw_paths(const std::vector<PathIdentifier>& paths) {
  std::vector<std::vector<Uuid>> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(p.path);
  return out;
}


// The server the cell manager talks to: the one the roots are read from and saved to.
std::string server_in_use(kit::App& app) {
  // Asked afresh on every call, because comparing this address with the remembered ones is how a
  // change of server is noticed.
  const auto* client = backend::global_cell_manager(app).api_client();
  return client ? client->base_url() : std::string();
}

}  // namespace

std::vector<PathIdentifier> FocusRoots::root_paths() const {
  return app_->read(model_).get_root_paths();
}

bool FocusWindowManager::has_view() const {
  return view().has_value();
}

// None covers both cases, no view stored and a stored view that has since gone. Callers that must
// tell them apart test `window_view_` first.
std::optional<kit::Entity<CellFocusWindow>> FocusWindowManager::view() const {
  if (!window_view_) return std::nullopt;
  return window_view_->upgrade();
}

// A held handle is not enough: a window the user closed is only hidden and keeps its handle.
bool FocusWindowManager::is_shown(kit::App& app) const {
  if (!window_handle_) return false;
  const Window* window = app.window(window_handle_->id());
  return window && window->is_visible();
}

// True only if the roots were read successfully from the server now in use. A later failed read
// from that same server does not undo it.
bool FocusWindowManager::roots_known(kit::App& app) const {
  return roots_server_ && *roots_server_ == server_in_use(app);
}

// Creates the shared model on first use and afterwards hands out the same one, refilled when the
// server changes, so those who hold it follow along. The comparison is with `tried_server_`, not
// `roots_server_`: a server whose read failed is not asked again on every call here, only by
// `read_roots_unless_known` or a reload.
std::shared_ptr<FocusRoots> FocusWindowManager::roots(kit::App& app) {
  if (!focus_roots_model_) {
    auto model = app.new_entity<CellsEditorModel>([](kit::Context<CellsEditorModel>&) {
      CellsEditorModel m;
      m.focus_roots = true;
      return m;
    });
    // Must be set before `read_roots`, which writes the paths into this model's entity.
    focus_roots_model_ = std::make_shared<FocusRoots>(app, std::move(model));
    read_roots(app);
  } else if (tried_server_ != server_in_use(app)) {
    // Another server is in use since the roots were read: its roots, not the last one's.
    read_roots(app);
  }
  return focus_roots_model_;
}

// Needs the model to exist. Example: after a good read from A the server changes to B and B's read
// fails. `tried_server_` is then B, `roots_server_` is none and the model is emptied, so
// `save_focus_roots` refuses until a read from B succeeds.
void FocusWindowManager::read_roots(kit::App& app) {
  const std::string server = server_in_use(app);
  tried_server_ = server;
  auto loaded = load_saved_root_paths(backend::global_cell_manager(app));
  if (!loaded) {
    // Roots of this same server stay as they are; another server's must go, or the next save
    // would write them into this one.
    if (roots_server_ == server) return;
    // With no known server the empty list set below cannot be saved over the real one.
    roots_server_.reset();
    loaded.emplace();
  } else {
    roots_server_ = server;
  }
  app.update(focus_roots_model_->entity(),
             [&](CellsEditorModel& m, kit::Context<CellsEditorModel>&) { m.set_root_paths(*loaded); });
}

// Called before a root is added, so that the addition joins the saved list. The first branch
// leaves the reading to `roots`, which does it for a new model or a changed server; the second
// retries a read that failed before. The split keeps one call from reading twice.
void FocusWindowManager::read_roots_unless_known(kit::App& app) {
  if (!focus_roots_model_ || tried_server_ != server_in_use(app)) {
    roots(app);
  } else if (!roots_known(app)) {
    read_roots(app);
  }
}

std::shared_ptr<app::state::FocusRootsModel> FocusWindowManager::get_or_init_focus_roots_model(
    kit::App& app) {
  return roots(app);
}

// Without a model there is nothing to refresh; the first call of `roots` will read anyway.
void FocusWindowManager::reload_focus_roots_model(kit::App& app) {
  if (focus_roots_model_) read_roots(app);
}

// Each save hands over the complete list, so saving without having read the old one first would
// lose its entries. Hence the refusal while the roots are not known.
base::Result<void> FocusWindowManager::save_focus_roots(const std::vector<std::vector<Uuid>>& paths,
                                                        kit::App& app) {
  if (!roots_known(app))
    return base::fail("the focus roots of {} were never read, so they are not saved over",
                      server_in_use(app));
  return backend::global_cell_manager(app).save_focus_window_root_paths(paths);
}

// Shows and activates the window if there is one, otherwise opens one. A failed update is the sign
// that the held window no longer exists.
base::Result<void> FocusWindowManager::open_or_focus_window(kit::App& app) {
  if (window_handle_) {
    auto shown = window_handle_->update(app, [](Window& w, kit::App&) {
      w.show();
      w.activate();
    });
    if (shown) return {};
    // The window went without our close hook: forget it and open a fresh one, so the focus
    // window can always come back.
    log()->warn("⚠️ Window view reference is invalid, recreating window");
    clear_window_reference();
  }
  return open_new_window(app);
}

// Builds the window, its view and its hooks, and stores handle and view only once opening has
// succeeded. The close hooks hold a plain `this`, so the manager must outlive them.
base::Result<void> FocusWindowManager::open_new_window(kit::App& app) {
  auto model = roots(app)->entity();
  auto displays = app.displays();
  kit::WindowOptions options;
  options.kind = kit::WindowKind::FloatingPanel;
  options.bounds = kit::Bounds{displays.empty() ? kFallbackOrigin : initial_origin(displays),
                               kWindowSize};
  options.transparent = true;
  // The window appears without becoming the active one; callers who want that activate it
  // themselves.
  options.activate_on_show = false;
  options.show = true;
  options.title = "Ulvane Focus";
  // Carries the view out of the build callback, which runs before the handle is known.
  std::optional<kit::WeakEntity<CellFocusWindow>> weak;
  auto opened = app.open_window<CellFocusWindow>(options, [&](Window& window, kit::App& app) {
    auto view = app.new_entity<CellFocusWindow>([&](kit::Context<CellFocusWindow>& cx) {
      return CellFocusWindow(model, state_, window, cx);
    });
    weak = view.downgrade();
    // The mouse hooks hold the view weakly, so they do not keep it alive and do nothing once it
    // has gone.
    mouse_enter_ = window.on_mouse_enter(
        [weak = view.downgrade()](const kit::MouseMoveEvent& e, Window& w, kit::App& app) {
          app.update_weak(weak, [&](CellFocusWindow& v, kit::Context<CellFocusWindow>& cx) {
            v.handle_mouse_enter(e, w, cx);
          });
        });
    mouse_exit_ = window.on_mouse_exit([weak = view.downgrade()](Window& w, kit::App& app) {
      app.update_weak(weak, [&](CellFocusWindow& v, kit::Context<CellFocusWindow>& cx) {
        v.handle_mouse_exit(w, cx);
      });
    });
    // The user's close only hides the window; the main window takes over.
    window.on_should_close([this](Window& w, kit::App& app) {
      log()->debug("Focus window close requested → hiding + surfacing main window");
      auto m = app::state::managers(state_);
      // The main window is synced only if it could be brought up. Whatever happens here, the focus
      // window is hidden below.
      if (m && m->main) {
        auto surfaced = m->main->open_or_focus_window(app);
        if (surfaced) surfaced = app::state::sync_focus_window_to_main(state_, app);
        if (!surfaced)
          log()->error("Failed to surface main window on focus close: {}", surfaced.error());
      }
      w.hide();
      // False refuses the close, so window, view and roots survive and the next open merely shows
      // them again.
      return false;
    });
    const kit::WindowId id = window.id();
    // This hook hears of every window that closes, hence the comparison with the id captured for
    // this one.
    closed_ = app.on_window_closed([this, id](kit::AnyWindowHandle closed, kit::App& app) {
      if (closed.id() != id) return;
      log()->debug("Focus window closed");
      // By the time the deferred part runs, `window_handle_` may be this window's, none or a newer
      // window's. After `close_window` it is none: there is nothing left to clear, but the main
      // window is still brought up.
      app.defer([this, id](kit::App& app) {
        // A fresh window opened in the meantime has taken over: leave it alone.
        if (window_handle_ && window_handle_->id() != id) return;
        if (window_handle_) clear_window_reference();
        auto m = app::state::managers(state_);
        if (!m || !m->main) return;
        auto surfaced = m->main->open_or_focus_window(app);
        if (surfaced) surfaced = app::state::sync_focus_window_to_main(state_, app);
        if (!surfaced)
          log()->error("Failed to surface main window after focus close: {}", surfaced.error());
      });
    });
    return view;
  });
  // On failure neither handle nor view is stored, so a later call tries to open again.
  if (!opened) return std::move(opened).take_error();
  window_handle_ = *opened;
  window_view_ = weak;
  log()->info("✅ Floating window created and opened");
  return {};
}

// Having no window counts as success. Unlike `open_or_focus_window`, this neither opens one nor
// activates it.
base::Result<void> FocusWindowManager::show_window(kit::App& app) {
  if (!window_handle_) return {};
  return window_handle_->update(app, [](Window& w, kit::App&) {
    w.show();
    log()->debug("Focus window shown (main window is hidden)");
  });
}

base::Result<void> FocusWindowManager::hide_window(kit::App& app) {
  if (!window_handle_) return {};
  return window_handle_->update(app, [](Window& w, kit::App&) {
    w.hide();
    log()->debug("Focus window hidden (main window is visible)");
  });
}

// Reads the paths through the view's own editor, not from `focus_roots_model_`. An empty result
// can also mean that the view has gone.
std::vector<PathIdentifier> FocusWindowManager::view_root_paths(kit::App& app) const {
  auto v = view();
  if (!v) return {};
  return app.read(app.read(*v).cells_editor()).get_root_paths(app);
}

// The handle is taken out of the member first, so whatever runs during the removal already finds
// no window here.
void FocusWindowManager::close_window(kit::App& app) {
  auto handle = std::exchange(window_handle_, std::nullopt);
  if (!handle) {
    window_view_.reset();
    return;
  }
  // Has to come before the removal, since the paths are read through the view. Whether the roots
  // are known is passed along with them.
  if (view()) {
    persist_roots_on_close(roots_known(app), view_root_paths(app),
                           backend::global_cell_manager(app));
  }
  (void)handle->update(app, [](Window& w, kit::App&) { w.remove(); });
  log()->info("🗑️ Floating window closed");
  window_view_.reset();
  empty_subscriptions_.clear();
}

// Adds the cell through the view, opening a window if none is held, and then saves the view's
// whole list. The roots are read first, as the save would otherwise be refused.
base::Result<void> FocusWindowManager::add_cell_to_window(PathIdentifier path, bool activate,
                                                          kit::App& app) {
  if (path.path.empty()) return empty_path();
  // Copied now because `path` is moved into the view before the id is logged.
  const Uuid current = path.path.back();
  read_roots_unless_known(app);
  if (!window_handle_) {
    ULV_TRY(open_or_focus_window(app));
    if (!window_handle_) return no_window_handle();
  }
  // The result is nested: the outer one tells whether the window could be updated, the inner one
  // whether the work inside succeeded. Both are checked below.
  auto added = window_handle_->update(app, [&](Window& w, kit::App& app) -> base::Result<void> {
    if (activate) w.activate();
    if (!window_view_) return no_window_view();
    auto v = window_view_->upgrade();
    if (!v) {
      log()->warn("⚠️ Window view reference is invalid, recreating window");
      return base::fail("Window view reference invalid");
    }
    app.update(*v, [&](CellFocusWindow& view, kit::Context<CellFocusWindow>& cx) {
      view.add_root_path(std::move(path), w, cx);
    });
    return {};
  });
  if (!added) return std::move(added).take_error();
  ULV_TRY(std::move(*added));
  log()->info("✅ Added cell {} to floating window", current.to_string());
  if (!view()) return no_window_handle();
  // A failed save is only reported: the cell is already in the window, so the call still succeeds.
  auto saved = save_focus_roots(raw_paths(view_root_paths(app)), app);
  if (!saved)
    fmt::print(stderr, "Failed to save focus window roots after adding cell: {}\n", saved.error());
  return {};
}

// Adds a root without needing a window, working on the shared model alone. False means the path's
// last cell is already a root and nothing was changed or saved; a failed save is returned as an
// error.
base::Result<bool> FocusWindowManager::add_root_to_focus_model(PathIdentifier path,
                                                               kit::App& app) {
  if (path.path.empty()) return empty_path();
  read_roots_unless_known(app);
  // Does not read a second time, because the line above has already tried the server in use.
  auto model = roots(app)->entity();
  const Uuid current = path.path.back();
  if (app.read(model).has_root(current)) return false;
  app.update(model, [&](CellsEditorModel& m, kit::Context<CellsEditorModel>&) {
    // The index equals the size, so the path goes last: with three roots it is inserted at 3.
    m.insert_root(m.roots.size(), std::move(path));
  });
  ULV_TRY(save_focus_roots(raw_paths(app.read(model).get_root_paths()), app));
  return true;
}

// The model is refreshed even with no window open. With one, the editor's content versions are
// dropped and editor, view and window are all told to redraw.
void FocusWindowManager::reload_root_paths_from_config(kit::App& app) {
  log()->info("🔄 Reloading root paths from focus_window_config into shared model");
  reload_focus_roots_model(app);
  if (!window_handle_ || !window_view_) return;
  (void)window_handle_->update(app, [&](Window& w, kit::App& app) {
    if (auto v = view()) {
      auto editor = app.read(*v).cells_editor();
      app.update(editor, [](CellsEditor& e, kit::Context<CellsEditor>& cx) {
        e.editing().clear_cell_versions();
        cx.notify();
      });
      app.notify(v->id());
    }
    w.refresh();
  });
}

// Raises the version of one cell so that the editor sees its content as changed. True says that
// the window update ran; a view that has gone by then is passed over silently.
bool FocusWindowManager::notify_cell_changed(const Uuid& id, kit::App& app) {
  if (!window_handle_) {
    log()->warn("🔄 notify_cell_changed: no window handle available for cell {}", id.to_string());
    return false;
  }
  if (!window_view_) {
    log()->warn("🔄 notify_cell_changed: window_view is None for cell {}", id.to_string());
    return false;
  }
  auto done = window_handle_->update(app, [&](Window&, kit::App& app) {
    auto v = view();
    if (!v) return;
    app.update(app.read(*v).cells_editor(), [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      const auto version = e.editing().increment_cell_version(id);
      log()->info("🔄 Incremented content version for cell {} to {}", id.to_string(), version);
      cx.notify();
    });
  });
  if (!done) {
    log()->warn("🔄 Failed to notify CellsEditor: {}", done.error());
    return false;
  }
  return true;
}

// The counterpart of `notify_cell_changed` for all cells: it clears the versions instead of
// raising one, and refreshes the window too. The model's paths are not read again.
bool FocusWindowManager::notify_full_refresh(kit::App& app) {
  if (!window_handle_) {
    log()->warn("🔄 notify_full_refresh: no window handle available");
    return false;
  }
  if (!window_view_) {
    log()->warn("🔄 notify_full_refresh: window_view is None");
    return false;
  }
  log()->debug("🔄 notify_full_refresh: attempting window update");
  auto done = window_handle_->update(app, [&](Window& w, kit::App& app) {
    if (auto v = view()) {
      app.update(app.read(*v).cells_editor(), [](CellsEditor& e, kit::Context<CellsEditor>& cx) {
        e.editing().clear_cell_versions();
        cx.notify();
      });
      log()->info("🔄 Full refresh triggered - cleared all content versions");
      app.notify(v->id());
    }
    w.refresh();
  });
  if (!done) {
    log()->warn("🔄 Failed to trigger full refresh: {}", done.error());
    return false;
  }
  return true;
}

// Needs an open window and does not create one. The errors distinguish no window, no stored view
// and a view that has gone.
base::Result<void> FocusWindowManager::open_search_in_focus_window(std::optional<std::string> text,
                                                                   kit::App& app) {
  if (!window_handle_) return no_focus_window();
  auto done = window_handle_->update(app, [&](Window& w, kit::App& app) -> base::Result<void> {
    if (!window_view_) return no_window_view();
    auto v = view();
    if (!v) return invalid_view_reference();
    app.update(*v, [&](CellFocusWindow& view, kit::Context<CellFocusWindow>& cx) {
      view.open_search_panel_with_text(std::move(text), w, cx);
    });
    return {};
  });
  if (!done) return std::move(done).take_error();
  // The update itself ran, so what remains is the result of the work inside it.
  return std::move(*done);
}

// Does nothing without a view. A call during a running countdown replaces it, so the five seconds
// start again.
void FocusWindowManager::trigger_show_animation(kit::App& app) {
  if (auto v = view()) {
    app.update(*v, [](CellFocusWindow& view, kit::Context<CellFocusWindow>& cx) {
      start_show_animation(view, cx);
    });
  }
}

// Forgets the window without closing it or saving anything. The shared roots model is kept, so the
// next window opens on the same paths. Subscriptions to the old view are dropped, and whoever
// needs them must subscribe again.
void FocusWindowManager::clear_window_reference() {
  window_handle_.reset();
  window_view_.reset();
  empty_subscriptions_.clear();
  log()->debug("🧹 Floating window references cleared");
}

// The outer optional is none when there is no view to ask; the inner one is none when the view
// exists but nothing is selected.
std::optional<std::optional<PathIdentifier>> FocusWindowManager::focused_path(kit::App& app) {
  auto v = view();
  if (!v) return std::nullopt;
  return app.read(app.read(*v).cells_editor()).selection().selected();
}

// Selects the path and gives the editor the keyboard focus within its window. It does not show or
// activate the window, as `jump_to_cell` does.
base::Result<void> FocusWindowManager::set_focused_path(PathIdentifier path, kit::App& app) {
  if (!window_handle_) return no_window_handle();
  return window_handle_->update(app, [&](Window& w, kit::App& app) {
    auto v = view();
    if (!v) return;
    app.update(app.read(*v).cells_editor(), [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.selection().select_and_reveal(e, path, cx);
      e.focus_handle().focus(w);
      cx.notify();
    });
  });
}

base::Result<void> FocusWindowManager::jump_to_cell(const Uuid& id, kit::App& app) {
  if (!window_handle_) return no_focus_window();
  auto jumped = window_handle_->update(app, [&](Window& w, kit::App& app) -> base::Result<void> {
    auto v = view();
    if (!v) return invalid_view_reference();
    // A link opened elsewhere must show the cell: the window comes to the front.
    w.show();
    w.activate();
    app.update(app.read(*v).cells_editor(), [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      // The history entry must be pushed before the jump, while the editor is still at the place
      // to return to.
      e.navigation().push_jump_history(e);
      e.navigation().jump_to_cell(e, id, &w, cx);
      e.focus_handle().focus(w);
      cx.notify();
    });
    return {};
  });
  if (!jumped) return std::move(jumped).take_error();
  return std::move(*jumped);
}

// Binds the callback to the present view only. The subscription is kept in the manager until the
// window is closed or forgotten, and the result tells the caller why none was made.
FocusWindowManager::Subscribed FocusWindowManager::subscribe_window_empty(
    std::function<void(kit::App&)> on_empty, kit::App& app) {
  if (!window_view_) return Subscribed::NoViewReference;
  auto v = view();
  if (!v) return Subscribed::ViewGone;
  empty_subscriptions_.push_back(app.subscribe<WindowEmpty>(
      *v, [on_empty = std::move(on_empty)](const WindowEmpty&, kit::App& app) { on_empty(app); }));
  return Subscribed::Yes;
}

// Moves the window through its view. Any failure after the first check makes the manager forget
// the window, so the next `open_or_focus_window` builds a new one.
base::Result<void> FocusWindowManager::move_window_to_position(float x, float y, kit::App& app) {
  log()->debug("🔍 Debug: move_window_to_position called with position ({:.1f}, {:.1f})", x, y);
  if (!window_handle_ || !window_view_) {
    log()->debug("🔍 Debug: No window handle or view available");
    return base::fail("No floating window is currently open");
  }
  auto moved = window_handle_->update(app, [&](Window& w, kit::App& app) -> base::Result<void> {
    auto v = view();
    if (!v) {
      log()->debug("🔍 Debug: View weak reference is stale");
      return base::fail("Window view is stale");
    }
    return app.update(*v, [&](CellFocusWindow& view, kit::Context<CellFocusWindow>&) {
      return view.move_window_to(w, x, y);
    });
  });
  // Both layers must hold: the update has run and the move inside it has succeeded.
  if (moved && *moved) {
    log()->info("✅ Moved floating window to position: Point {{ x: {}, y: {} }}", x, y);
    return {};
  }
  // Both failures mean the window or its view is gone; a live window is never forgotten here.
  base::Error error;
  // Picks the layer that failed: the inner error if the update ran, otherwise the update's own.
  if (moved) {
    error = std::move(*moved).take_error();
    log()->warn("❌ move_window_to failed: {}", error.message);
  } else {
    error = std::move(moved).take_error();
    log()->warn("❌ Window update failed: {}", error.message);
  }
  clear_window_reference();
  return error;
}

std::shared_ptr<FocusWindowManager> make_focus_window_manager(app::state::SharedState& state) {
  return std::make_shared<FocusWindowManager>(state);
}

// Returns the manager even when storing it in the state failed; in that case
// `installed_focus_window_manager` will not find it.
std::shared_ptr<FocusWindowManager> install_focus_window_manager(app::state::SharedState& state) {
  auto manager = make_focus_window_manager(state);
  auto installed = state.with([&](app::state::GlobalState& s) {
    s.focus_window_manager = manager;
  });
  if (!installed) log()->error("Failed to install the focus window manager: {}", installed.error());
  return manager;
}

// Null if no manager is installed or the installed one is of another type. The pointer is borrowed
// from the shared owner, so it must not be kept beyond that owner's life.
FocusWindowManager* installed_focus_window_manager(app::state::SharedState& state) {
  auto m = app::state::managers(state);
  if (!m || !m->focus) return nullptr;
  return dynamic_cast<FocusWindowManager*>(m->focus.get());
}

}  // namespace ulvane::ui::focus_window
