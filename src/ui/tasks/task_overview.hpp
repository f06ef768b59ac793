#pragma once
// The task overview popover: the task items in sections by status, a filter field that holds
// the keyboard, a selection moved by up and down in the order the rows are drawn and opened
// with enter or a click, and dismissal. Opening a task hands its cell to the opener (which jumps
// its cells editor there) and dismisses.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/action.hpp"
#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "src/ui/tasks/task_items.hpp"

namespace ulvane::ui::tasks {

struct ConfirmTaskSelection : kit::ActionOf<ConfirmTaskSelection> {
  static constexpr std::string_view action_name = "task_overview::ConfirmTaskSelection";
};
struct SelectPreviousTask : kit::ActionOf<SelectPreviousTask> {
  static constexpr std::string_view action_name = "task_overview::SelectPrevious";
};
struct SelectNextTask : kit::ActionOf<SelectNextTask> {
  static constexpr std::string_view action_name = "task_overview::SelectNext";
};

// Registers the popover's actions and binds, while the filter field has the focus: enter to
// ConfirmTaskSelection, up and down to the selection, escape to the menu's cancel, which
// dismisses. The field keeps every other key, so shift and cmd with the arrows still select
// and move its caret.
void init_task_overview_key_bindings(kit::App& app);

enum class TaskSectionKind { InProgress, Delay, Todo, Done, Cancelled };

struct TaskSection {
  TaskSectionKind kind;
  std::vector<const TaskItem*> items;
  // "▶ WIP (3)": icon, label, number of items shown.
  std::string header() const;
};

class TaskOverviewPopover {
 public:
  // Jumps the opening cells editor to the cell.
  using OpenCell = std::function<void(const Uuid&, kit::App&)>;

  static kit::Entity<TaskOverviewPopover> create(std::vector<TaskItem> items, OpenCell open_cell,
                                                 kit::App& app);

  kit::Element render(kit::Window& window, kit::Context<TaskOverviewPopover>& cx);
  // The filter field's: focusing the popover puts the caret there.
  const kit::FocusHandle& focus_handle(kit::App& app) const;
  const kit::Entity<kit::editor::EditorView>& filter_editor() const { return filter_editor_; }

  std::vector<TaskSection> filtered_sections() const;
  std::vector<Uuid> visible_task_ids() const;

  void on_filter_edited(std::string text, kit::Context<TaskOverviewPopover>& cx);
  // Up (-1) or down (+1) in the visible list, stopping at its ends; the first row from none,
  // none while the list is empty.
  void move_selection(int delta, kit::Context<TaskOverviewPopover>& cx);
  void on_confirm_task_selection(kit::Context<TaskOverviewPopover>& cx);
  // A click on a task row or on a blocker line.
  void open_task(const Uuid& cell_id, kit::Context<TaskOverviewPopover>& cx);
  // A press outside the popover, or the menu-cancel action.
  void dismiss(kit::Context<TaskOverviewPopover>& cx);

  // "No matching tasks" or "No tasks found" when nothing is listed, else empty.
  std::string empty_text() const;
  const std::vector<TaskItem>& items() const { return items_; }
  const std::string& filter() const { return filter_; }
  std::optional<std::size_t> selected() const { return selected_; }

 private:
  TaskOverviewPopover(std::vector<TaskItem> items, OpenCell open_cell,
                      kit::Entity<kit::editor::EditorView> filter_editor)
      : items_(std::move(items)),
        filter_editor_(std::move(filter_editor)),
        open_cell_(std::move(open_cell)) {}

  kit::Element render_item(const TaskItem& item, bool selected,
                           kit::Context<TaskOverviewPopover>& cx) const;

  std::optional<std::size_t> selected_;
  std::vector<TaskItem> items_;
  std::string filter_;
  kit::Entity<kit::editor::EditorView> filter_editor_;
  kit::Subscription filter_edits_;
  OpenCell open_cell_;
};

}  // namespace ulvane::ui::tasks
