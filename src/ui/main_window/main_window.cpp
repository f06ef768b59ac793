/*
 * Builds the window's element tree on each render and carries out what the user asks of it.
 * Sidebar requests arrive through the subscription made in the constructor and go to
 * handle_sidebar_operation, which writes through sidebar_ops and, once a write succeeds, refreshes
 * the sidebar and the page state held here. Some work waits for render: a rename queued after a
 * create, the first focus, and the end of a dock drag whose release no listener caught. A dock
 * drag begins with the first on_dock_drag_move and lasts until finish_dock_resize.
 */
#include "src/ui/main_window/main_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "kit/element.hpp"
#include "kit/theme.hpp"
#include "src/app/actions/actions.hpp"
#include "src/app/state/global_state.hpp"
#include "src/ui/completions/text_chars.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/manager.hpp"
#include "src/ui/main_window/rename_field.hpp"
#include "src/ui/main_window/sidebar_ops.hpp"
#include "src/ui/main_window/status_bar.hpp"
#include "src/ui/main_window/title_bar.hpp"

namespace ulvane::ui::main_window {

using kit::Context;
using kit::Window;
using kit::editor::EditorView;
namespace event = sidebar::event;

void init(kit::App& app) {
  // Limits both keys to a single-line editor inside the "PageTitle" key context, the one render
  // puts on the title row. The two strings have to match, or enter and escape no longer reach the
  // rename.
  constexpr std::string_view kTitleField = "PageTitle > Editor && mode == single_line";
  app.bind_keys({{"enter", ConfirmTitleRename{}, kTitleField}});
  app.bind_keys({{"escape", CancelTitleRename{}, kTitleField}});
}

// A path passed in wins over the configured one; with neither, database_ is an empty path. It is
// set in the initialiser list because the sidebar made in the body is built from it.
MainWindow::MainWindow(std::optional<std::filesystem::path> database, Window& window,
                       Context<MainWindow>& cx)
    : database_(database ? std::move(*database)
                         : backend::configured_database_path().value_or(std::filesystem::path())) {
  sidebar_ = cx.app().new_entity<FileSidebar>(
      [&](Context<FileSidebar>& scx) { return FileSidebar(database_, scx); });
  // The docks and the status bar are owned by this window, so they get a weak handle back to it; a
  // strong one would form a cycle that keeps the window's view alive.
  auto weak = cx.weak_entity();
  left_dock_ =
      cx.app().new_entity<LeftDockPane>([&](Context<LeftDockPane>&) { return LeftDockPane(weak); });
  right_dock_ = cx.app().new_entity<RightDockPane>(
      [&](Context<RightDockPane>&) { return RightDockPane(weak); });
  status_bar_ = cx.app().new_entity<EditorStatusBar>(
      [&](Context<EditorStatusBar>& scx) { return EditorStatusBar(weak, scx); });
  // Sidebar requests run on this view inside its window.
  auto handle = window.handle();
  // The callback receives the app but no window, so it enters the window through its handle and
  // then the view through the weak one. The update's result is dropped because a request for a
  // window that is gone has nothing left to act on.
  sidebar_events_ = cx.app().subscribe<SidebarEvent>(
      sidebar_, [weak, handle](const SidebarEvent& event, kit::App& app) {
        (void)handle.update(app, [&](Window& window, kit::App& app) {
          app.update_weak(weak, [&](MainWindow& self, Context<MainWindow>& cx) {
            handle_sidebar_operation(self, event, window, cx);
          });
        });
      });
}

// An empty result has two causes: no page is open, or the open page has no editor in the map.
// Render tells them apart by checking current_page_ first and shows "Loading..." for the second.
std::optional<kit::Entity<CellsEditor>> MainWindow::current_page_editor() const {
  if (!current_page_) return std::nullopt;
  auto it = page_editors_.find(*current_page_);
  if (it == page_editors_.end()) return std::nullopt;
  return it->second;
}

std::string MainWindow::title_label() const {
  return current_page_title_ ? *current_page_title_ : "Untitled";
}

void MainWindow::refresh_sidebar(Context<MainWindow>& cx) {
  cx.app().update(sidebar_,
                  [](FileSidebar& sidebar, Context<FileSidebar>& scx) { sidebar.refresh(scx); });
}

void MainWindow::close_page_if_gone(Context<MainWindow>& cx) {
  if (!current_page_) return;
  // Reads the sidebar's items, so refresh_sidebar has to run first or a deleted page would still
  // be found. Asking the tree instead of comparing ids also catches a page that vanished together
  // with its folder.
  if (sidebar::contains_page(cx.app().read(sidebar_).items(), *current_page_)) return;
  page_editors_.erase(*current_page_);
  current_page_.reset();
  current_page_title_.reset();
  // The title editor goes with the page, because confirm_title_rename applies its text to
  // whichever page is current at that moment.
  title_editor_.reset();
  cx.notify();
}

void MainWindow::start_title_rename(Window& window, Context<MainWindow>& cx) {
  if (!current_page_) return;
  auto editor = new_rename_field(cx.app(), title_label());
  auto focus_out = cx.subscribe<kit::editor::FocusChangedEvent>(
      editor, [](MainWindow& self, const kit::Entity<EditorView>& sender,
                 const kit::editor::FocusChangedEvent& event, Context<MainWindow>& cx) {
        // Gaining focus is no reason to save. A missing title_editor_ means the rename was already
        // confirmed or cancelled, and a different sender is an editor that has since been
        // replaced.
        if (event.focused || !self.title_editor_ || !(self.title_editor_->editor == sender)) return;
        confirm_title_rename(self, cx);
      });
  // The new editor is not in the element tree until the next render places it there, so the focus
  // is requested for after that draw.
  sidebar::focus_once_drawn(window, cx.app().read(editor).focus_handle());
  // The subscription is stored beside its editor so that resetting title_editor_ ends both
  // together.
  title_editor_ = TitleEditor{editor, std::move(focus_out)};
  cx.notify();
}

void MainWindow::cancel_title_rename(Context<MainWindow>& cx) {
  if (!title_editor_) return;
  // Clearing the state first means that the focus loss which follows finds no editor, so the typed
  // text is not saved.
  title_editor_.reset();
  cx.notify();
}

// Each branch that writes to the database returns early when sidebar_ops reports failure, leaving
// the tree and the page state as they were. The chain has no final else, so a new event type
// without a branch compiles and is ignored.
void handle_sidebar_operation(MainWindow& self, const SidebarEvent& sidebar_event, Window& window,
                              Context<MainWindow>& cx) {
  auto log = main_window_log();
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::OpenPage>) {
          open_page(self, e.id, cx);
        } else if constexpr (std::is_same_v<E, event::OpenPageAndFocus>) {
          open_page(self, e.id, cx);
          // The editor is looked up again because open_page returns nothing. A page without an
          // editor or without roots stays open but gets no selection and no focus.
          auto editor = self.current_page_editor();
          if (!editor) return;
          auto roots = cx.app().read(*editor).get_roots(cx.app());
          if (roots.empty()) return;
          cx.app().update(*editor, [&](CellsEditor& ed, Context<CellsEditor>& ecx) {
            ed.selection().select_and_reveal(ed, cells_editor::PathIdentifier::root(roots.front()),
                                             ecx);
          });
          cx.app().read(*editor).focus_handle().focus(window);
        } else if constexpr (std::is_same_v<E, event::ToggleFolder>) {
          log->info("Toggle folder: {}", e.id.to_string());
        } else if constexpr (std::is_same_v<E, event::CreatePage>) {
          log->info("Creating page in folder: {}", sidebar_ops::optional_id_text(e.folder));
          auto id = sidebar_ops::create_page(self.database_, e.folder);
          if (!id) return;
          log->info("Created page: {}", id->to_string());
          // The refresh comes before the rename is queued, so that the tree has been read again by
          // the time render asks the sidebar to edit the new row.
          self.refresh_sidebar(cx);
          open_page(self, *id, cx);
          self.pending_sidebar_rename_ = PendingSidebarRename{
              SidebarItemKind::Page, *id, std::string(sidebar_ops::kNewPageTitle)};
          cx.notify();
        } else if constexpr (std::is_same_v<E, event::CreateFolder>) {
          log->info("Creating folder in parent: {}", sidebar_ops::optional_id_text(e.parent));
          auto id = sidebar_ops::create_folder(self.database_, e.parent);
          if (!id) return;
          log->info("Created folder: {}", id->to_string());
          self.refresh_sidebar(cx);
          // Unlike a new page, a new folder opens nothing: the current page stays and only the
          // rename is queued.
          self.pending_sidebar_rename_ = PendingSidebarRename{
              SidebarItemKind::Folder, *id, std::string(sidebar_ops::kNewFolderName)};
          cx.notify();
        } else if constexpr (std::is_same_v<E, event::DeleteItem>) {
          log->info("Deleting {}: {}", e.kind, e.id.to_string());
          if (!sidebar_ops::delete_item(self.database_, e.kind, e.id)) return;
          log->info("Deleted {} {}", e.kind, e.id.to_string());
          self.refresh_sidebar(cx);
          self.close_page_if_gone(cx);
        } else if constexpr (std::is_same_v<E, event::MoveItem>) {
          log->info("Moving {} {} to parent: {}", e.kind, e.id.to_string(),
                    sidebar_ops::optional_id_text(e.new_parent));
          if (!sidebar_ops::move_item(self.database_, e.kind, e.id, e.new_parent)) return;
          self.refresh_sidebar(cx);
        } else if constexpr (std::is_same_v<E, event::RenameItem>) {
          rename_sidebar_item(self, e.id, e.kind, e.name, cx);
        }
      },
      sidebar_event);
}

