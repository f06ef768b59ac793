// The candidates of the dependency picker, and the editor's command that opens it.

#include "src/ui/cells_editor/dependencies.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::cells_editor {

namespace {

using IdList = std::vector<Uuid>;

// Everything reachable from `start` through `edges`, `start` included.
std::unordered_set<Uuid> reachable(const std::unordered_map<Uuid, IdList>& edges,
                                   const Uuid& start) {
  // The start is marked as seen at once, so an edge leading back to it does not queue it again.
  std::unordered_set<Uuid> seen{start};
  std::vector<Uuid> stack{start};
  while (!stack.empty()) {
    Uuid id = stack.back();
    stack.pop_back();
    auto it = edges.find(id);
    if (it == edges.end()) continue;
    // An id is marked when it is pushed, not when it is popped. It therefore enters the stack at
    // most once, and the walk ends even when the edges form a loop.
    for (const auto& next : it->second)
      if (seen.insert(next).second) stack.push_back(next);
  }
  return seen;
}

// Siblings in the order of their previous-sibling links; members the chain misses follow in
// the order they came.
IdList in_sibling_order(const IdList& ids,
                        const std::unordered_map<Uuid, const api::CellRecord*>& by_id) {
  // When two siblings name the same previous one, emplace keeps the first; the other is picked up
  // by the last loop.
  std::unordered_map<Uuid, Uuid> next_of;  // previous -> next
  std::unordered_set<Uuid> members(ids.begin(), ids.end());
  std::optional<Uuid> first;
  for (const auto& id : ids) {
    // Each id must have a record in by_id, since `at` throws for one that is missing.
    const auto& previous = by_id.at(id)->previous_sibling_id;
    // A previous sibling outside this group does not count as a link, so such a cell can start the
    // chain.
    if (previous && members.count(*previous))
      next_of.emplace(*previous, id);
    else if (!first)
      first = id;
  }
  IdList ordered;
  std::unordered_set<Uuid> placed;
  // Example: for ids C, A, B, where B follows A and C follows B, the chain starts at A and gives
  // A, B, C. The insert into `placed` also stops the walk if the links run in a circle.
  for (std::optional<Uuid> at = first; at && placed.insert(*at).second;) {
    ordered.push_back(*at);
    auto it = next_of.find(*at);
    at = it == next_of.end() ? std::nullopt : std::optional<Uuid>(it->second);
  }
  // When every member has a previous sibling within the group, there is no first one and this loop
  // places them all.
  for (const auto& id : ids)
    if (placed.insert(id).second) ordered.push_back(id);
  return ordered;
}

}  // namespace

std::string dependency_label(const std::string& content) {
  std::size_t start = 0;
  // The comparison includes the size so that the text after a final newline is still looked at as
  // an empty line; the next start then lies past the end and stops the loop.
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // Removes the carriage return of a CRLF ending. For "\n  \r\nTitle\r\n" the first two lines
    // are skipped and the label is "Title".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t\r\f\v") != std::string::npos) return line;
    start = end + 1;
  }
  return "(empty)";
}

std::vector<DependencyCandidate> dependency_candidates(const std::vector<api::CellRecord>& records,
                                                       const Uuid& task_id,
                                                       const std::vector<Uuid>& depends_on) {
  // The pointers refer into `records`, which must stay unchanged while this function runs.
  std::unordered_map<Uuid, const api::CellRecord*> by_id;
  IdList order;  // first appearance
  for (const auto& record : records)
    if (by_id.emplace(record.id, &record).second) order.push_back(record.id);

  // The edges run from a dependency to the cells that depend on it, the reverse of how the records
  // store them.
  std::unordered_map<Uuid, IdList> dependents;
  std::unordered_map<Uuid, IdList> children;
  IdList tops;
  for (const auto& id : order) {
    const auto* record = by_id.at(id);
    for (const auto& dependency : record->properties.depends_on.value_or(IdList{}))
      dependents[dependency].push_back(id);
    // A cell whose parent is not among the records is treated as a top, so it and its subtree are
    // still visited.
    if (record->parent_id && by_id.count(*record->parent_id))
      children[*record->parent_id].push_back(id);
    else
      tops.push_back(id);
  }
  // Example: if B depends on A and C on B, then for A this yields A, B and C, because a dependency
  // of A on any of them would close a circle.
  auto cycle = reachable(dependents, task_id);
  auto inside = reachable(children, task_id);
  const std::unordered_set<Uuid> current(depends_on.begin(), depends_on.end());

  auto is_candidate = [&](const api::CellRecord& record) {
    if (cycle.count(record.id) || inside.count(record.id) || !record.properties.task) return false;
    switch (record.properties.task->status) {
      case api::TaskStatus::Todo:
      case api::TaskStatus::InProgress:
      case api::TaskStatus::Delay:
        return true;
      case api::TaskStatus::Done:
      case api::TaskStatus::Cancelled:
        // A finished task that is already a dependency stays in the list, so the picker can still
        // show it.
        return current.count(record.id) > 0;
      case api::TaskStatus::Hidden:
        return false;
    }
    return false;
  };

  std::vector<DependencyCandidate> out;
  std::unordered_set<Uuid> visited;  // a damaged tree with a parent loop ends here
  std::function<void(const Uuid&, std::size_t)> visit = [&](const Uuid& id, std::size_t depth) {
    if (!visited.insert(id).second) return;
    const auto& record = *by_id.at(id);
    // Children move one level deeper only below a candidate. With task X over a plain note over
    // task Y, X has depth 0 and Y depth 1, since the note adds none.
    std::size_t child_depth = depth;
    if (is_candidate(record)) {
      out.push_back({dependency_label(record.content), id, depth, record.properties.task->status});
      child_depth = depth + 1;
    }
    auto it = children.find(id);
    if (it == children.end()) return;
    for (const auto& child : in_sibling_order(it->second, by_id)) visit(child, child_depth);
  };
  for (const auto& top : in_sibling_order(tops, by_id)) visit(top, 0);
  return out;
}

void CellsEditor::on_manage_dependencies(kit::Window& window, kit::Context<CellsEditor>& cx) {
  if (!path_state_.selected || path_state_.selected->path.empty()) return;
  const Uuid task_id = path_state_.selected->path.back();
  auto& cells = backend::global_cell_manager(cx.app());
  auto node = cells.get_cell(task_id);
  if (!node) return;
  // The block limits the cell's lock to these two reads, so it is released before the trees are
  // requested below.
  std::vector<Uuid> preselected;
  {
    auto cell = (*node)->lock();
    if (!cell->get_task_status()) return;
    preselected = cell->get_depends_on();
  }
  // A root whose tree cannot be fetched is skipped, and without a client the list stays empty; the
  // picker is opened in either case.
  std::vector<api::CellRecord> records;
  if (const api::ApiClient* client = cells.api_client()) {
    for (const auto& root : get_roots(cx.app())) {
      auto tree = client->get_tree(root);
      if (tree) records.insert(records.end(), tree->begin(), tree->end());
    }
  }
  // Must come before the call to open, which is handed `preselected` by move.
  auto candidates = dependency_candidates(records, task_id, preselected);
  auto* global = cx.app().try_global<GlobalDependencyPickers>();
  if (!global || !global->pickers) return;
  global->pickers->open(task_id, std::move(candidates), std::move(preselected), window, cx.app());
  cx.notify();
}

}  // namespace ulvane::ui::cells_editor
