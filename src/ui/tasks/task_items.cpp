/*
 * Builds the task overview's rows from fetched cell trees. The build functions get the cells with
 * blocking calls and hand them to task_items_from_cells, which numbers the cells it reaches from
 * the roots by a depth-first walk, makes an item for each task that is not hidden, looks up its
 * dependencies, sorts by the walk's numbers and indents last. Labels come from task_label, for
 * items and blockers alike. The walks over siblings, children and parents remember visited ids, so
 * that cyclic links can't keep them running.
 */
#include "src/ui/tasks/task_items.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "kit/app.hpp"
#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/backend/query_content.hpp"

namespace ulvane::ui::tasks {

namespace {

using CellMap = std::unordered_map<Uuid, const CellRecord*>;

std::shared_ptr<spdlog::logger> tasks_log() {
  return api::named_logger("ulvane::ui::tasks");
}

// Decodes code points, so Unicode spaces such as U+3000 count as blank too. An ill-formed byte
// gives a negative c and makes the line not blank; an empty line is blank.
bool is_blank(std::string_view line) {
  std::int32_t i = 0, length = static_cast<std::int32_t>(line.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(line.data(), i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// The first `max_chars` code points, "…" appended when something was cut.
std::string cut(std::string_view text, std::size_t max_chars) {
  // i advances by whole code points, so no character is split. With max_chars 3, "abcd" becomes
  // "abc…" and "abc" comes back whole; the ellipsis is added on top of the limit.
  std::int32_t i = 0, length = static_cast<std::int32_t>(text.size());
  for (std::size_t n = 0; n < max_chars && i < length; ++n) U8_FWD_1(text.data(), i, length);
  if (i >= length) return std::string(text);
  return std::string(text.substr(0, static_cast<std::size_t>(i))) + "…";
}

// parent id → children in sibling-chain order; children the chain misses follow in list order.
std::unordered_map<Uuid, std::vector<Uuid>> order_children_by_sibling_chain(
    const std::vector<CellRecord>& cells) {
  std::unordered_map<Uuid, std::vector<const CellRecord*>> by_parent;
  std::vector<Uuid> parents;
  for (const auto& cell : cells) {
    if (!cell.parent_id) continue;
    auto [it, inserted] = by_parent.try_emplace(*cell.parent_id);
    if (inserted) parents.push_back(*cell.parent_id);
    it->second.push_back(&cell);
  }
  std::unordered_map<Uuid, std::vector<Uuid>> ordered;
  for (const auto& parent : parents) {
    const auto& children = by_parent[parent];
    std::optional<Uuid> first;
    std::unordered_map<Uuid, Uuid> after;  // previous sibling → child; the later one wins
    for (const auto* child : children) {
      if (child->previous_sibling_id) {
        after[*child->previous_sibling_id] = child->id;
      } else {
        // Any child without a previous sibling can start the chain; the last one in the list wins
        // and the others are appended below.
        first = child->id;
      }
    }
    std::vector<Uuid> chain;
    std::unordered_set<Uuid> reached;
    // Follows the links from the first child; a failed insert means the chain loops, and ends it.
    // For A, B after A, and C after an id that is absent, the walk gives A, B and the loop below
    // adds C.
    for (auto current = first; current && reached.insert(*current).second;) {
      chain.push_back(*current);
      auto next = after.find(*current);
      current = next == after.end() ? std::nullopt : std::optional<Uuid>(next->second);
    }
    for (const auto* child : children) {
      if (reached.insert(child->id).second) chain.push_back(child->id);
    }
    ordered.emplace(parent, std::move(chain));
  }
  return ordered;
}

std::unordered_map<Uuid, std::size_t> tree_order(
    const std::vector<Uuid>& roots, const std::unordered_map<Uuid, std::vector<Uuid>>& children) {
  std::unordered_map<Uuid, std::size_t> index;
  for (const auto& root : roots) {
    std::vector<Uuid> stack{root};
    while (!stack.empty()) {
      Uuid cell = stack.back();
      stack.pop_back();
      // A cell's number is the count of cells visited before it. One met again, through a second
      // root or a cycle, keeps its first number and its children are not pushed again.
      if (!index.try_emplace(cell, index.size()).second) continue;
      if (auto it = children.find(cell); it != children.end()) {
        // Pushed in reverse so that the first child is popped first.
        stack.insert(stack.end(), it->second.rbegin(), it->second.rend());
      }
    }
  }
  return index;
}

// A cell without a task can't count as resolved: its status stays none.
TaskBlocker blocker_from_record(const CellRecord& record) {
  TaskBlocker blocker{task_label(record.content, 40), record.id, false, std::nullopt};
  if (record.properties.task) {
    blocker.status = record.properties.task->status;
    blocker.is_resolved =
        blocker.status == TaskStatus::Done || blocker.status == TaskStatus::Cancelled;
  }
  return blocker;
}

// Adds to every item two spaces per ancestor that is an item of the same status.
void indent_nested_tasks(std::vector<TaskItem>& items, const std::vector<CellRecord>& cells) {
  std::unordered_map<Uuid, Uuid> parent_of;
  for (const auto& cell : cells) {
    if (cell.parent_id) parent_of.emplace(cell.id, *cell.parent_id);
  }
  std::unordered_map<Uuid, TaskStatus> status_of;
  for (const auto& item : items) status_of.emplace(item.cell_id, item.status);

  for (auto& item : items) {
    std::size_t depth = 0;
    std::unordered_set<Uuid> seen{item.cell_id};
    for (auto it = parent_of.find(item.cell_id); it != parent_of.end();
         it = parent_of.find(it->second)) {
      if (!seen.insert(it->second).second) break;
      auto status = status_of.find(it->second);
      if (status != status_of.end() && status->second == item.status) ++depth;
    }
    item.text = std::string(depth * 2, ' ') + item.text;
  }
}

}  // namespace

namespace {

// A line as the reader sees it: its leading spaces kept, its Markdown (links, emphasis, code)
// as the text it stands for. A line of syntax alone (a rule, a bare marker) stays as written.
std::string shown_text(std::string_view line) {
  // The indent is taken off before the Markdown conversion, where leading spaces carry meaning,
  // and put back after. min turns npos into the line's length.
  const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
  std::string plain = backend::markdown_to_plain_text(line.substr(indent));
  while (!plain.empty() && (plain.back() == '\n' || plain.back() == '\r')) plain.pop_back();
  if (plain.find('\n') != std::string::npos || is_blank(plain)) return std::string(line);
  return std::string(line.substr(0, indent)) + plain;
}

}  // namespace

std::string task_label(std::string_view content, std::size_t max_chars) {
  std::size_t start = 0;
  // With <=, empty content or content ending in a newline yields one last empty line; start then
  // becomes size + 1 and the loop ends.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) return cut(shown_text(line), max_chars);
    start = end + 1;
  }
  return "(empty)";
}

std::vector<TaskItem> task_items_from_cells(const std::vector<CellRecord>& cells,
                                            const std::vector<Uuid>& roots,
                                            const api::ApiClient* client) {
  CellMap by_id;
  for (const auto& cell : cells) by_id.emplace(cell.id, &cell);
  auto index = tree_order(roots, order_children_by_sibling_chain(cells));

  // Dependencies outside the fetched trees, asked for once per build.
  std::unordered_map<Uuid, std::optional<TaskBlocker>> outside;
  // Looks in the fetched cells first, then in the remembered answers, and asks the server last.
  auto resolve = [&](const Uuid& id) -> std::optional<TaskBlocker> {
    if (auto it = by_id.find(id); it != by_id.end()) return blocker_from_record(*it->second);
    if (auto it = outside.find(id); it != outside.end()) return it->second;
    std::optional<TaskBlocker> found;
    if (client) {
      if (auto record = client->get_cell(id); record && *record)
        found = blocker_from_record(**record);
    }
    // A miss is stored as well, so an id that can't be found costs at most one request however
    // many tasks name it.
    outside.emplace(id, found);
    return found;
  };

  std::vector<std::pair<std::size_t, TaskItem>> indexed;
  for (const auto& cell : cells) {
    const auto& task = cell.properties.task;
    if (!task || task->status == TaskStatus::Hidden) continue;
    TaskItem item{task_label(cell.content, 60), {}, cell.id, task->priority, task->status};
    for (const auto& dependency : cell.properties.depends_on.value_or(std::vector<Uuid>{})) {
      // Dependencies that can't be resolved leave no blocker; finished ones stay in the list,
      // marked resolved.
      if (auto blocker = resolve(dependency)) item.blockers.push_back(std::move(*blocker));
    }
    auto it = index.find(cell.id);
    // Cells the walk did not reach sort to the end; the stable sort below keeps them in list
    // order.
    indexed.emplace_back(it == index.end() ? std::numeric_limits<std::size_t>::max() : it->second,
                         std::move(item));
  }
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<TaskItem> items;
  items.reserve(indexed.size());
  for (auto& [i, item] : indexed) items.push_back(std::move(item));
  // Runs after the labels are cut, so indentation doesn't use up the 60 characters.
  indent_nested_tasks(items, cells);
  return items;
}

std::optional<std::vector<TaskItem>> build_task_items(const Uuid& root,
                                                      const api::ApiClient* client) {
  if (!client) {
    tasks_log()->warn("Failed to fetch tree for task overview: {}", api::no_api_client().message);
    return std::nullopt;
  }
  auto cells = client->get_tree(root);
  if (!cells) {
    tasks_log()->warn("Failed to fetch tree for task overview: {}", cells.error());
    return std::nullopt;
  }
  auto items = task_items_from_cells(*cells, {root}, client);
  // An empty list becomes none, so a returned list has at least one item.
  if (items.empty()) return std::nullopt;
  return items;
}

std::optional<std::vector<TaskItem>> build_task_items_for_roots(const std::vector<Uuid>& roots,
                                                                const api::ApiClient* client) {
  std::vector<CellRecord> cells;
  std::unordered_set<Uuid> seen;
  for (const auto& root : roots) {
    // Without a client each root takes the same failure path, with a warning of its own, and the
    // result is none.
    auto tree = client ? client->get_tree(root)
                       : base::Result<std::vector<CellRecord>>(api::no_api_client());
    if (!tree) {
      tasks_log()->warn("Failed to fetch tree for root {} in page task overview: {}",
                        root.to_string(), tree.error());
      continue;
    }
    for (auto& cell : *tree) {
      if (seen.insert(cell.id).second) cells.push_back(std::move(cell));
    }
  }
  if (cells.empty()) return std::nullopt;
  auto items = task_items_from_cells(cells, roots, client);
  if (items.empty()) return std::nullopt;
  return items;
}

std::optional<std::vector<TaskItem>> build_task_items(const Uuid& root, kit::App& app) {
  const auto& client = backend::global_cell_manager(app).api_client();
  return build_task_items(root, client);
}

std::optional<std::vector<TaskItem>> build_task_items_for_roots(const std::vector<Uuid>& roots,
                                                                kit::App& app) {
  const auto& client = backend::global_cell_manager(app).api_client();
  return build_task_items_for_roots(roots, client);
}

}  // namespace ulvane::ui::tasks
