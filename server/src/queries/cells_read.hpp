#pragma once
// Reading cells and trees. Every read sees live cells only.

#include <functional>
#include <optional>
#include <vector>

#include "base/uuid.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"
#include "server/src/types/cell.hpp"

namespace ulv_server::queries {

// The live cell, or absent.
Result<std::optional<types::CellRecord>> get_cell_record(db::Connection& conn,
                                                         const base::Uuid& id);

// The ids of the parent's live children in sibling order. Children cut off from the chain
// (broken or competing links, loops) follow the chain in row order.
Result<std::vector<base::Uuid>> find_children(db::Connection& conn, const base::Uuid& parent_id);

// Every live root cell, oldest first.
Result<std::vector<types::CellRecord>> get_root_cells(db::Connection& conn);

// The cell and every live cell below it, embedded trees included, depth first with the cell
// first; each cell once. Empty when the cell is not live.
Result<std::vector<types::CellRecord>> get_cell_tree(db::Connection& conn, const base::Uuid& id);
// The same walk, handing each cell to `visit` as it is read; stops early when `visit` returns
// false.
Result<void> walk_cell_tree(db::Connection& conn, const base::Uuid& id,
                            const std::function<bool(types::CellRecord&&)>& visit);

// Whether a live cell with this id has the type word "embed".
Result<bool> is_embed_node(db::Connection& conn, const base::Uuid& id);

// The id at the end of the chain of embeds that starts at `id` (`id` itself when it is no
// live embed with a usable target). Never fails; stops at the first id met twice.
base::Uuid resolve_embed_target(db::Connection& conn, const base::Uuid& id);
// The same for writers, where a database error during the walk must fail the write instead of
// silently pointing the embed at an intermediate cell.
Result<base::Uuid> resolve_embed_target_checked(db::Connection& conn, const base::Uuid& id);

}  // namespace ulv_server::queries
