#include "src/backend/collect_text.hpp"

#include <algorithm>

#include "src/backend/global_cell_manager.hpp"
#include "src/backend/query_content.hpp"

namespace ulvane::backend {

namespace {

// The cells on the way down stop a cell met again: a query that finds its own ancestor, or
// trees another client linked into a loop, would otherwise never end. Every block is written
// straight into `out`, so a deep tree's text is not copied again at each level.
void collect(const Cell& cell, CellManager& manager, std::size_t depth, bool plain,
             std::vector<Uuid>& visited, std::string& out) {
  visited.push_back(cell.id);
  append_cell_text(out, cell, depth, plain);
  for (const auto& child_id : cell.get_children()) {
    if (std::find(visited.begin(), visited.end(), child_id) != visited.end()) continue;
    auto child = manager.get_cell(child_id);
    if (!child) continue;
    const std::size_t before = out.size();
    out += '\n';
    collect(*(*child)->lock(), manager, depth + 1, plain, visited, out);
    if (out.size() == before + 1) out.resize(before);  // an empty block adds no line
  }
  visited.pop_back();
}

}  // namespace

void append_cell_text(std::string& out, const Cell& cell, std::size_t depth, bool plain) {
  std::string borrowed;
  const std::string* own = cell.own_content();
  if (!own) own = &(borrowed = cell.get_raw_content());
  if (plain) {
    append_plain_text(out, *own, depth);
  } else {
    append_indented(out, *own, depth);
  }
}

std::string collect_text_with_children(const Cell& cell, CellManager& manager, std::size_t depth,
                                       bool plain) {
  std::vector<Uuid> visited;
  std::string out;
  collect(cell, manager, depth, plain, visited, out);
  return out;
}

std::string collect_text_with_children(const Cell& cell, kit::App& app, std::size_t depth) {
  return collect_text_with_children(cell, global_cell_manager(app), depth, false);
}

}  // namespace ulvane::backend
