#pragma once
// The walks of the cells editor over cell trees: flattening into rows, row-by-row and
// structural movement, resolution to a root, subtree searches and recursive expansion.
// Plain functions over a node source, so they run without a window.
//
// Trees written by other clients may hold cycles (a parent chain that loops, an embed of an
// ancestor). Every walk stops at an id that is already on its current path: such a node shows
// no children, and a walk never visits it twice on one path.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "src/backend/cell.hpp"
#include "src/backend/path.hpp"

namespace ulvane::ui::cells_editor {

using backend::CellHandle;
using backend::PathIdentifier;
using base::Uuid;

using PathSet = std::unordered_set<PathIdentifier, backend::PathIdentifierHash>;
using IdSet = std::unordered_set<Uuid>;

// The collapsed paths of an editor. Each change gives the set a stamp no other content of any
// set had, so rows built from it are known current by comparing one number; the count of
// paths plays no part, so a set with many collapsed nodes costs a frame nothing.
class CollapsedPaths {
 public:
  operator const PathSet&() const { return paths_; }  // NOLINT: read as a plain set
  const PathSet& paths() const { return paths_; }
  std::uint64_t stamp() const { return stamp_; }

  auto insert(PathIdentifier path) {
    auto inserted = paths_.insert(std::move(path));
    if (inserted.second) touch();
    return inserted;
  }
  std::size_t erase(const PathIdentifier& path) {
    std::size_t erased = paths_.erase(path);
    if (erased) touch();
    return erased;
  }
  void clear() {
    if (paths_.empty()) return;
    paths_.clear();
    touch();
  }
  // For the walks that change many paths at once; counts as a change.
  PathSet& edit() {
    touch();
    return paths_;
  }

  std::size_t count(const PathIdentifier& path) const { return paths_.count(path); }
  bool contains(const PathIdentifier& path) const { return paths_.count(path) > 0; }
  bool empty() const { return paths_.empty(); }
  std::size_t size() const { return paths_.size(); }
  PathSet::const_iterator begin() const { return paths_.begin(); }
  PathSet::const_iterator end() const { return paths_.end(); }

 private:
  void touch();
  PathSet paths_;
  std::uint64_t stamp_ = 0;  // 0: never changed, so empty
};

// Where walks get cell nodes: the client cell manager in the editor, a plain map in tests and
// benchmarks.
class NodeSource {
 public:
  virtual ~NodeSource() = default;
  // The node, loading it when needed; none when it cannot be had.
  virtual std::optional<CellHandle> node(const Uuid& id) = 0;
  // True for a cell still on its way with the rest of a tree: the rows end before it, and its
  // later siblings (on their way too) are not listed either.
  virtual bool arriving(const Uuid&) const { return false; }
};

// The node's children as rows show them (an embed's are its target's); none when the node
// cannot be had, empty while it is being modified.
std::optional<std::vector<Uuid>> children_of(NodeSource& source, const Uuid& id);
std::optional<Uuid> parent_of(NodeSource& source, const Uuid& id);

// True when the path's last id already stands earlier on it: the walks do not descend there.
bool closes_cycle(const PathIdentifier& path);
bool closes_cycle(const std::vector<Uuid>& ids, const Uuid& next);

// One item of the row list: a cell row, or a separator between two root trees.
struct VisibleRow {
  enum class Kind { Cell, Separator };
  Kind kind = Kind::Cell;
  PathIdentifier path;
  Uuid cell_id;
  std::size_t depth = 0;
  bool is_editing = false;

  static VisibleRow separator() { return VisibleRow{Kind::Separator, {}, {}, 0, false}; }
  bool is_cell() const { return kind == Kind::Cell; }
  friend bool operator==(const VisibleRow& a, const VisibleRow& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Separator) return true;
    return a.is_editing == b.is_editing && a.cell_id == b.cell_id && a.depth == b.depth &&
           a.path == b.path;
  }
};

// Every root's tree in pre-order, expanded unless its path is collapsed, with a separator
// between two rendered trees. Roots that cannot be had are skipped without a separator.
std::vector<VisibleRow> build_visible_rows(NodeSource& source, const std::vector<Uuid>& roots,
                                           const PathSet& collapsed,
                                           const std::optional<PathIdentifier>& editing_path);
