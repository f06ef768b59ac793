#pragma once
// The task overview's items: the tasks below one root cell or below the roots of a page, in
// tree order, each with a one-line label indented by its nesting among tasks of its own status
// and the dependencies that block it. Built with blocking requests on the main thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "src/api/client.hpp"
#include "src/api/records.hpp"

namespace kit {
class App;
}

namespace ulvane::ui::tasks {

using api::CellRecord;
using api::TaskPriority;
using api::TaskStatus;
using base::Uuid;

struct TaskBlocker {
  std::string text;  // label cut to 40 characters
  Uuid cell_id;
  bool is_resolved = false;          // done or cancelled
  std::optional<TaskStatus> status;  // none: the cell has no task
  friend bool operator==(const TaskBlocker&, const TaskBlocker&) = default;
};

struct TaskItem {
  std::string text;  // indentation, then the label cut to 60 characters
  std::vector<TaskBlocker> blockers;
  Uuid cell_id;
  std::optional<TaskPriority> priority;
  TaskStatus status = TaskStatus::Todo;  // never hidden
  friend bool operator==(const TaskItem&, const TaskItem&) = default;
};

// The first line of `content` that is not blank, as the reader sees it (leading spaces kept,
// Markdown shown as its text), cut to `max_chars` characters followed by "…"; "(empty)" when
// every line is blank.
std::string task_label(std::string_view content, std::size_t max_chars);

// Tree order of the given roots' subtrees, items for their tasks, nesting as indentation.
// `client` resolves dependencies outside `cells` (at most once each); null resolves none.
std::vector<TaskItem> task_items_from_cells(const std::vector<CellRecord>& cells,
                                            const std::vector<Uuid>& roots,
                                            const api::ApiClient* client);

// None when there is no client, the fetch fails (both logged) or no task is found.
std::optional<std::vector<TaskItem>> build_task_items(const Uuid& root,
                                                      const api::ApiClient* client);
// A root whose fetch fails is logged and skipped; a cell two trees deliver counts once.
std::optional<std::vector<TaskItem>> build_task_items_for_roots(const std::vector<Uuid>& roots,
                                                                const api::ApiClient* client);

// The same through the application's cell manager and its client.
std::optional<std::vector<TaskItem>> build_task_items(const Uuid& root, kit::App& app);
std::optional<std::vector<TaskItem>> build_task_items_for_roots(const std::vector<Uuid>& roots,
                                                                kit::App& app);

}  // namespace ulvane::ui::tasks