// Shared by the sidebar's rename request and confirm_title_rename, which keeps the title above the
// page and the row in the tree in step whichever side the change came from.
void rename_sidebar_item(MainWindow& self, const Uuid& id, SidebarItemKind kind,
                         const std::string& name, Context<MainWindow>& cx) {
  main_window_log()->info("Renaming {} {} to: {}", kind, id.to_string(), name);
  if (!sidebar_ops::rename_item(self.database_, kind, id, name)) return;
  // Only a rename of the open page touches the title; with no page open the comparison is false.
  // The title is replaced after the write succeeds, so it does not show a name the database
  // refused.
  if (kind == SidebarItemKind::Page && self.current_page_ == id) {
    self.current_page_title_ = name;
    cx.notify();
  }
  self.refresh_sidebar(cx);
}

void confirm_title_rename(MainWindow& self, Context<MainWindow>& cx) {
  if (!self.title_editor_) return;
  // The state is moved out and title_editor_ cleared before anything is written. Removing the
  // editor can make it lose focus, and the focus handler must then find no rename to confirm a
  // second time.
  TitleEditor state = std::move(*self.title_editor_);
  self.title_editor_.reset();
  std::string name(completions::trim_whitespace(cx.app().read(state.editor).editor().text()));
  // Blank or unchanged text writes nothing: with the title "Plan", typing "  Plan " trims to
  // "Plan" and is skipped, and three spaces trim to an empty name and leave the title alone.
  if (self.current_page_ && !name.empty() && self.current_page_title_ != name) {
    rename_sidebar_item(self, *self.current_page_, SidebarItemKind::Page, name, cx);
  }
  // Needed even when nothing was renamed, since the label has to take the editor's place again.
  cx.notify();
}

