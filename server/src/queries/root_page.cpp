#include "server/src/queries/root_page.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "server/src/queries/cell_row.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/sibling_order.hpp"

namespace ulv_server::queries {

namespace {

struct Link {
  Uuid id;
  std::optional<Uuid> previous;
};

// The links of every live top-level cell in the row order of get_root_cells, which decides the
// place of the cells the chain does not reach.
Result<std::vector<Link>> root_links(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT id, previous_sibling_id FROM cells WHERE parent_id IS NULL AND deleted_at IS NULL "
      "ORDER BY created_at ASC");
  ULV_TRY(stmt);
  std::vector<Link> links;
  for (;;) {
    auto more = stmt->step();
    ULV_TRY(more);
    if (!*more) break;
    auto id = optional_id_column(*stmt, 0);
    if (!id) continue;
    links.push_back({*id, optional_id_column(*stmt, 1)});
  }
  return links;
}

}  // namespace

Result<RootCellsPage> get_root_cells_page(db::Connection& conn, std::uint64_t offset,
                                          std::uint64_t limit,
                                          const std::optional<Uuid>& after) {
  auto links = root_links(conn);
  ULV_TRY(links);
  auto order = chain_order(
      *links, [](const Link& l) -> const Uuid& { return l.id; },
      [](const Link& l) -> const std::optional<Uuid>& { return l.previous; });

  RootCellsPage page;
  page.total = order.size();
  std::uint64_t from = offset;
  if (after) {
    auto at = std::find_if(order.begin(), order.end(),
                           [&](std::size_t i) { return (*links)[i].id == *after; });
    if (at != order.end()) from = static_cast<std::uint64_t>(at - order.begin()) + 1;
  }
  page.offset = std::min<std::uint64_t>(from, order.size());
  std::uint64_t to = page.offset + std::min<std::uint64_t>(limit, order.size() - page.offset);

  auto by_id = conn.prepare(
      fmt::format("SELECT {} FROM cells WHERE id = ?1 AND deleted_at IS NULL", kCellColumns));
  ULV_TRY(by_id);
  page.cells.reserve(to - page.offset);
  for (std::uint64_t k = page.offset; k < to; ++k) {
    ULV_TRY(by_id->reset());
    ULV_TRY(by_id->bind_all(id_text((*links)[order[k]].id)));
    auto row = by_id->step();
    ULV_TRY(row);
    if (!*row) continue;  // cannot happen inside one snapshot
    auto cell = row_to_cell_record(*by_id);
    ULV_TRY(cell);
    page.cells.push_back(std::move(cell).value());
  }
  return page;
}

}  // namespace ulv_server::queries
