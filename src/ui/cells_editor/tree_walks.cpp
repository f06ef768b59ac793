#include "src/ui/cells_editor/tree_walks.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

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

namespace {

// Ids compared as two words each: every row of a frame checks its id against each one above
// it, where comparing the bytes would cost a library call per id.
bool same_id(const Uuid& a, const Uuid& b) {
  std::uint64_t x[2];
  std::uint64_t y[2];
  std::memcpy(x, a.bytes().data(), sizeof x);
  std::memcpy(y, b.bytes().data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

bool contains_id(const Uuid* begin, const Uuid* end, const Uuid& id) {
  for (const Uuid* it = begin; it != end; ++it)
    if (same_id(*it, id)) return true;
  return false;
}

}  // namespace

bool closes_cycle(const std::vector<Uuid>& ids, const Uuid& next) {
  return contains_id(ids.data(), ids.data() + ids.size(), next);
}

bool closes_cycle(const PathIdentifier& path) {
  if (path.path.size() < 2) return false;
  const Uuid* last = path.path.data() + path.path.size() - 1;
  return contains_id(path.path.data(), last, *last);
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

// What the walk of the trees keeps between its nodes: the path down to the current node, and
// on every level of that path the children still to visit, all in one buffer (each level's
// after its parent's), so that a node costs no allocation once the buffers have grown.
//
// A node's children are looked up together, as soon as the node's row is written: the
// lookups do not depend on one another, so the processor overlaps their trips to memory
// instead of making one at a time, as a walk that looks each child up when it gets there must.
struct TreeWalk {
  struct Pending {
    Uuid id;
    CellHandle node;  // null when the node cannot be had, or its children are not shown
  };
  struct Level {
    std::size_t begin = 0;  // this level's children in `pending`
    std::size_t next = 0;
  };
  PathIdentifier path;
  std::vector<Uuid> children;  // of the node being visited
  std::vector<Pending> pending;
  std::vector<Level> levels;
};

// Writes the rows of one tree, `root_node` being its root's node. Iterative, so a deep chain
// cannot exhaust the stack.
void flatten_tree(NodeSource& source, const Uuid& root, CellHandle root_node,
                  const PathSet& collapsed, const std::optional<PathIdentifier>& editing_path,
                  RowWriter& rows, TreeWalk& walk) {
  PathIdentifier& path = walk.path;
  std::vector<TreeWalk::Pending>& pending = walk.pending;
  std::vector<TreeWalk::Level>& levels = walk.levels;
  path.path.assign(1, root);
  pending.clear();
  levels.clear();
  // Writes the row of the node the path ends in and looks up the children it shows. A node
  // with children to visit gets a level; a leaf, most of a tree, is done at once. A collapsed
  // child is not looked up: its row needs no node. Whether the node closes a cycle matters
  // only when it has children, so leaves skip that check.
  auto visit = [&](const Uuid& id, const CellHandle& node) {
    rows.cell(path, id, editing_path && *editing_path == path);
    std::vector<Uuid>& children = walk.children;
    children.clear();
    if (node)
      if (auto reading = node->try_lock()) (*reading)->append_children(children);
    if (!children.empty() && closes_cycle(path)) children.clear();
    const std::size_t begin = pending.size();
    for (const Uuid& child : children) {
      // A child on its way ends the list: it and its later siblings are not shown.
      if (source.arriving(child)) break;
      TreeWalk::Pending& next = pending.emplace_back(TreeWalk::Pending{child, nullptr});
      if (!collapsed.empty()) {
        path.path.push_back(child);
        const bool hidden = is_collapsed(collapsed, path);
        path.path.pop_back();
        if (hidden) continue;
      }
      if (auto found = source.node(child)) next.node = std::move(*found);
    }
    if (pending.size() == begin) {
      path.path.pop_back();
      return;
    }
    levels.push_back({begin, begin});
  };
  visit(root, is_collapsed(collapsed, path) ? nullptr : root_node);
  while (!levels.empty()) {
    TreeWalk::Level& top = levels.back();
    if (top.next == pending.size()) {
      pending.resize(top.begin);
      levels.pop_back();
      path.path.pop_back();
      continue;
    }
    TreeWalk::Pending& next = pending[top.next++];
    // Taken out first: the visit adds to `pending`, which may move its items.
    const Uuid id = next.id;
    const CellHandle child = std::move(next.node);
    path.path.push_back(id);
    visit(id, child);
  }
}

}  // namespace

void build_visible_rows_into(std::vector<VisibleRow>& rows, NodeSource& source,
                             const std::vector<Uuid>& roots, const PathSet& collapsed,
                             const std::optional<PathIdentifier>& editing_path) {
  RowWriter writer(rows);
  TreeWalk walk;
  std::size_t rendered = 0;
  for (const auto& root : roots) {
    if (source.arriving(root)) break;
    auto node = source.node(root);
    if (!node) continue;
    if (rendered > 0) writer.separator();
    flatten_tree(source, root, std::move(*node), collapsed, editing_path, writer, walk);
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
