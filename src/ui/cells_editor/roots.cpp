/*
 * Keeps a list of root ids for order and a map from each id to its full path, keyed by the path's
 * last id. Lookups go through the list for position and through the map for ancestry. Changes
 * touch both in one call and keep an id from being listed twice. Saving, redrawing and moving the
 * selection are left to the callers, which act on the returned values.
 */
#include "src/ui/cells_editor/roots.hpp"

#include <algorithm>

#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

std::optional<PathIdentifier> CellsEditorModel::root_path_of(const Uuid& id) const {
  auto it = root_paths.find(id);
  if (it == root_paths.end()) return std::nullopt;
  return it->second;
}

bool CellsEditorModel::has_root(const Uuid& id) const {
  return position_of(id).has_value();
}

std::optional<std::size_t> CellsEditorModel::position_of(const Uuid& id) const {
  auto it = std::find(roots.begin(), roots.end(), id);
  if (it == roots.end()) return std::nullopt;
  return static_cast<std::size_t>(it - roots.begin());
}

bool CellsEditorModel::is_root_path(const PathIdentifier& path) const {
  return path.path.size() == 1 && has_root(path.path[0]);
}

std::vector<PathIdentifier> CellsEditorModel::get_root_paths() const {
  std::vector<PathIdentifier> out;
  for (const auto& id : roots)
    if (auto path = root_path_of(id)) out.push_back(std::move(*path));
  return out;
}

// Only the first id is looked up, so any row under a root will do. The last root has no next one;
// the search does not wrap around.
std::optional<PathIdentifier> CellsEditorModel::find_next_root_for_path(
    const PathIdentifier& path) const {
  if (path.path.empty()) return std::nullopt;
  auto at = position_of(path.path.front());
  if (!at || *at + 1 >= roots.size()) return std::nullopt;
  return PathIdentifier::root(roots[*at + 1]);
}

std::optional<PathIdentifier> CellsEditorModel::find_previous_root_for_path(
    const PathIdentifier& path) const {
  if (path.path.empty()) return std::nullopt;
  auto at = position_of(path.path.front());
  if (!at || *at == 0) return std::nullopt;
  return PathIdentifier::root(roots[*at - 1]);
}

bool CellsEditorModel::insert_root(std::size_t index, PathIdentifier path) {
  if (path.path.empty()) return false;
  const Uuid id = path.path.back();
  if (has_root(id)) return false;
  // An index past the end is cut to the size: with two roots, 9 inserts at 2. The id was copied
  // out earlier because the path is moved away below.
  roots.insert(roots.begin() + static_cast<std::ptrdiff_t>(std::min(index, roots.size())), id);
  root_paths[id] = std::move(path);
  return true;
}

bool CellsEditorModel::set_root_paths(std::vector<PathIdentifier> paths) {
  std::vector<Uuid> ids;
  std::unordered_map<Uuid, PathIdentifier> stored;
  for (auto& path : paths) {
    if (path.path.empty()) continue;
    const Uuid id = path.path.back();
    // The first path for a cell wins: {A, B}, {B}, {C} gives the roots B, C, with B stored as {A,
    // B}.
    if (!stored.emplace(id, std::move(path)).second) continue;
    ids.push_back(id);
  }
  // Paths are compared too, so the same roots with a changed ancestry count as a change.
  if (ids == roots && stored == root_paths) return false;
  roots = std::move(ids);
  root_paths = std::move(stored);
  return true;
}

std::optional<CellsEditorModel::Removed> CellsEditorModel::remove_root(const Uuid& id) {
  auto at = position_of(id);
  if (!at) return std::nullopt;
  std::size_t before = roots.size();
  roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(*at));
  root_paths.erase(id);
  Removed removed;
  // After the erase the same index names the successor. From A, B, C, removing B selects C;
  // removing C leaves index 2 past the end and selects B.
  if (*at < roots.size())
    removed.select = PathIdentifier::root(roots[*at]);
  else if (before > 1)
    removed.select = PathIdentifier::root(roots[*at - 1]);
  return removed;
}

bool CellsEditorModel::move_root(const Uuid& id, int step) {
  auto at = position_of(id);
  if (!at) return false;
  // Signed, so a step of -1 from the first root gives -1 and is refused instead of wrapping. The
  // two roots trade places; those between them do not shift.
  auto to = static_cast<std::ptrdiff_t>(*at) + step;
  if (to < 0 || to >= static_cast<std::ptrdiff_t>(roots.size())) return false;
  std::swap(roots[*at], roots[static_cast<std::size_t>(to)]);
  return true;
}

base::Result<PathIdentifier> CellsEditorModel::replace_root_with_deduplication(
    std::size_t index, const PathIdentifier& new_path, bool extend_from_root_path) {
  if (new_path.path.empty()) {
    editor_log()->error("New path has no current_id");
    return base::fail("New path has no current_id");
  }
  if (index >= roots.size()) {
    editor_log()->error("Invalid root index: {}", index);
    return base::fail("Invalid root index: {}", index);
  }
  const Uuid n = new_path.path.back();
  const Uuid o = roots[index];
  PathIdentifier full = new_path;
  if (extend_from_root_path) {
    if (auto stored = root_path_of(o)) {
      full = *stored;
      // The new path must begin at the replaced root, whose id already ends the stored path and is
      // skipped: {A, B} and {B, C} give {A, B, C}.
      full.path.insert(full.path.end(), new_path.path.begin() + 1, new_path.path.end());
    }
  }
  // Runs backwards so that an erase does not shift entries still to be checked.
  for (std::size_t i = roots.size(); i-- > 0;) {
    if (i == index || roots[i] != n) continue;
    roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(i));
    root_paths.erase(n);
    editor_log()->debug("Removed duplicate root: {}", n.to_string());
  }
  // An erase before the index moves the replaced root: with C, A and index 1, replacing A by C
  // leaves A at 0, so its position is looked up again.
  std::size_t at = *position_of(o);
  roots[at] = n;
  // Erased before the new path is stored; if both ids are the same, the other order would delete
  // the new entry.
  root_paths.erase(o);
  root_paths[n] = full;
  editor_log()->info("Replaced root at index {} with full path: {}", at, full.to_debug_string());
  return full;
}

base::Result<PathIdentifier> root_path_for(
    const std::optional<Uuid>& cell_id, const std::optional<PathIdentifier>& path,
    const std::function<std::vector<Uuid>(const Uuid&)>& resolve) {
  PathIdentifier out;
  if (path)
    out = *path;
  else if (cell_id)
    out = PathIdentifier{resolve(*cell_id)};
  else
    return base::fail("Must provide either cell_id or path");
  // Also catches a resolver that returns no ids, so add_root can take the last id without a check.
  if (out.path.empty()) return base::fail("Root path has no current_id");
  return out;
}

}  // namespace ulvane::ui::cells_editor
