// Task and mark commands of the cells editor: "m" and "cmd-enter" on the selected cell, the task
// menus' actions on the cell they carry, and the task overview of the selection, its root or
// the page.

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

template <typename Operation>
void on_selected_cell(const std::optional<PathIdentifier>& selected, std::string_view what,
                      Context<CellsEditor>& cx, Operation operation) {
  base::Result<void> done = base::fail(base::ErrorKind::invalid, "no cell selected");
  if (selected && !selected->path.empty())
    done = operation(backend::global_cell_manager(cx.app()), selected->path.back());
  if (!done) {
    editor_log()->error("❌ Failed to {}: {}", what, done.error());
    return;
  }
  cx.notify();
}

}  // namespace

void TaskCommands::toggle_mark(const CellsEditor& editor, Context<CellsEditor>& cx) {
  on_selected_cell(
      editor.selection().selected(), "toggle mark", cx,
      [](backend::CellManager& cells, const Uuid& id) { return cells.toggle_mark(id); });
}

void TaskCommands::cycle_task_status(const CellsEditor& editor, Context<CellsEditor>& cx) {
  on_selected_cell(
      editor.selection().selected(), "cycle task status", cx,
      [](backend::CellManager& cells, const Uuid& id) { return cells.cycle_task_status(id); });
}

void TaskCommands::show_task_overview(const CellsEditor& editor, std::uint8_t scope,
                                      Window& window, Context<CellsEditor>& cx) {
  scope_ = scope;
  std::optional<std::vector<tasks::TaskItem>> items;
  const auto& selected = editor.selection().selected();
  const bool has_selection = selected && !selected->path.empty();
  if (scope == 0 && has_selection)
    items = tasks::build_task_items(selected->path.back(), cx.app());
  else if (scope == 1 && has_selection)
    items = tasks::build_task_items(selected->path.front(), cx.app());
  else if (scope == 2)
    items = tasks::build_task_items_for_roots(editor.get_roots(cx.app()), cx.app());
  if (items) open_task_overview(std::move(*items), false, window, cx);
}

void TaskCommands::show_task_overview_of(const Uuid& cell, Window& window,
                                         Context<CellsEditor>& cx) {
  scope_ = 0;
  if (auto items = tasks::build_task_items(cell, cx.app()))
    open_task_overview(std::move(*items), true, window, cx);
}

void TaskCommands::open_task_overview(std::vector<tasks::TaskItem> items, bool at_bottom,
                                      Window& window, Context<CellsEditor>& cx) {
  auto weak = cx.weak_entity();
  auto popover = tasks::TaskOverviewPopover::create(
      std::move(items),
      [weak](const Uuid& id, kit::App& app) {
        app.update_weak(weak, [&](CellsEditor& self, Context<CellsEditor>& cx) {
          self.navigation().push_jump_history(self);
          self.navigation().jump_to_cell(self, id, nullptr, cx);
        });
      },
      cx.app());
  subscriptions_.clear();
  subscriptions_.push_back(cx.subscribe<kit::DismissEvent>(
      popover, [handle = window.handle()](CellsEditor& self,
                                          const kit::Entity<tasks::TaskOverviewPopover>&,
                                          const kit::DismissEvent&, Context<CellsEditor>& cx) {
        self.task_commands().close_task_overview(self, cx.app().window(handle.id()), cx);
      }));
  // The editor draws the overview, so a change of its selection redraws the editor.
  subscriptions_.push_back(
      cx.observe(popover, [](CellsEditor&, Context<CellsEditor>& cx) { cx.notify(); }));
  // Typed keys go to the overview's filter field from now on.
  window.focus(cx.app().read(popover).focus_handle(cx.app()));
  overview_ = std::move(popover);
  at_bottom_ = at_bottom;
  // The overview is drawn by this view, and its key context changes with it.
  cx.notify();
}

void TaskCommands::close_task_overview(const CellsEditor& editor, Window* window,
                                       Context<CellsEditor>& cx) {
  // The keys come back to the editor when the overview still held them.
  if (window && overview_ &&
      cx.app().read(*overview_).focus_handle(cx.app()).contains_focused(*window))
    editor.focus_handle().focus(*window);
  // Its subscriptions stay until the next overview replaces them: this runs inside one.
  overview_.reset();
  cx.notify();
}

}  // namespace ulvane::ui::cells_editor
