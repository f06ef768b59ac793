// Where the query-cell and task commands meet the editor's render: their action listeners and
// the task overview overlay.

#include <fmt/format.h>

#include "src/app/actions/actions.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/row_parts.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/task_actions.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Element;
using kit::Window;

namespace {

// The task menus change the cell they carry; a failure leaves the cache as it was, and is
// logged so it is never taken for a saved change.
template <typename A, typename Operation>
void listen_task_menu(Element& element, Context<CellsEditor>& cx, Operation operation) {
  cx.on_actions<A>(element,
                   [operation](CellsEditor&, const A& action, Window&, Context<CellsEditor>& cx) {
                     auto& cells = backend::global_cell_manager(cx.app());
                     if (auto done = operation(cells, action); !done)
                       editor_log()->error("❌ Failed to apply {} to {}: {}", A::action_name,
                                           action.cell_id.to_string(), done.error());
                     cx.notify();
                   });
}

}  // namespace

void TaskCommands::attach_listeners(Element& root, bool editing, Context<CellsEditor>& cx) {
  using Cells = backend::CellManager;
  listen_task_menu<SetTaskStatus>(root, cx, [](Cells& cells, const SetTaskStatus& a) {
    return cells.set_task_status(a.cell_id, a.status);
  });
  listen_task_menu<ClearTaskStatus>(root, cx, [](Cells& cells, const ClearTaskStatus& a) {
    return cells.clear_task_status(a.cell_id);
  });
  listen_task_menu<SetTaskPriority>(root, cx, [](Cells& cells, const SetTaskPriority& a) {
    return cells.set_task_priority(a.cell_id, a.priority);
  });
  listen_task_menu<ClearTaskPriority>(root, cx, [](Cells& cells, const ClearTaskPriority& a) {
    return cells.clear_task_priority(a.cell_id);
  });
  if (editing) return;
  cx.on_actions<CycleTaskStatus>(
      root, [](CellsEditor& self, const CycleTaskStatus&, Window&, Context<CellsEditor>& cx) {
        self.task_commands().cycle_task_status(self, cx);
      });
  cx.on_actions<ToggleMark>(
      root, [](CellsEditor& self, const ToggleMark&, Window&, Context<CellsEditor>& cx) {
        self.task_commands().toggle_mark(self, cx);
      });
  cx.on_actions<ulvane::actions::ShowTaskOverview>(
      root, [](CellsEditor& self, const auto&, Window& window, Context<CellsEditor>& cx) {
        self.task_commands().show_task_overview(self, 0, window, cx);
      });
  cx.on_actions<ulvane::actions::ShowRootTaskOverview>(
      root, [](CellsEditor& self, const auto&, Window& window, Context<CellsEditor>& cx) {
        self.task_commands().show_task_overview(self, 1, window, cx);
      });
  cx.on_actions<ulvane::actions::ShowPageTaskOverview>(
      root, [](CellsEditor& self, const auto&, Window& window, Context<CellsEditor>& cx) {
        self.task_commands().show_task_overview(self, 2, window, cx);
      });
}

void TaskCommands::add_task_overview(Element& root) const {
  if (!overview_) return;
  // Over the rows, 8 px in from the edges: at the top when a key opened it, over the bottom
  // edge when the status bar below did.
  Element place = kit::div()
                      .absolute()
                      .left(kit::px(8))
                      .right(kit::px(8))
                      .child(kit::view(*overview_));
  if (at_bottom_)
    place.bottom(kit::px(4));
  else
    place.top(kit::px(8));
  root.child(std::move(place));
}

}  // namespace ulvane::ui::cells_editor
