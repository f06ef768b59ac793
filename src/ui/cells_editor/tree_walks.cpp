#include "src/ui/cells_editor/tree_walks.hpp"

#include <algorithm>
#include <atomic>

namespace ulvane::ui::cells_editor {

void CollapsedPaths::touch() {
  // One count for every set: a copy of a set keeps its stamp along with its paths, so equal
  // stamps always mean equal contents.
  static std::atomic<std::uint64_t> last{0};
  stamp_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::optional<std::vector<Uuid>> children_of(NodeSource& source, const Uuid& id) {
  auto node = source.node(id);
  if (!node) return std::nullopt;
  auto reading = (*node)->try_lock();
  if (!reading) return std::vector<Uuid>{};
  return (*reading)->get_children();
}

std::optional<Uuid> parent_of(NodeSource& source, const Uuid& id) {
  auto node = source.node(id);
  if (!node) return std::nullopt;
  auto reading = (*node)->try_lock();
  if (!reading) return std::nullopt;
  return (*reading)->parent_id;
}

bool closes_cycle(const std::vector<Uuid>& ids, const Uuid& next) {
  return std::find(ids.begin(), ids.end(), next) != ids.end();
}

bool closes_cycle(const PathIdentifier& path) {
  if (path.path.size() < 2) return false;
  return std::find(path.path.begin(), path.path.end() - 1, path.path.back()) != path.path.end() - 1;
}

namespace {

bool is_collapsed(const PathSet& collapsed, const PathIdentifier& path) {
  return !collapsed.empty() && collapsed.count(path) > 0;
}

// The children a row shows: none when collapsed, closing a cycle or missing.
std::vector<Uuid> shown_children(NodeSource& source, const PathSet& collapsed,
                                 const PathIdentifier& path) {
  if (path.path.empty() || is_collapsed(collapsed, path) || closes_cycle(path)) return {};
  auto children = children_of(source, path.path.back());
  return children ? std::move(*children) : std::vector<Uuid>{};
}

std::optional<PathIdentifier> sibling_path(NodeSource& source, const PathIdentifier& path,
                                           int step) {
  if (path.path.size() < 2) return std::nullopt;
  auto siblings = children_of(source, path.path[path.path.size() - 2]);
  if (!siblings) return std::nullopt;
  auto it = std::find(siblings->begin(), siblings->end(), path.path.back());
  if (it == siblings->end()) return std::nullopt;
  auto index = static_cast<std::ptrdiff_t>(it - siblings->begin()) + step;
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(siblings->size())) return std::nullopt;
  PathIdentifier out = path;
  out.path.back() = (*siblings)[static_cast<std::size_t>(index)];
  return out;
}

// Writes rows over those of the previous frame, so their paths' storage is reused.
class RowWriter {
 public:
  explicit RowWriter(std::vector<VisibleRow>& rows) : rows_(rows) {}
  ~RowWriter() { rows_.resize(count_); }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  void cell(const PathIdentifier& path, const Uuid& id, bool is_editing) {
    VisibleRow& row = next();
    row.kind = VisibleRow::Kind::Cell;
    row.path.path.assign(path.path.begin(), path.path.end());
    row.cell_id = id;
    row.depth = path.path.size() - 1;
    row.is_editing = is_editing;
  }
  void separator() {
    VisibleRow& row = next();
    row.kind = VisibleRow::Kind::Separator;
    row.path.path.clear();
    row.cell_id = Uuid();
    row.depth = 0;
    row.is_editing = false;
  }

 private:
  VisibleRow& next() {
    if (count_ == rows_.size()) rows_.emplace_back();
    return rows_[count_++];
  }
  std::vector<VisibleRow>& rows_;
  std::size_t count_ = 0;
};

// Writes the rows of one tree. Iterative, so a deep chain cannot exhaust the stack.
void flatten_tree(NodeSource& source, const Uuid& root, const PathSet& collapsed,
                  const std::optional<PathIdentifier>& editing_path, RowWriter& rows) {
  struct Frame {
    std::vector<Uuid> children;
    std::size_t next = 0;
  };
  PathIdentifier path = PathIdentifier::root(root);
  std::vector<Frame> stack;
  auto visit = [&](const Uuid& id) {
    rows.cell(path, id, editing_path && *editing_path == path);
    Frame frame;
    if (!closes_cycle(path) && !is_collapsed(collapsed, path)) {
      if (auto children = children_of(source, id)) frame.children = std::move(*children);
    }
    stack.push_back(std::move(frame));
  };
  visit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      path.path.pop_back();
      continue;
    }
    Uuid child = top.children[top.next++];
    if (source.arriving(child)) {
      top.next = top.children.size();
      continue;
    }
    path.path.push_back(child);
    visit(child);
  }
}

}  // namespace

