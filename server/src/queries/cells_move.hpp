#pragma once
// Moving a cell (with its subtree) to a new parent and place in that parent's sibling chain.

#include <optional>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

// Runs the move in an immediate transaction of its own; returns the affected ids.
Result<std::vector<base::Uuid>> move_cell(db::Connection& conn, const base::Uuid& id,
                                          const std::optional<base::Uuid>& new_parent_id,
                                          const std::optional<base::Uuid>& new_previous_sibling_id);

// The move itself, for callers that hold a transaction. The affected list starts with the
// moved cell, then its old parent and old previous sibling, then (without a duplicate check)
// its old next sibling and the new previous sibling, then the new parent and the new next
// sibling when not listed yet.
Result<std::vector<base::Uuid>> move_cell_inner(
    db::Connection& conn, const base::Uuid& id, const std::optional<base::Uuid>& new_parent_id,
    const std::optional<base::Uuid>& new_previous_sibling_id);

// Fails when putting `id` under `new_parent_id` would make the cell its own ancestor, directly
// or through embeds (which show their target's subtree).
Result<void> detect_move_cycle(db::Connection& conn, const base::Uuid& id,
                               const base::Uuid& new_parent_id);

}  // namespace ulv_server::queries
