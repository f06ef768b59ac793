#pragma once
// One page of the top-level cells, in the order the clients show them: their sibling chain.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/uuid.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"
#include "server/src/types/cell.hpp"

namespace ulv_server::queries {

struct RootCellsPage {
  std::vector<types::CellRecord> cells;
  std::uint64_t offset = 0;  // the position of the first cell among all top-level cells
  std::uint64_t total = 0;   // how many live top-level cells there are
};

// At most `limit` live top-level cells in sibling order (cells the chain does not reach follow
// it in creation order), from position `offset`; or, when `after` names a top-level cell, from
// the one after it, so that a cell added or removed above the page moves nothing on it.
Result<RootCellsPage> get_root_cells_page(db::Connection& conn, std::uint64_t offset,
                                          std::uint64_t limit,
                                          const std::optional<base::Uuid>& after);

}  // namespace ulv_server::queries
