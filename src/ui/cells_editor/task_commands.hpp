#pragma once
// Task and mark commands of a cells editor: "m" and "cmd-enter" on the selected cell, the task
// menus' actions on the cell they carry, and the task overview of the selection, its root or
// the page, which this part holds while it is open. Its functions that need the rest of the
// editor take it explicitly.

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/app.hpp"
#include "kit/window.hpp"
#include "src/ui/tasks/task_overview.hpp"

namespace ulvane::ui::cells_editor {

class CellsEditor;

class TaskCommands {
 public:
  void toggle_mark(const CellsEditor& editor, kit::Context<CellsEditor>& cx);
  void cycle_task_status(const CellsEditor& editor, kit::Context<CellsEditor>& cx);

  // Scope 0: the selected cell's tasks, 1: its root's, 2: the page's.
  void show_task_overview(const CellsEditor& editor, std::uint8_t scope, kit::Window& window,
                          kit::Context<CellsEditor>& cx);
  // The tasks below `cell`, for a caller outside the editor (the focus window's status bar):
  // the overview opens at the bottom edge, over its opener.
  void show_task_overview_of(const Uuid& cell, kit::Window& window, kit::Context<CellsEditor>& cx);
  std::uint8_t task_overview_scope() const { return scope_; }
  const std::optional<kit::Entity<tasks::TaskOverviewPopover>>& task_overview() const {
    return overview_;
  }

  // The listeners of the task and mark keys (only the task menus' while a cell is edited).
  static void attach_listeners(kit::Element& root, bool editing, kit::Context<CellsEditor>& cx);
  // The open overview over the rows.
  void add_task_overview(kit::Element& root) const;

 private:
  void open_task_overview(std::vector<tasks::TaskItem> items, bool at_bottom, kit::Window& window,
                          kit::Context<CellsEditor>& cx);
  void close_task_overview(const CellsEditor& editor, kit::Window* window,
                           kit::Context<CellsEditor>& cx);

  std::optional<kit::Entity<tasks::TaskOverviewPopover>> overview_;
  std::vector<kit::Subscription> subscriptions_;
  std::uint8_t scope_ = 0;
  bool at_bottom_ = false;
};

}  // namespace ulvane::ui::cells_editor