// The same, written over `rows`: a frame that reuses the rows of an older one allocates only
// for rows deeper than before.
void build_visible_rows_into(std::vector<VisibleRow>& rows, NodeSource& source,
                             const std::vector<Uuid>& roots, const PathSet& collapsed,
                             const std::optional<PathIdentifier>& editing_path);

// The changed middle range between two row lists: [start, old_end) of the old rows became
// [start, new_end) of the new ones. Equal lists give an empty range.
struct RowSplice {
  std::size_t start = 0;
  std::size_t old_end = 0;
  std::size_t new_end = 0;
};
RowSplice diff_rows(const std::vector<VisibleRow>& old_rows,
                    const std::vector<VisibleRow>& new_rows);

// Movement through the visible tree (collapsed paths hide their subtrees).
std::optional<PathIdentifier> find_next_sibling_path(NodeSource& source,
                                                     const PathIdentifier& path);
std::optional<PathIdentifier> find_previous_sibling_path(NodeSource& source,
                                                         const PathIdentifier& path);
PathIdentifier find_rightmost_visible_descendant(NodeSource& source, const PathSet& collapsed,
                                                 PathIdentifier path);
std::optional<PathIdentifier> find_next_visible_node(NodeSource& source, const PathSet& collapsed,
                                                     const PathIdentifier& path);
std::optional<PathIdentifier> find_previous_visible_node(NodeSource& source,
                                                         const PathSet& collapsed,
                                                         const PathIdentifier& path);
std::optional<PathIdentifier> find_first_visible_node(NodeSource& source,
                                                      const std::vector<Uuid>& roots);
// The last visible row of the last root that can be had.
std::optional<PathIdentifier> find_last_visible_node(NodeSource& source,
                                                     const std::vector<Uuid>& roots,
                                                     const PathSet& collapsed);

// The path from the top of the cell's tree down to the cell; at least the id itself.
std::vector<Uuid> resolve_to_root(NodeSource& source, const Uuid& id);

// Children lookups that may ask the server (a failure counts as no children).
using ChildrenFn = std::function<std::vector<Uuid>(const Uuid&)>;

// Depth first from `start`, children in order; the first path that ends in `id`.
std::optional<PathIdentifier> find_path_in_subtree(const ChildrenFn& children, const Uuid& id,
                                                   const PathIdentifier& start);
// Every node of the subtree that has children, in pre-order.
std::vector<PathIdentifier> collect_expandable_paths(const ChildrenFn& children,
                                                     const PathIdentifier& path);

// Expands (removes from `collapsed`) or collapses (inserts) the path and every path below it.
void set_node_expand_recursive(NodeSource& source, PathSet& collapsed, const PathIdentifier& path,
                               bool expanded);
// Collapses the whole subtree when any direct child is expanded, else expands it all. False
// when the node is missing or has no children (nothing changes then).
bool toggle_all_children_recursive(NodeSource& source, PathSet& collapsed,
                                   const PathIdentifier& path);

// Whether a descendant of the cell (not the cell itself) is in `unread`.
bool has_unread_descendant(NodeSource& source, const Uuid& id, const IdSet& unread);

// The path to select once the row at `index` is deleted: the first row after its whole
// subtree, else the nearest row with a path before it. Children of a cell deleted alone lose
// their parent on the server, so neither kind of deletion lands inside the subtree.
std::optional<PathIdentifier> next_path_after_deletion(const std::vector<VisibleRow>& rows,
                                                       std::size_t index);
std::optional<std::size_t> row_index_of_path(const std::vector<VisibleRow>& rows,
                                             const PathIdentifier& path);
// The same, looking outwards from `near` first: the cursor mostly moves a row at a time, so the
// row after a move is found without a scan of every row.
std::optional<std::size_t> row_index_of_path_near(const std::vector<VisibleRow>& rows,
                                                  const PathIdentifier& path, std::size_t near);
std::optional<std::size_t> row_index_of_cell(const std::vector<VisibleRow>& rows, const Uuid& id);

}  // namespace ulvane::ui::cells_editor
