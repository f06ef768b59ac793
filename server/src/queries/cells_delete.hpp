#pragma once
// Soft deletion and restoration of cells. Rows are never removed: deletion stamps deleted_at,
// restoration clears it.

#include <optional>
#include <vector>

#include "base/uuid.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"

namespace ulv_server::queries {

// Deletes the one cell (children and chain links stay); true when a live row was deleted.
Result<bool> delete_cell(db::Connection& conn, const base::Uuid& id);

// Deletes the cell and its live descendants and closes the gap in its chain. Returns the
// deleted ids (depth first, the cell first), its parent, then the cells whose dependency
// lists lost entries. The plain form runs in a transaction of its own.
Result<std::vector<base::Uuid>> delete_cell_recursive(db::Connection& conn, const base::Uuid& id);
Result<std::vector<base::Uuid>> delete_cell_recursive_inner(db::Connection& conn,
                                                            const base::Uuid& id);

// Deletes the one cell; its live children take its place, in its parent (at the root level
// for a cell without one) and on the page that has it as a root, in their order. Returns the
// cell, its parent, previous and next sibling, its children, then the cells whose dependency
// lists lost entries.
Result<std::vector<base::Uuid>> delete_cell_and_update_siblings(db::Connection& conn,
                                                                const base::Uuid& id);

struct RestoreResult {
  std::vector<base::Uuid> restored_ids;  // the cell first, then its deleted descendants
  std::optional<base::Uuid> parent_id;
};

// Brings back a deleted cell with every deleted descendant reachable through deleted cells,
// and puts it back into its parent's chain.
Result<RestoreResult> restore_cell_recursive(db::Connection& conn, const base::Uuid& id);
Result<RestoreResult> restore_cell_recursive_inner(db::Connection& conn, const base::Uuid& id);

}  // namespace ulv_server::queries