void build_visible_rows_into(std::vector<VisibleRow>& rows, NodeSource& source,
                             const std::vector<Uuid>& roots, const PathSet& collapsed,
                             const std::optional<PathIdentifier>& editing_path) {
  RowWriter writer(rows);
  std::size_t rendered = 0;
  for (const auto& root : roots) {
    if (source.arriving(root)) break;
    if (!source.node(root)) continue;
    if (rendered > 0) writer.separator();
    flatten_tree(source, root, collapsed, editing_path, writer);
    ++rendered;
  }
}

std::vector<VisibleRow> build_visible_rows(NodeSource& source, const std::vector<Uuid>& roots,
                                           const PathSet& collapsed,
                                           const std::optional<PathIdentifier>& editing_path) {
  std::vector<VisibleRow> rows;
  build_visible_rows_into(rows, source, roots, collapsed, editing_path);
  return rows;
}

RowSplice diff_rows(const std::vector<VisibleRow>& old_rows,
                    const std::vector<VisibleRow>& new_rows) {
  std::size_t prefix = 0;
  std::size_t limit = std::min(old_rows.size(), new_rows.size());
  while (prefix < limit && old_rows[prefix] == new_rows[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < limit - prefix &&
         old_rows[old_rows.size() - 1 - suffix] == new_rows[new_rows.size() - 1 - suffix])
    ++suffix;
  return {prefix, old_rows.size() - suffix, new_rows.size() - suffix};
}

std::optional<PathIdentifier> find_next_sibling_path(NodeSource& source,
                                                     const PathIdentifier& path) {
  return sibling_path(source, path, 1);
}

std::optional<PathIdentifier> find_previous_sibling_path(NodeSource& source,
                                                         const PathIdentifier& path) {
  return sibling_path(source, path, -1);
}

PathIdentifier find_rightmost_visible_descendant(NodeSource& source, const PathSet& collapsed,
                                                 PathIdentifier path) {
  while (true) {
    auto children = shown_children(source, collapsed, path);
    if (children.empty()) return path;
    path.path.push_back(children.back());
  }
}

std::optional<PathIdentifier> find_next_visible_node(NodeSource& source, const PathSet& collapsed,
                                                     const PathIdentifier& path) {
  auto children = shown_children(source, collapsed, path);
  if (!children.empty()) return path.child_of(children.front());
  if (auto sibling = find_next_sibling_path(source, path)) return sibling;
  PathIdentifier ancestor = path;
  while (ancestor.path.size() > 1) {
    ancestor.path.pop_back();
    if (auto sibling = find_next_sibling_path(source, ancestor)) return sibling;
  }
  return std::nullopt;
}

std::optional<PathIdentifier> find_previous_visible_node(NodeSource& source,
                                                         const PathSet& collapsed,
                                                         const PathIdentifier& path) {
  if (auto sibling = find_previous_sibling_path(source, path))
    return find_rightmost_visible_descendant(source, collapsed, std::move(*sibling));
  return path.parent();
}

std::optional<PathIdentifier> find_first_visible_node(NodeSource& source,
                                                      const std::vector<Uuid>& roots) {
  for (const auto& root : roots)
    if (source.node(root)) return PathIdentifier::root(root);
  return std::nullopt;
}

std::optional<PathIdentifier> find_last_visible_node(NodeSource& source,
                                                     const std::vector<Uuid>& roots,
                                                     const PathSet& collapsed) {
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
    if (source.node(*it))
      return find_rightmost_visible_descendant(source, collapsed, PathIdentifier::root(*it));
  }
  return std::nullopt;
}

std::vector<Uuid> resolve_to_root(NodeSource& source, const Uuid& id) {
  std::vector<Uuid> ids{id};
  while (auto parent = parent_of(source, ids.back())) {
    if (closes_cycle(ids, *parent)) break;
    ids.push_back(*parent);
  }
  std::reverse(ids.begin(), ids.end());
  return ids;
}

