#pragma once
// The roots model of a cells editor (root ids in display order, each root's full path from
// the top of its tree, the page it belongs to) and the plain operations on it. Two editors
// may share one model. Every root has a stored path: code outside this model reads `roots`
// and `root_paths` but changes them only through the operations below, which keep the two
// together.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "src/backend/path.hpp"

namespace ulvane::ui::cells_editor {

using backend::PathIdentifier;
using base::Uuid;

struct CellsEditorModel {
  std::vector<Uuid> roots;
  std::unordered_map<Uuid, PathIdentifier> root_paths;
  std::optional<Uuid> page_id;
  // The focus window's and the focus panel's shared roots, whose order is saved as their paths.
  bool focus_roots = false;

  std::optional<PathIdentifier> root_path_of(const Uuid& id) const;
  bool has_root(const Uuid& id) const;
  std::optional<std::size_t> position_of(const Uuid& id) const;
  // A one-element path whose id is a root (a root's longer stored path is not).
  bool is_root_path(const PathIdentifier& path) const;
  std::vector<PathIdentifier> get_root_paths() const;
  std::optional<PathIdentifier> find_next_root_for_path(const PathIdentifier& path) const;
  std::optional<PathIdentifier> find_previous_root_for_path(const PathIdentifier& path) const;

  // Puts the cell at the end of `path` among the roots at `index` (past the end: last), with
  // `path` as its stored path; false when the path is empty or its cell is a root already
  // (nothing changes).
  bool insert_root(std::size_t index, PathIdentifier path);
  // Makes the cells at the ends of `paths` the roots, in that order, each with its path; an
  // empty path and a cell met before are skipped. False when the roots were these already.
  bool set_root_paths(std::vector<PathIdentifier> paths);
  // Removes the root; the row to select afterwards is its successor, else its predecessor.
  // None when the id is not a root.
  struct Removed {
    std::optional<PathIdentifier> select;
  };
  std::optional<Removed> remove_root(const Uuid& id);
  bool move_root(const Uuid& id, int step);
  // Makes the cell at the end of `new_path` the root at `index`, dropping other entries of it.
  // With `extend_from_root_path` the new root keeps the replaced root's stored ancestry.
  // Returns the new root's full path, or the reason it refused.
  base::Result<PathIdentifier> replace_root_with_deduplication(std::size_t index,
                                                               const PathIdentifier& new_path,
                                                               bool extend_from_root_path);
};

// Where add_root gets its path: the given path, else the cell's path from the top of its tree.
base::Result<PathIdentifier> root_path_for(
    const std::optional<Uuid>& cell_id, const std::optional<PathIdentifier>& path,
    const std::function<std::vector<Uuid>(const Uuid&)>& resolve);

}  // namespace ulvane::ui::cells_editor
