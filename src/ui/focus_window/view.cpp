/*
 * Draws the focus window's contents and drives its visibility. A cells editor works on the shared
 * roots model; its notifications refresh the status bar and its events save the roots and report
 * an empty window. Mouse, timer and activation handlers change the fade state according to the
 * window mode, while moves and hides from them mostly go through the manager in deferred calls
 * that hold the shell state, not the view. The search panel is a temporary overlay whose events
 * end up in the editor or in a new root.
 */
#include "src/ui/focus_window/view.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/theme.hpp"
#include "src/api/log.hpp"
#include "src/app/actions/actions.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/editor_factory.hpp"
#include "src/ui/focus_window/manager.hpp"
#include "src/ui/status_bar/status_bar_fit.hpp"
#include "src/ui/toasts/toasts.hpp"

namespace ulvane::ui::focus_window {

using kit::Element;
using kit::Window;
using Cx = CellFocusWindow::Cx;

namespace {

std::shared_ptr<spdlog::logger> log() {
  return api::named_logger("ulvane::ui::focus_window");
}

constexpr const char* kModeKey = "focus_window_mode";

std::optional<FocusWindowMode> mode_from_json(const std::string& text) {
  // Parsing without exceptions: bad text yields a discarded value, which the next line turns into
  // none.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_string()) return std::nullopt;
  return parse_mode(json.get<std::string>());
}

// Surfaces the main window after the focus window went away; the calls take the state's lock
// themselves, so this must not run inside a call that holds it.
void surface_main_window(app::state::SharedState& state, const char* failure, kit::App& app) {
  auto m = app::state::managers(state);
  if (!m || !m->main) return;
  auto surfaced = m->main->open_or_focus_window(app);
  // The sync runs only once the main window is up; a failure of either step is logged under the
  // caller's prefix.
  if (surfaced) surfaced = app::state::sync_focus_window_to_main(state, app);
  if (!surfaced) log()->error("{}: {}", failure, surfaced.error());
}

// The display the window goes to: the one under the pointer, else the first.
std::optional<kit::Bounds> current_display(kit::App& app) {
  return display_under_pointer(app.displays(), app.pointer_position());
}

}  // namespace

// Accepts the mode both as a JSON string and as a bare name. The text hot_corner without quotes is
// not valid JSON, so its outer quotes, if any, are stripped and one pair is put round it before a
// second try. Nothing saved, or a name parse_mode does not know, gives Opaque.
FocusWindowMode decode_saved_mode(const std::optional<std::string>& saved) {
  if (!saved) return FocusWindowMode::Opaque;
  if (auto mode = mode_from_json(*saved)) return *mode;
  std::string_view inner = *saved;
  while (!inner.empty() && inner.front() == '"') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
  return mode_from_json(fmt::format("\"{}\"", inner)).value_or(FocusWindowMode::Opaque);
}

std::string_view mode_display_name(FocusWindowMode mode) {
  switch (mode) {
    case FocusWindowMode::Opaque:
      return "不透明模式";
    case FocusWindowMode::TransparentWithDodge:
      return "透明+自动躲闪模式";
    case FocusWindowMode::HotCorner:
      return "边角触发模式";
  }
  return "不透明模式";
}

// The order the toggle action walks through; three toggles lead back to the starting mode.
FocusWindowMode next_mode(FocusWindowMode mode) {
  switch (mode) {
    case FocusWindowMode::Opaque:
      return FocusWindowMode::TransparentWithDodge;
    case FocusWindowMode::TransparentWithDodge:
      return FocusWindowMode::HotCorner;
    case FocusWindowMode::HotCorner:
      return FocusWindowMode::Opaque;
  }
  return FocusWindowMode::Opaque;
}

// ---- Construction and rendering -------------------------------------------------------------

CellFocusWindow::CellFocusWindow(kit::Entity<CellsEditorModel> roots_model,
                                 app::state::SharedState& state, Window& window, Cx& cx)
    : state_(&state),
      window_(window.handle()),
      focus_handle_(kit::FocusHandle::create()) {
  kit::App& app = cx.app();
  cells_editor_ = cells_editor::make_cells_editor({.shared_model = roots_model}, app);
  cells_editor_observation_ =
      cx.observe(cells_editor_, [](CellFocusWindow& v, Cx& cx) { v.refresh_status_bar(cx); });
  cells_editor_subscription_ = cx.subscribe<CellsEditorEvent>(
      cells_editor_, [](CellFocusWindow& v, const kit::Entity<CellsEditor>&,
                        const CellsEditorEvent& e, Cx& cx) { v.handle_cells_editor_event(e, cx); });
  // The view's handle is focused first and the editor's second, so the editor ends up with the
  // focus.
  focus_handle_.focus(window);
  app.read(cells_editor_).focus_handle().focus(window);

  // A failed read counts as nothing saved, so the window opens in Opaque mode instead of failing
  // to open.
  auto saved = backend::global_cell_manager(app).load_app_data(kModeKey);
  const FocusWindowMode mode = decode_saved_mode(saved ? *saved : std::nullopt);

  // The callback holds the view weakly, so it does not keep a closed view alive. Activation is
  // ignored; only losing it matters.
  activation_observation_ =
      window.observe_activation([weak = cx.weak_entity()](Window& w, kit::App& app) {
        if (w.is_active()) return;
        app.update_weak(weak, [&](CellFocusWindow& v, Cx& cx) { v.handle_deactivated(w, cx); });
      });

  // Must be set before the watcher starts, because the watcher stops as soon as it finds another
  // mode in the fade state.
  fade = FadeState::initial(mode);
  if (mode == FocusWindowMode::HotCorner) start_hot_corner_watcher(cx);
}

namespace {

// The bar under the editor: the selected cell's figures, on one line of the window's width.
Element status_bar_row(const status_bar::StatusBarInfo& info,
                       const kit::Entity<CellsEditor>& editor,
                       const Window* window, kit::App& app) {
  const kit::Theme& theme = kit::theme(app);
  Element row = kit::div()
                    .id("focus-status-bar")
                    .w_full()
                    .flex_row()
                    .items_center()
                    .overflow_hidden()
                    .gap(kit::rems(0.5f))
                    .px(kit::rems(0.5f))
                    .py(kit::rems(0.25f))
                    .text_size(theme.label_small)
                    .whitespace_nowrap()
                    .bg(theme.colors.panel_background);
  // One line in the narrow window: what does not fit is shortened, never wrapped.
  kit::ResolvedText label_style;
  label_style.font_size = theme.label_small;
  label_style.wrap = false;
  // Without a window there is no rem size or width to ask for: 16 pixels per rem and an unlimited
  // width are used, so nothing is cut for lack of room.
  const float rem = window ? window->rem_size() : 16;
  // The fit is computed from measured text plus the spacing used for drawing, 0.5 and 0.25 rem, or
  // 8 and 4 pixels at 16 pixels per rem. These factors and the gaps and padding of the row and its
  // groups must change together, or the fitted items no longer match the drawn width.
  status_bar::StatusRowMetrics metrics{
      [&](std::string_view text) {
        return app.text_system().layout(text, label_style, std::nullopt).size.width;
      },
      0.5f * rem, 0.25f * rem, 0.5f * rem};
  const float width = window ? window->viewport_size().width
                             : std::numeric_limits<float>::infinity();
  bool first = true;
  for (const auto& item : status_bar::fit_status_bar_items(info, width, metrics)) {
    // The dot goes before each item but the first, so there is none at either end of the row.
    if (!first) row.child(kit::text("·").text_color(theme.colors.text_disabled));
    first = false;
    Element group = kit::div().flex_row().shrink_0().gap(kit::rems(0.25f));
    if (item.tasks && info.cell_id) {
      // The tasks below the cell these figures are of, listed over the cells editor, which
      // jumps to the one opened.
      group.id("task-overview-trigger");
      // The cell id is copied when the row is built, so a click opens the tasks of the cell whose
      // figures are displayed even if the selection has moved on since. The editor is held weakly;
      // if it is gone the click does nothing.
      group.on_click([editor = editor.downgrade(), cell = *info.cell_id](
                         const kit::ClickEvent&, Window& window, kit::App& app) {
        app.update_weak(editor, [&](cells_editor::CellsEditor& e,
                                    kit::Context<cells_editor::CellsEditor>& ecx) {
          e.task_commands().show_task_overview_of(cell, window, ecx);
        });
      });
    }
    for (const auto& label : item.labels)
      group.child(kit::text(label.text).text_color(status_bar::tone_colour(theme, label.tone)));
    row.child(std::move(group));
  }
  return row;
}

}  // namespace

Element CellFocusWindow::render(Window& window, Cx& cx) {
  kit::App& app = cx.app();
  // Applied to the background's alpha only. The clamp keeps it a valid alpha whatever value the
  // fade has reached.
  const float opacity = std::clamp(fade.opacity, 0.f, 1.f);
  // The view's own handle holds the focus only in passing: hand it on to the editor.
  if (focus_handle_.is_focused(window) && !search_panel) {
    const CellsEditor& editor = app.read(cells_editor_);
    if (!editor.editing().is_editing())
      editor.focus_handle().focus(window);
    else if (editor.editing().cell_editor())
      app.read(*editor.editing().cell_editor()).focus(window, app);
  }

  Element root = kit::div()
                     .id("focus-window")
                     .key_context("CellFocusWindow")
                     .track_focus(focus_handle_)
                     .size_full()
                     .relative()
                     .bg(kit::white().with_alpha(opacity));
  // The same action opens and closes the panel, so a second press of its shortcut dismisses the
  // search.
  root.on_action(cx.listener<actions::OpenSearchWindow>(
      [](CellFocusWindow& v, const actions::OpenSearchWindow&, Window& w, Cx& cx) {
        log()->debug("OpenSearchWindow action received in CellFocusWindow");
        if (v.search_panel)
          v.close_search_panel(w, cx);
        else
          v.open_search_panel_with_text(std::nullopt, w, cx);
      }));
  root.on_action(cx.listener<actions::OpenSettingsWindow>(
      [](CellFocusWindow& v, const actions::OpenSettingsWindow&, Window& w, Cx& cx) {
        v.open_settings_window(w, cx);
      }));
  root.on_action(cx.listener<actions::CloseFocusWindow>(
      [](CellFocusWindow& v, const actions::CloseFocusWindow&, Window& w, Cx& cx) {
        v.hide_and_surface_main(w, cx);
      }));
  root.on_action(cx.listener<actions::ToggleFocusWindowTransparency>(
      [](CellFocusWindow& v, const actions::ToggleFocusWindowTransparency&, Window& w, Cx& cx) {
        v.toggle_window_mode(w, cx);
      }));

  root.child(kit::div()
                 .size_full()
                 .flex_col()
                 .child(kit::view(cells_editor_).flex_1())
                 .child(status_bar_row(status_bar_info, cells_editor_, &window, cx.app())));
  // The same panel the main window draws, its backdrop over the whole window.
  if (search_panel) root.child(kit::view(*search_panel));
  // Over the content from the top, wherever the column's flow ends.
  if (auto toasts = toasts::global_toast_container(app))
    root.child(kit::view(*toasts).absolute().top(kit::px(0)).left(kit::px(0)).right(kit::px(0)));
  return root;
}

// ---- Roots ------------------------------------------------------------------------------------

namespace {

// The cell a reference or embed shows, else the cell itself; its own id when it is not cached
// or is being changed right now.
Uuid deembedded_id(const Uuid& id, kit::App& app) {
  auto cell = backend::global_cell_manager(app).get_cell(id);
  if (!cell) return id;
  // Only tries the lock, here and on the target: this runs on the interface's path for each root,
  // and waiting for a cell in use could stall the window. Either failure falls back to the id
  // passed in.
  auto guard = (*cell)->try_lock();
  if (!guard) return id;
  const backend::CellHandle target = (*guard)->target();
  if (!target) return id;
  auto target_guard = target->try_lock();
  if (!target_guard) return id;
  return (*target_guard)->id;
}

}  // namespace

// Adds a cell as a root, or selects the root that already shows it. Roots are compared by the cell
// they display, so if root R is a reference to cell X, adding X selects R instead of inserting X a
// second time. An empty path is ignored.
void CellFocusWindow::add_root_path(PathIdentifier path, Window& window, Cx& cx) {
  if (path.path.empty()) return;
  kit::App& app = cx.app();
  const Uuid target = path.path.back();
  const Uuid target_key = deembedded_id(target, app);
  const auto model = app.read(cells_editor_).model();
  for (const Uuid& root : app.read(model).roots) {
    if (deembedded_id(root, app) != target_key) continue;
    log()->debug("Root with deembedded id {} already exists (existing root: {}), focusing existing",
                 target_key.to_string(), root.to_string());
    app.update(cells_editor_, [&](CellsEditor& e, kit::Context<CellsEditor>& ecx) {
      e.selection().select_and_reveal(e, PathIdentifier::root(root), ecx);
      e.focus_handle().focus(window);
      ecx.notify();
    });
    return;
  }

  // A cell that cannot be read now keeps the path it came with: a passing failure must not
  // cut a deep root's path down to the cell alone.
  PathIdentifier full = path;
  if (backend::global_cell_manager(app).get_cell(target))
    full = PathIdentifier{cells_editor::resolve_to_root(app, target)};
  else
    log()->warn("Failed to resolve full path for cell {}, using provided path", target.to_string());

  // The new root goes directly below the root that contains the selection, found by the first id
  // of the selected path. With roots A, B, C and a selection somewhere under B, the position is 2
  // and the result is A, B, new, C. Without a usable selection it goes to the top.
  std::size_t position = 0;
  const auto& selected = app.read(cells_editor_).selection().selected();
  if (selected && !selected->path.empty()) {
    if (auto at = app.read(model).position_of(selected->path.front())) position = *at + 1;
  }
  app.update(model, [&](CellsEditorModel& m, kit::Context<CellsEditorModel>& mcx) {
    // Keeps the index within the list at the moment of insertion; a position equal to the size
    // appends.
    position = std::min(position, m.roots.size());
    m.insert_root(position, full);
    mcx.notify();
  });
  log()->info("Inserted new root {} at position {} (below focused root)", target.to_string(),
              position);
  // Dispatched after the insertion, so the order it carries already includes the new root.
  window.dispatch_action(cells_editor::RootCellsOrderChanged(app.read(cells_editor_).get_roots(app)));
  // Also has to follow the insertion: the path selected here starts at the new root, which the
  // model did not hold before.
  app.update(cells_editor_, [&](CellsEditor& e, kit::Context<CellsEditor>& ecx) {
    e.selection().select_and_reveal(e, PathIdentifier::root(target), ecx);
    e.focus_handle().focus(window);
    ecx.notify();
  });
}

// Writes the editor's whole current root list, replacing nothing in memory. A failure is only
// reported, with `failure` as its prefix, and the caller goes on; `to_stderr` picks standard error
// over the log.
void CellFocusWindow::save_root_paths(const char* failure, bool to_stderr, kit::App& app) {
  std::vector<std::vector<Uuid>> paths;
  for (auto& p : app.read(cells_editor_).get_root_paths(app)) paths.push_back(std::move(p.path));
  auto saved = backend::global_cell_manager(app).save_focus_window_root_paths(paths);
  if (saved) return;
  if (to_stderr)
    fmt::print(stderr, "{}: {}\n", failure, saved.error());
  else
    log()->error("{}: {}", failure, saved.error());
}

// Handles deletion in one branch and treats each other kind of event as a detached root. In both
// cases the roots are saved before WindowEmpty is emitted, so a subscriber that reacts to the
// event finds the save already attempted.
void CellFocusWindow::handle_cells_editor_event(const CellsEditorEvent& event, Cx& cx) {
  kit::App& app = cx.app();
  if (event.kind == CellsEditorEvent::Kind::CellDeleted) {
    save_root_paths("Failed to save focus window roots after deletion", false, app);
    const std::size_t remaining = app.read(cells_editor_).get_roots(app).size();
    if (remaining > 0) {
      log()->info("🗑️  Root cell {} deleted, {} roots remaining", event.id.to_string(), remaining);
    } else {
      log()->info("🗑️  All roots deleted from CellFocusWindow, emitting WindowEmpty event");
      cx.emit(WindowEmpty{});
    }
    return;
  }
  handle_root_cell_detached(event.id, cx);
  save_root_paths("Failed to save focus window roots after detach", true, app);
}

void CellFocusWindow::handle_root_cell_detached(const Uuid& cell_id, Cx& cx) {
  kit::App& app = cx.app();
  log()->info("🔍 handle_root_cell_detached called for cell {}", cell_id.to_string());
  save_root_paths("Failed to save focus window roots after detach", true, app);
  // Counted from the editor after the change, so removing the last root gives 0 and emits the
  // event, while one remaining root keeps the window in use.
  const std::size_t remaining = app.read(cells_editor_).get_root_paths(app).size();
  if (remaining == 0) {
    log()->info("🚨 Window is empty! Emitting WindowEmpty event");
    cx.emit(WindowEmpty{});
  } else {
    log()->info("🔍 Window still has {} root cells, not emitting event", remaining);
  }
}

// ---- Status bar -------------------------------------------------------------------------------

void CellFocusWindow::refresh_status_bar(Cx& cx) {
  const auto& selected = cx.app().read(cells_editor_).selection().selected();
  std::optional<Uuid> cell;
  if (selected && !selected->path.empty()) cell = selected->path.back();
  // The test for a cell is needed: with no selection and nothing pending both sides are empty, and
  // returning here would leave the old cell's figures on display.
  if (cell && cell == status_bar_pending) return;
  if (cell == status_bar_info.cell_id) {
    // Back on the cell shown: an answer for the one passed through would replace it.
    status_bar_pending.reset();
    status_bar_fetch = kit::Task();
    return;
  }
  status_bar_pending = cell;
  if (!cell) {
    // Nothing is selected, so any running fetch is dropped and the bar is emptied at once, with no
    // fetch to wait for.
    status_bar_fetch = kit::Task();
    status_bar_info = status_bar::StatusBarInfo{};
    cx.notify();
    return;
  }
  // A failed fetch leaves no cell id, so the next change tries again.
  status_bar_fetch = status_bar::fetch_status_bar_info_later(
      *cell, cx, [id = *cell](CellFocusWindow& v, status_bar::StatusBarInfo info, Cx& cx) {
        // An answer counts only while its cell is still the pending one; one that arrives late for
        // an earlier selection is discarded.
        if (v.status_bar_pending != id) return;
        v.status_bar_pending.reset();
        v.status_bar_info = std::move(info);
        cx.notify();
      });
}

// ---- Hover and dodging ------------------------------------------------------------------------

void CellFocusWindow::handle_mouse_enter(const kit::MouseMoveEvent& event, Window& window, Cx& cx) {
  if (event.modifiers.command || fade.opacity != 0.f) {
    begin_hover(cx);
    return;
  }
  const kit::Bounds bounds = window.bounds();
  // The event's position is relative to the window, while displays are in global coordinates,
  // hence the sum.
  const kit::Point pointer = bounds.origin + event.position;
  auto display = display_under_pointer(cx.app().displays(), pointer);
  if (!display) return;
  const kit::Point to = dodge_target(bounds, event.position, *display);
  app::state::SharedState* state = state_;
  // The move waits until this handler is done. It captures the shell state and the target point
  // but not the view, so the view need not exist any more when it runs.
  cx.app().defer([state, to](kit::App& app) { move_focus_window(*state, to, app); });
}

void CellFocusWindow::begin_hover(Cx& cx) {
  if (hide_task) {
    log()->debug("🔄 Canceling hide timer due to Cmd+mouse enter");
  }
  // Dropping the task cancels a hide that an earlier exit has queued, and clearing the time makes
  // the hot corner logic forget that the pointer had left. Both must go, or the window could hide
  // under a pointer that has come back.
  hide_task.reset();
  corner_left_at.reset();
  fade.is_hovered = true;
  // A fade already running is not joined by a second one.
  if (!fade.auto_fade_task) start_hover_fade(*this, cx);
}

// Holding Command or editing a cell keeps the window as it is. Otherwise the mode decides: Opaque
// ignores the exit, HotCorner only clears the hover and leaves hiding to the poll, and
// TransparentWithDodge queues a fade.
void CellFocusWindow::handle_mouse_exit(Window& window, Cx& cx) {
  log()->debug("on mouse exit");
  if (window.modifiers().command) {
    log()->debug("⌘ Cmd key pressed during exit, skipping opacity change");
    return;
  }
  if (cx.app().read(cells_editor_).editing().is_editing()) {
    log()->debug("🔒 Cells editor is in edit mode, not hiding window");
    return;
  }
  switch (fade.window_mode) {
    case FocusWindowMode::Opaque:
      return;
    case FocusWindowMode::HotCorner:
      fade.is_hovered = false;
      return;
    case FocusWindowMode::TransparentWithDodge:
      // Without a hover the window was never brought in by begin_hover, so there is nothing to
      // fade back.
      if (!fade.is_hovered) {
        log()->debug("🚫 No hover state to clear, skipping hide timer");
        return;
      }
      // The hover is cleared inside the task and not before it, so a pointer that returns in time
      // cancels the task through begin_hover and finds the hover unbroken.
      hide_task = cx.spawn([](kit::WeakEntity<CellFocusWindow> weak, kit::App& app) {
        app.update_weak(weak, [](CellFocusWindow& v, Cx& cx) {
          v.fade.is_hovered = false;
          if (!v.fade.auto_fade_task) start_hover_fade(v, cx);
        });
      });
      return;
  }
}

// ---- Hot corner -------------------------------------------------------------------------------

void CellFocusWindow::start_hot_corner_watcher(Cx& cx) {
  hot_corner_task = cx.timer(kHotCornerPoll, [](CellFocusWindow& v, Cx& cx) {
    if (v.fade.window_mode != FocusWindowMode::HotCorner) return;
    v.poll_hot_corner(cx);
    v.start_hot_corner_watcher(cx);
  });
}

void CellFocusWindow::poll_hot_corner(Cx& cx) {
  kit::App& app = cx.app();
  const kit::Point pointer = app.pointer_position();
  std::optional<ScreenCorner> corner;
  if (auto display = display_under_pointer(app.displays(), pointer))
    corner = corner_at(pointer, *display);
  const CellsEditor& editor = app.read(cells_editor_);
  const bool busy = editor.editing().is_editing() || editor.is_modal();
  // react_to_pointer works on a copy of the state and may change it, so the corner, the leave time
  // and the hover are written back below. The opacity is not: the Show and Hide branches set it
  // themselves.
  HotCornerState state{active_corner, corner_left_at, fade.opacity, fade.is_hovered};
  const HotCornerReaction reaction = react_to_pointer(state, corner, busy, app.now());
  active_corner = state.active_corner;
  corner_left_at = state.corner_left_at;
  fade.is_hovered = state.is_hovered;
  app::state::SharedState* shell = state_;
  switch (reaction.action) {
    case HotCornerAction::None:
      return;
    case HotCornerAction::Show:
    case HotCornerAction::Move: {
      const bool show = reaction.action == HotCornerAction::Show;
      if (show) {
        // Shown at once: a running fade must not write the opacity any more.
        fade.opacity = 1;
        fade.animation_start.reset();
        fade.step_task = kit::Task();
        cx.notify();
      }
      // Show and Move rely on the reaction carrying a corner; it is read without a check.
      const ScreenCorner c = *reaction.corner;
      // Deferred, as are the other window changes here, so that the window is updated after this
      // view's own update has ended.
      app.defer([shell, c, show](kit::App& app) { show_window_at_corner(*shell, c, show, app); });
      return;
    }
    case HotCornerAction::Hide:
      // Zero opacity is what later polls and handle_mouse_enter read as hidden, so it is set now
      // and not when the deferred hide runs.
      fade.opacity = 0;
      cx.notify();
      app.defer([shell](kit::App& app) { hide_platform_window(*shell, app); });
      return;
  }
}

void show_window_at_corner(app::state::SharedState& state, ScreenCorner corner, bool show,
                           kit::App& app) {
  auto* manager = installed_focus_window_manager(state);
  if (!manager || !manager->window_handle()) return;
  // Looked up again because this runs after the poll, when the pointer may already be on another
  // display.
  auto display = current_display(app);
  if (!display) return;
  // The size comes from the window as it is now, so a resized window still keeps its margin: 500
  // wide on a 1920 display, its left edge goes to 1410 in a right corner. If the update fails
  // there is no size and nothing moves.
  auto size = manager->window_handle()->update(app, [show](Window& w, kit::App&) {
    if (show) w.show();
    return w.bounds().size;
  });
  if (!size) return;
  const kit::Point to = corner_origin(corner, *display, *size);
  (void)manager->move_window_to_position(to.x, to.y, app);
}

// Hides the window but keeps the manager's handle and the view, which is what allows
// show_window_at_corner to bring the same window back.
void hide_platform_window(app::state::SharedState& state, kit::App& app) {
  auto* manager = installed_focus_window_manager(state);
  if (!manager || !manager->window_handle()) return;
  (void)manager->window_handle()->update(app, [](Window& w, kit::App&) { w.hide(); });
}

void move_focus_window(app::state::SharedState& state, kit::Point to, kit::App& app) {
  // Tested first so that a poisoned state gets its own message instead of being reported as no
  // open window.
  if (state.is_poisoned()) {
    log()->warn("❌ Could not access global state for window movement");
    return;
  }
  auto* manager = installed_focus_window_manager(state);
  if (!manager) {
    log()->warn("❌ Failed to move window: {}", "No floating window is currently open");
    return;
  }
  if (auto moved = manager->move_window_to_position(to.x, to.y, app); !moved)
    log()->warn("❌ Failed to move window: {}", moved.error());
  else
    log()->debug("✅ Window successfully moved to avoid mouse");
}

base::Result<void> CellFocusWindow::move_window_to(Window& window, float x, float y) {
  const kit::Bounds before = window.bounds();
  // Only the origin changes; the size is carried over from the bounds read before the move, which
  // also supply the old position for the log line.
  window.set_bounds(kit::Bounds{{x, y}, before.size});
  log()->debug("Moved window to ({}, {}) from ({}, {})", x, y, before.origin.x, before.origin.y);
  return {};
}

// ---- Modes, hiding, activation ----------------------------------------------------------------

void CellFocusWindow::toggle_window_mode(Window& window, Cx& cx) {
  const FocusWindowMode old_mode = fade.window_mode;
  const FocusWindowMode mode = next_mode(old_mode);
  fade.window_mode = mode;
  log()->info("Toggle window mode: {} -> {}", mode_name(old_mode), mode_name(mode));
  toasts::show_info_toast(fmt::format("窗口模式: {}", mode_display_name(mode)), cx.app());
  // The name is stored with quotes, as a JSON string, which decode_saved_mode reads at its first
  // attempt.
  auto saved = backend::global_cell_manager(cx.app())
                   .save_app_data(kModeKey, fmt::format("\"{}\"", mode_name(mode)));
  if (!saved) log()->warn("Failed to persist window mode: {}", saved.error());
  // The old watcher is stopped whichever mode follows; HotCorner starts a fresh one below with no
  // active corner.
  hot_corner_task = kit::Task();
  active_corner.reset();
  // Needed because HotCorner mode may have hidden the window, which the other modes would not show
  // again by themselves.
  window.show();
  switch (mode) {
    case FocusWindowMode::Opaque:
    case FocusWindowMode::HotCorner:
      // Full opacity at once; the running animation is cleared so that it cannot overwrite the
      // value afterwards.
      fade.opacity = 1;
      fade.animation_start.reset();
      fade.step_task = kit::Task();
      cx.notify();
      if (mode == FocusWindowMode::HotCorner) start_hot_corner_watcher(cx);
      return;
    case FocusWindowMode::TransparentWithDodge:
      // Fades only when the pointer is not over the window. If it is, the window stays visible
      // until handle_mouse_exit queues the fade.
      if (!fade.is_hovered && !fade.auto_fade_task) start_hover_fade(*this, cx);
      return;
  }
}

void CellFocusWindow::hide_and_surface_main(Window& window, Cx& cx) {
  log()->debug("CloseFocusWindow action triggered → hiding + surfacing main window");
  window.hide();
  app::state::SharedState* state = state_;
  const kit::AnyWindowHandle handle = window.handle();
  // Surfacing takes the state's lock, so it waits for the current call to end. It is skipped if
  // the focus window has been closed by then.
  cx.app().defer([state, handle](kit::App& app) {
    if (!app.window(handle.id())) return;
    surface_main_window(*state, "Failed to surface main window on focus close", app);
  });
}

void CellFocusWindow::open_settings_window(Window& window, Cx& cx) {
  auto m = app::state::managers(*state_);
  if (!m || !m->settings) return;
  auto opened = m->settings->open_or_focus_settings_window(&window, cx.app());
  if (!opened) log()->error("Failed to open settings window: {}", opened.error());
}

// Losing activation hides the window in HotCorner mode only, and not while a cell is being edited
// or a prompt is open, since that would take unfinished input off the screen.
void CellFocusWindow::handle_deactivated(Window& window, Cx& cx) {
  if (fade.window_mode != FocusWindowMode::HotCorner) return;
  const CellsEditor& editor = cx.app().read(cells_editor_);
  if (editor.editing().is_editing()) {
    log()->debug("🔒 Window inactive but in edit mode, not hiding");
    return;
  }
  if (editor.is_modal()) {
    log()->debug("🔒 Window inactive but has open prompt, not hiding");
    return;
  }
  log()->debug("🔥 HotCorner: window became inactive - hiding window");
  // Opacity, corner, leave time and hover are reset together, so the next poll starts from a
  // hidden window with no corner in use and does not act on state left from before.
  fade.opacity = 0;
  active_corner.reset();
  corner_left_at.reset();
  fade.is_hovered = false;
  cx.notify();
  window.hide();
}

// ---- Search -----------------------------------------------------------------------------------

void CellFocusWindow::open_search_panel_with_text(std::optional<std::string> text, Window& window,
                                                  Cx& cx) {
  log()->debug("Opening search panel with text: {}",
               text ? fmt::format("Some({:?})", *text) : std::string("None"));
  kit::App& app = cx.app();
  auto panel = search_panel::SearchPanel::create(app);
  if (text) {
    app.update(panel, [&](search_panel::SearchPanel& p, kit::Context<search_panel::SearchPanel>& pcx) {
      p.set_search_text(*text, pcx);
    });
  }
  // Kept in a member because the subscription lasts only as long as the object; close_search_panel
  // ends it by assigning an empty one.
  search_panel_subscription_ = cx.subscribe<search_panel::SearchPanelEvent>(
      panel, [handle = window.handle()](CellFocusWindow& v,
                                        const kit::Entity<search_panel::SearchPanel>&,
                                        const search_panel::SearchPanelEvent& e, Cx& cx) {
        // The event arrives outside any window update: find the window again.
        Window* w = cx.app().window(handle.id());
        if (!w) return;
        v.handle_search_panel_event(e, *w, cx);
      });
  // The panel is drawn inside this window, so a change in it must make this view redraw too.
  search_panel_observation_ = cx.observe(panel, [](CellFocusWindow&, Cx& cx) { cx.notify(); });
  window.focus(app.read(panel).focus_handle(app));
  app.update(cells_editor_, [](CellsEditor& e, kit::Context<CellsEditor>& ecx) {
    // Has to be matched by the false in close_search_panel, or the editor would stay marked as
    // covered by a modal.
    e.overlays().set_host_modal(true);
    ecx.notify();
  });
  search_panel = std::move(panel);
  cx.notify();
}

void CellFocusWindow::close_search_panel(Window& window, Cx& cx) {
  search_panel.reset();
  search_panel_subscription_ = kit::Subscription();
  search_panel_observation_ = kit::Subscription();
  cx.app().update(cells_editor_, [](CellsEditor& e, kit::Context<CellsEditor>& ecx) {
    e.overlays().set_host_modal(false);
    ecx.notify();
  });
  // The panel that held the focus is gone, so the editor gets it back and keyboard input has a
  // target again.
  cx.app().read(cells_editor_).focus_handle().focus(window);
  cx.notify();
}

void CellFocusWindow::handle_search_panel_event(const search_panel::SearchPanelEvent& event,
                                                Window& window, Cx& cx) {
  kit::App& app = cx.app();
  if (std::holds_alternative<search_panel::Close>(event)) {
    close_search_panel(window, cx);
    return;
  }
  if (const auto* create = std::get_if<search_panel::CreateCell>(&event)) {
    // Closing first clears the modal mark and returns the focus to the editor before the editor
    // creates the new root.
    close_search_panel(window, cx);
    app.update(cells_editor_, [&](CellsEditor& e, kit::Context<CellsEditor>& ecx) {
      e.structure().create_new_root_cell_with_content(e, create->text, window, ecx);
    });
    return;
  }
  // The one kind left at this point; std::get throws for any other, so a new event kind needs its
  // own branch above.
  const Uuid id = std::get<search_panel::OpenCell>(event).id;
  close_search_panel(window, cx);
  log()->debug("Opening cell {} from search panel", id.to_string());
  // An id that cannot be found ends here, with the panel already closed and the roots unchanged.
  if (auto found = backend::global_cell_manager(app).find_cell(id); !found) {
    log()->error("Failed to resolve cell {} to root: {}", id.to_string(), found.error());
    return;
  }
  add_root_path(PathIdentifier{cells_editor::resolve_to_root(app, id)}, window, cx);
  start_show_animation(*this, cx);
  // add_root_path does not call save_root_paths itself, so the list is stored here, once the root
  // is in the model.
  save_root_paths("Failed to save focus window roots after opening from search", false, app);
  window.refresh();
  cx.notify();
}

}  // namespace ulvane::ui::focus_window