namespace {

// Runs `fn` on the dock's state and re-renders the dock when it says something changed.
template <typename Dock, typename F>
void update_dock(kit::App& app, const kit::Entity<Dock>& dock, F&& fn) {
  app.update(dock, [&](Dock& d, Context<Dock>& dcx) {
    if (fn(static_cast<DockState&>(d))) dcx.notify();
  });
}

}  // namespace

void MainWindow::on_dock_drag_move(bool left, float x, const kit::Bounds& body,
                                   Context<MainWindow>& cx) {
  // The two docks are different types, so the side is chosen inside a generic lambda that passes
  // the same function to either one.
  auto dragged = [&](auto&& fn) {
    if (left) {
      update_dock(cx.app(), left_dock_, fn);
    } else {
      update_dock(cx.app(), right_dock_, fn);
    }
  };
  if (!dock_resize_active_) {
    // The page keeps this width for the whole drag instead of reflowing on every move. The
    // right dock takes room only while it shows the focus panel.
    const bool right_counts = !left || focus_panel_editor_.has_value();
    // Measured once, before the first new width is set. With a body 1200 wide, a left dock of 240
    // and a right dock of 300, dragging the left dock gives 660 while the focus panel is shown and
    // 960 while it is not.
    resize_center_width_ = body.size.width - cx.app().read(left_dock_).width() -
                           (right_counts ? cx.app().read(right_dock_).width() : 0.0f);
    dock_resize_active_ = true;
    dragged([](DockState& dock) {
      // A dock already marked as resizing is left alone and not rendered again.
      if (dock.is_resizing()) return false;
      dock.start_resize();
      return true;
    });
    cx.notify();
  }
  // Each width is the distance from the pointer to the dock's own outer edge. For a body starting
  // at 10 and 1000 wide, x = 250 gives the left dock 240 and x = 760 gives the right dock 250,
  // before clamping.
  const float width = left ? kLeftDockLimits.clamp(x - body.origin.x)
                           : kRightDockLimits.clamp(body.origin.x + body.size.width - x);
  dragged([width](DockState& dock) {
    // A pointer beyond a limit clamps to the same width on every move, so this check spares the
    // dock a render for each of them.
    if (dock.width() == width) return false;
    dock.set_width(width);
    return true;
  });
}