std::optional<PathIdentifier> find_path_in_subtree(const ChildrenFn& children, const Uuid& id,
                                                   const PathIdentifier& start) {
  if (start.path.empty()) return std::nullopt;
  if (start.path.back() == id) return start;
  if (closes_cycle(start)) return std::nullopt;
  for (const auto& child : children(start.path.back())) {
    if (auto found = find_path_in_subtree(children, id, start.child_of(child))) return found;
  }
  return std::nullopt;
}

std::vector<PathIdentifier> collect_expandable_paths(const ChildrenFn& children,
                                                     const PathIdentifier& path) {
  std::vector<PathIdentifier> out;
  if (path.path.empty() || closes_cycle(path)) return out;
  auto kids = children(path.path.back());
  if (kids.empty()) return out;
  out.push_back(path);
  for (const auto& child : kids) {
    auto below = collect_expandable_paths(children, path.child_of(child));
    std::move(below.begin(), below.end(), std::back_inserter(out));
  }
  return out;
}

void set_node_expand_recursive(NodeSource& source, PathSet& collapsed, const PathIdentifier& path,
                               bool expanded) {
  if (path.path.empty()) return;
  auto children = children_of(source, path.path.back());
  if (!children) return;
  if (expanded)
    collapsed.erase(path);
  else
    collapsed.insert(path);
  if (closes_cycle(path)) return;
  for (const auto& child : *children)
    set_node_expand_recursive(source, collapsed, path.child_of(child), expanded);
}

bool toggle_all_children_recursive(NodeSource& source, PathSet& collapsed,
                                   const PathIdentifier& path) {
  if (path.path.empty() || closes_cycle(path)) return false;
  auto children = children_of(source, path.path.back());
  if (!children || children->empty()) return false;
  bool any_expanded = std::any_of(children->begin(), children->end(), [&](const Uuid& child) {
    return collapsed.count(path.child_of(child)) == 0;
  });
  bool target = !any_expanded;
  if (target)
    collapsed.erase(path);
  else
    collapsed.insert(path);
  for (const auto& child : *children)
    set_node_expand_recursive(source, collapsed, path.child_of(child), target);
  return true;
}

bool has_unread_descendant(NodeSource& source, const Uuid& id, const IdSet& unread) {
  if (unread.empty()) return false;
  IdSet seen{id};
  std::vector<Uuid> stack;
  if (auto children = children_of(source, id)) stack = std::move(*children);
  while (!stack.empty()) {
    Uuid next = stack.back();
    stack.pop_back();
    if (!seen.insert(next).second) continue;
    if (unread.count(next)) return true;
    if (auto children = children_of(source, next))
      stack.insert(stack.end(), children->rbegin(), children->rend());
  }
  return false;
}

std::optional<PathIdentifier> next_path_after_deletion(const std::vector<VisibleRow>& rows,
                                                       std::size_t index) {
  if (index >= rows.size() || !rows[index].is_cell()) return std::nullopt;
  std::size_t depth = rows[index].depth;
  for (std::size_t i = index + 1; i < rows.size(); ++i) {
    if (rows[i].is_cell() && rows[i].depth <= depth) return rows[i].path;
  }
  for (std::size_t i = index; i-- > 0;) {
    if (rows[i].is_cell()) return rows[i].path;
  }
  return std::nullopt;
}

std::optional<std::size_t> row_index_of_path(const std::vector<VisibleRow>& rows,
                                             const PathIdentifier& path) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].is_cell() && rows[i].path == path) return i;
  return std::nullopt;
}

std::optional<std::size_t> row_index_of_path_near(const std::vector<VisibleRow>& rows,
                                                  const PathIdentifier& path, std::size_t near) {
  auto is_at = [&](std::size_t i) { return rows[i].is_cell() && rows[i].path == path; };
  const std::size_t n = rows.size();
  if (near >= n) near = n == 0 ? 0 : n - 1;
  for (std::size_t d = 0; d < n; ++d) {
    bool below = near + d < n, above = d <= near;
    if (!below && !above) break;
    if (below && is_at(near + d)) return near + d;
    if (above && d > 0 && is_at(near - d)) return near - d;
  }
  return std::nullopt;
}

std::optional<std::size_t> row_index_of_cell(const std::vector<VisibleRow>& rows, const Uuid& id) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].is_cell() && rows[i].cell_id == id) return i;
  return std::nullopt;
}

}  // namespace ulvane::ui::cells_editor
