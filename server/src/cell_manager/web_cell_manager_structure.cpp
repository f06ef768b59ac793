// The cell service's changes to the shape of cell trees: moves, deletions, restores and
// conversions. Each runs its cell-store function under the writer mutex and returns the result
// unchanged.

#include "server/src/cell_manager/web_cell_manager.hpp"

#include "server/src/queries/cells_convert.hpp"
#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/cells_move.hpp"

namespace ulv_server::cell_manager {

// Both targets are optional ids of one type, parent first and then sibling, so a swapped call
// compiles. An absent one is passed on as absent, and its meaning is left to queries::move_cell.
Result<std::vector<base::Uuid>> WebCellManager::move_cell(
    const base::Uuid& id, const std::optional<base::Uuid>& new_parent_id,
    const std::optional<base::Uuid>& new_previous_sibling_id) const {
  return run([&](db::Connection& c) {
    return queries::move_cell(c, id, new_parent_id, new_previous_sibling_id);
  });
}

// The Result's own truth says only that the call succeeded. The bool inside has to be read with *
// as well, or an answer of false passes for true.
Result<bool> WebCellManager::delete_cell(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::delete_cell(c, id); });
}

Result<std::vector<base::Uuid>> WebCellManager::delete_cell_recursive(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::delete_cell_recursive(c, id); });
}

// Has the same argument and return type as delete_cell_recursive, so the compiler won't notice one
// called in place of the other.
Result<std::vector<base::Uuid>> WebCellManager::delete_cell_and_update_siblings(
    const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::delete_cell_and_update_siblings(c, id); });
}

Result<queries::RestoreResult> WebCellManager::restore_cell_recursive(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::restore_cell_recursive(c, id); });
}

// Shares its signature with convert_to_reference; only the store function called sets the
// direction.
Result<queries::ConvertResult> WebCellManager::convert_to_embed(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::convert_to_embed(c, id); });
}

Result<queries::ConvertResult> WebCellManager::convert_to_reference(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::convert_to_reference(c, id); });
}

}  // namespace ulv_server::cell_manager
