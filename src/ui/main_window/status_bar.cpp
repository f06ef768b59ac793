/*
 * Draws the status bar and fetches the facts it shows when the selected cell changes. Each render
 * finds the active editor's selected cell and passes it to the selection state, which decides
 * whether a fetch is due. The fetch starts after the render, and its answer is stored in that
 * state and triggers another render, which draws it. Observing the main window and its editors is
 * what brings the bar back to render when either changes.
 */
#include "src/ui/main_window/status_bar.hpp"

#include "kit/element.hpp"
#include "src/ui/main_window/main_window.hpp"

namespace ulvane::ui::main_window {

using kit::Context;
using kit::Window;

bool StatusBarSelection::on_render(const std::optional<base::Uuid>& selected) {
  if (!selected) {
    // The last cell stays on show, unless a fetch is still out: then the bar is blank until it
    // lands.
    if (pending_ && loaded_) {
      // Only what is shown gets cleared. The pending id stays, so the outstanding answer is still
      // wanted and fills the bar when it arrives.
      loaded_.reset();
      info_ = {};
    }
    return false;
  }
  if (selected == loaded_ || selected == pending_) return false;
  // Marking the cell as pending before the fetch exists keeps further renders of the same
  // selection from scheduling it again.
  pending_ = selected;
  return true;
}

void StatusBarSelection::loaded(const base::Uuid& id, StatusBarInfo info) {
  info_ = std::move(info);
  loaded_ = id;
  pending_.reset();
}

// ---- The bar as a view ------------------------------------------------------------------------

EditorStatusBar::EditorStatusBar(kit::WeakEntity<MainWindow> main_window, Context<EditorStatusBar>&)
    : main_window_(std::move(main_window)) {}

void EditorStatusBar::watch(Watched& slot,
                            const std::optional<kit::Entity<cells_editor::CellsEditor>>& editor,
                            Context<EditorStatusBar>& cx) {
  // An empty slot differs from every editor id, so this covers the first editor as well as a
  // changed one. When the editor is the same as before, neither branch runs and the existing
  // subscription stays, which matters because this is called on each render.
  if (editor && slot.id != editor->id()) {
    slot.id = editor->id();
    slot.observation =
        cx.observe(*editor, [](EditorStatusBar&, Context<EditorStatusBar>& cx) { cx.notify(); });
  } else if (!editor && slot.id) {
    slot.id.reset();
    slot.observation = {};
  }
}

kit::Element EditorStatusBar::render(Window& window, Context<EditorStatusBar>& cx) {
  std::optional<base::Uuid> selected;
  if (auto main = main_window_.upgrade()) {
    // The bar is made while the window's view is still being built, so it starts observing the
    // view at its first render.
    if (!observing_main_window_) {
      main_window_observation_ =
          cx.observe(*main, [](EditorStatusBar&, Context<EditorStatusBar>& cx) { cx.notify(); });
      observing_main_window_ = true;
    }
    const MainWindow& view = cx.app().read(*main);
    std::optional<kit::Entity<cells_editor::CellsEditor>> editors[3] = {
        view.current_page_editor(), view.focus_panel_editor(), view.reference_editor()};
    // Each position keeps its own slot, so replacing the editor in one panel leaves the
    // subscriptions of the other two untouched.
    for (int i = 0; i < 3; ++i) watch(watched_[i], editors[i], cx);
    // The editor holding the keyboard focus, else the page's.
    std::optional<kit::Entity<cells_editor::CellsEditor>> active;
    for (const auto& editor : editors) {
      if (editor && cx.app().read(*editor).focus_handle().contains_focused(window)) {
        active = editor;
        break;
      }
    }
    if (!active) active = editors[0];
    if (active) {
      const auto& path = cx.app().read(*active).selection().selected();
      // The selection is a path of ids and the cell itself is the last of them. An empty path
      // counts as no selection.
      if (path && !path->path.empty()) selected = path->path.back();
    }
  }
  if (selection_.on_render(selected)) {
    // The selection state asks for a fetch only when a cell is selected, so the optional holds a
    // value here. The id is copied because the deferred work runs after this local is gone.
    base::Uuid id = *selected;
    cx.defer([id](EditorStatusBar& self, Context<EditorStatusBar>& cx) {
      // The selection may have moved between the render and this deferred call; then a later
      // render has put another cell in its place, and this one need not be fetched.
      if (!self.selection_.wants(id)) return;
      // A newer fetch replaces the task, and with it the older answer.
      self.fetch_ = status_bar::fetch_status_bar_info_later(
          id, cx, [id](EditorStatusBar& self, StatusBarInfo info, Context<EditorStatusBar>& cx) {
            if (!self.selection_.wants(id)) return;
            self.selection_.loaded(id, std::move(info));
            cx.notify();
          });
    });
  }

  const kit::Theme& theme = kit::theme(cx.app());
  kit::Element row = kit::div()
                         .id("status-bar-row")
                         .flex_row()
                         .items_center()
                         .py(kit::rems(0.25f))
                         .px(kit::rems(0.75f))
                         .gap(kit::rems(0.75f))
                         .text_size(theme.label_small);
  // The dot goes before each group except the first, so three items are parted by two dots and an
  // empty list draws none.
  bool first = true;
  for (const auto& item : status_bar::status_bar_items(selection_.info())) {
    if (!first) row.child(kit::text("·").text_color(theme.colors.text_disabled));
    first = false;
    kit::Element group = kit::div().flex_row().gap(kit::rems(0.5f));
    for (const auto& label : item.labels)
      group.child(kit::text(label.text).text_color(status_bar::tone_colour(theme, label.tone)));
    row.child(std::move(group));
  }
  return kit::div()
      .id("editor-status-bar")
      .w_full()
      .flex_col()
      .bg(theme.colors.panel_background)
      .child(kit::div().w_full().h(kit::px(1)).bg(theme.colors.border))
      .child(std::move(row));
}

}  // namespace ulvane::ui::main_window
