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
  std::uint64_t total = 0;  // how many live top-level cells there are
  // Where the next page starts: after the last cell (the page followed the sibling chain), or
  // at a position of the whole order; neither after the last cell.
  std::optional<base::Uuid> next_after;
  std::optional<std::uint64_t> next_offset;
};

// At most `limit` live top-level cells in sibling order (the cells the chain does not reach
// follow it in creation order). With `after`, the page follows the chain from that cell, a
// few lookups whatever the number of roots; when that cell is no top-level cell any more, or
// the chain ends before the page is full, the page is taken from the whole order instead, from
// the cell after `after` there, or from position `offset`. Without `after`, from position
// `offset` (the first page follows the chain from its head).
Result<RootCellsPage> get_root_cells_page(db::Connection& conn, std::uint64_t offset,
                                          std::uint64_t limit,
                                          const std::optional<base::Uuid>& after);

}  // namespace ulv_server::queries