// The caller does not say which side was dragged, so both docks are told to end; what end_resize
// returns decides whether that dock renders again. Dropping the kept width lets the page fill the
// centre once more.
void MainWindow::finish_dock_resize(Context<MainWindow>& cx) {
  dock_resize_active_ = false;
  resize_center_width_.reset();
  auto end = [](DockState& dock) { return dock.end_resize(); };
  update_dock(cx.app(), left_dock_, end);
  update_dock(cx.app(), right_dock_, end);
  cx.notify();
}

namespace {

kit::Element placeholder_text(std::string text, const kit::Theme& theme) {
  return kit::div().flex_1().w_full().flex_row().items_center().justify_center().child(
      kit::text(std::move(text)).text_color(theme.colors.text_muted));
}

}  // namespace

kit::Element MainWindow::render(Window& window, Context<MainWindow>& cx) {
  // The exchange empties the field before the sidebar is called, so one request starts one rename
  // and later renders do not restart it.
  if (auto pending = std::exchange(pending_sidebar_rename_, std::nullopt)) {
    cx.app().update(sidebar_, [&](FileSidebar& sidebar, Context<FileSidebar>& scx) {
      sidebar.start_rename(pending->id, pending->kind, pending->text, window, scx);
    });
  }
  const auto started = std::chrono::steady_clock::now();
  // Taken before finish_dock_resize can clear the flag below, so the render that ends a drag is
  // still timed.
  const bool resizing_at_start = dock_resize_active_;
  main_window_log()->debug("Rendering MainWindow, has_focus_panel: {}",
                           focus_panel_editor_.has_value());
  // The button came up where no listener saw it.
  if (dock_resize_active_ && !cx.app().has_active_drag()) finish_dock_resize(cx);

  const kit::Theme& theme = kit::theme(cx.app());
  // A new window with nothing focused inside takes the focus, so its keys reach it: the restored
  // page's editor when it has rows to select, else the window itself.
  if (!rendered_ && !window.focused()) {
    auto editor = current_page_editor();
    if (editor && !cx.app().read(*editor).get_roots(cx.app()).empty())
      cx.app().read(*editor).focus_handle().focus(window);
    else
      focus_handle_.focus(window);
  }
  // Set whether or not the focus was taken, so a later render that finds nothing focused leaves it
  // that way.
  rendered_ = true;
  kit::Element root = kit::div()
                          .id("main-window-root")
                          .track_focus(focus_handle_)
                          .size_full()
                          .flex_col()
                          .bg(theme.colors.background);
  root.on_action(cx.listener<actions::CloseMainWindow>(
      [](MainWindow&, const actions::CloseMainWindow&, Window& window, Context<MainWindow>& cx) {
        hide_main_window(window, cx.app());
      }));
  // The settings window opens over the display this window is on.
  root.on_action(cx.listener<actions::OpenSettingsWindow>(
      [](MainWindow&, const actions::OpenSettingsWindow&, Window& window, Context<MainWindow>& cx) {
        auto m = app::state::managers(app::state::global_state());
        if (!m || !m->settings) return;
        if (auto opened = m->settings->open_or_focus_settings_window(&window, cx.app()); !opened)
          main_window_log()->error("Failed to open settings window: {}", opened.error());
      }));
  root.on_action(
      cx.listener<actions::OpenSearchWindow>([](MainWindow& self, const actions::OpenSearchWindow&,
                                                Window& window, Context<MainWindow>& cx) {
        // The same action opens and closes the search; here it opens without any text to start
        // from.
        if (self.search_panel_) {
          self.close_search_panel(window, cx);
        } else {
          self.open_search_panel_with_text(std::nullopt, window, cx);
        }
      }));
  root.child(render_title_bar(window, cx.app()));

  // The zero minimum height lets the row shrink below the height of its content, so a long page
  // does not push the status bar out of the window.
  kit::Element body =
      kit::div().id("main-window-body").flex_row().flex_1().w_full().min_h(kit::px(0));
  auto weak = cx.weak_entity();
  // The listeners sit on the whole row, not on a drag handle, so the drag follows the pointer
  // anywhere over it. The event's bounds are the row's, which on_dock_drag_move needs to turn a
  // window coordinate into a width.
  body.on_drag_move<LeftDockResize>(
      [weak](const kit::DragMoveEvent& e, const LeftDockResize&, Window&, kit::App& app) {
        app.update_weak(weak, [&](MainWindow& self, Context<MainWindow>& cx) {
          self.on_dock_drag_move(true, e.position.x, e.bounds, cx);
        });
      });
  body.on_drag_move<RightDockResize>(
      [weak](const kit::DragMoveEvent& e, const RightDockResize&, Window&, kit::App& app) {
        app.update_weak(weak, [&](MainWindow& self, Context<MainWindow>& cx) {
          self.on_dock_drag_move(false, e.position.x, e.bounds, cx);
        });
      });
  // A release over the row ends the drag here; one outside it at the next render.
  auto end_resize = [](MainWindow& self, Context<MainWindow>& cx) {
    // The render check may already have ended this drag, in which case there is nothing left to
    // finish.
    if (self.dock_resize_active_) self.finish_dock_resize(cx);
  };
  body.on_drop<LeftDockResize>(
      cx.listener<LeftDockResize>([end_resize](MainWindow& self, const LeftDockResize&, Window&,
                                               Context<MainWindow>& cx) { end_resize(self, cx); }));
  body.on_drop<RightDockResize>(cx.listener<RightDockResize>(
      [end_resize](MainWindow& self, const RightDockResize&, Window&, Context<MainWindow>& cx) {
        end_resize(self, cx);
      }));
  body.child(kit::view(left_dock_));
  // Clipping matters during a drag: the page keeps its old width, and when a dock grows the part
  // that no longer fits is cut off here.
  kit::Element centre =
      kit::div().id("main-window-centre").flex_col().flex_1().h_full().overflow_hidden();
  if (current_page_) {
    kit::Element title = kit::div()
                             .id("page-title")
                             .key_context("PageTitle")
                             .w_full()
                             .h(kit::px(48))
                             .flex_row()
                             .items_center()
                             .px(kit::rems(1))
                             .border_b(1, theme.colors.border);
    title.on_action(cx.listener<CancelTitleRename>(
        [](MainWindow& self, const CancelTitleRename&, Window& window, Context<MainWindow>& cx) {
          // With no rename open, escape is not ours and is passed on to other handlers.
          if (!self.title_editor_) return window.propagate();
          self.cancel_title_rename(cx);
        }));
    title.on_action(cx.listener<ConfirmTitleRename>(
        [](MainWindow& self, const ConfirmTitleRename&, Window&, Context<MainWindow>& cx) {
          confirm_title_rename(self, cx);
        }));
    // Editor and label use the same text size, so the title does not jump when one replaces the
    // other.
    if (title_editor_) {
      title.child(kit::div().flex_1().text_size(24).line_height(1.2f).child(
          kit::view(title_editor_->editor)));
    } else {
      kit::Element label = kit::div()
                               .id("page-title-label")
                               .text_size(24)
                               .cursor(kit::CursorStyle::PointingHand)
                               .child(kit::text(title_label()));
      label.on_click(cx.listener<kit::ClickEvent>(
          [](MainWindow& self, const kit::ClickEvent&, Window& window, Context<MainWindow>& cx) {
            self.start_title_rename(window, cx);
          }));
      title.child(std::move(label));
    }
    centre.child(std::move(title));
    if (auto editor = current_page_editor()) {
      kit::Element page = kit::view(*editor);
      // During a dock drag the page keeps its width so a long page is not laid out again.
      if (dock_resize_active_ && resize_center_width_) {
        // In this column flex_1 governs the height, so the fixed width holds while the page still
        // fills the space from top to bottom.
        page.w(kit::px(*resize_center_width_)).flex_1();
      } else {
        page.w_full().flex_1();
      }
      centre.child(kit::div()
                       .id("page-area")
                       .w_full()
                       .flex_1()
                       .min_h(kit::px(0))
                       .flex_col()
                       .child(std::move(page)));
    } else {
      centre.child(placeholder_text("Loading...", theme));
    }
  } else {
    centre.child(placeholder_text("Select a page from the sidebar", theme));
  }
  body.child(std::move(centre));
  body.child(kit::view(right_dock_));
  root.child(std::move(body));
  // Placed between the body and the status bar, so an open search takes its height from the body.
  if (search_panel_) root.child(kit::view(*search_panel_));
  root.child(kit::view(status_bar_));
  for (auto& strip : render_resize_edges(window)) root.child(std::move(strip));

  if (resizing_at_start) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed > std::chrono::milliseconds(1)) {
      // The format keeps three significant digits: 12.3456 is logged as 12.3ms. Renders of one
      // millisecond or less are not logged, which keeps a smooth drag from filling the log.
      main_window_log()->warn(
          "MainWindow render during resize took {}",
          fmt::format("{:.3}ms", std::chrono::duration<double, std::milli>(elapsed).count()));
    }
  }
  return root;
}

}  // namespace ulvane::ui::main_window
