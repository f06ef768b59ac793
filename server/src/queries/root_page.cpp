#include "server/src/queries/root_page.hpp"

#include <algorithm>
#include <memory>
#include <string>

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

// The links of every live top-level cell in the row order of get_root_cells (oldest first),
// which decides the place of the cells the chain does not reach. The rows are read as the
// index has them, which is nearly always creation order already; sorting a hundred thousand
// rows in SQL would cost more than the whole walk.
Result<std::vector<Link>> root_links(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT id, previous_sibling_id, created_at FROM cells "
      "WHERE parent_id IS NULL AND deleted_at IS NULL");
  ULV_TRY(stmt);
  std::vector<Link> links;
  std::string created;  // every row's created_at, one after the other
  std::vector<std::size_t> ends;
  for (;;) {
    auto more = stmt->step();
    ULV_TRY(more);
    if (!*more) break;
    auto id = optional_id_column(*stmt, 0);
    if (!id) continue;
    links.push_back({*id, optional_id_column(*stmt, 1)});
    created.append(stmt->text_view(2).value_or(std::string_view{}));
    ends.push_back(created.size());
  }
  auto text_of = [&](std::size_t i) {
    std::size_t from = i ? ends[i - 1] : 0;
    return std::string_view(created).substr(from, ends[i] - from);
  };
  bool in_order = true;
  for (std::size_t i = 1; i < links.size() && in_order; ++i)
    in_order = !(text_of(i) < text_of(i - 1));
  if (in_order) return links;
  std::vector<std::size_t> order(links.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return text_of(a) < text_of(b); });
  std::vector<Link> sorted;
  sorted.reserve(links.size());
  for (std::size_t i : order) sorted.push_back(links[i]);
  return sorted;
}

// The ids of every live top-level cell in sibling order, as of a change mark.
struct RootOrder {
  std::int64_t mark = 0;
  std::vector<Uuid> ids;
};
constexpr char kRootOrderKey = 0;

// The order, taken from what the connection kept while nothing has been committed since:
// reading it afresh costs tens of milliseconds at a hundred thousand roots, and a client that
// scrolls asks for one page after another.
Result<std::shared_ptr<const RootOrder>> root_order(db::Connection& conn) {
  auto mark = conn.change_mark();
  ULV_TRY(mark);
  auto& kept = conn.memo(&kRootOrderKey);
  if (kept && static_cast<const RootOrder*>(kept.get())->mark == *mark)
    return std::static_pointer_cast<const RootOrder>(kept);
  auto links = root_links(conn);
  ULV_TRY(links);
  auto order = std::make_shared<RootOrder>();
  order->mark = *mark;
  order->ids.reserve(links->size());
  for (std::size_t i : chain_order(
           *links, [](const Link& l) -> const Uuid& { return l.id; },
           [](const Link& l) -> const std::optional<Uuid>& { return l.previous; }))
    order->ids.push_back((*links)[i].id);
  kept = order;
  return std::shared_ptr<const RootOrder>(std::move(order));
}

// The live top-level cells, counted without reading a row of the table for each: deleted
// cells are few and have an index of their own.
Result<std::uint64_t> count_roots(db::Connection& conn) {
  auto all = conn.prepare("SELECT COUNT(*) FROM cells WHERE parent_id IS NULL");
  ULV_TRY(all);
  auto row = all->step();
  ULV_TRY(row);
  auto n = all->int64(0);
  ULV_TRY(n);
  auto gone = conn.prepare(
      "SELECT COUNT(*) FROM cells WHERE deleted_at IS NOT NULL AND +parent_id IS NULL");
  ULV_TRY(gone);
  row = gone->step();
  ULV_TRY(row);
  auto g = gone->int64(0);
  ULV_TRY(g);
  return static_cast<std::uint64_t>(*n - *g);
}

// Up to `limit` cells along the chain from the one after `from` (from its head when none):
// each step takes the live top-level cell whose previous sibling is the last one, the newest
// when several name it, as the whole order does. Fewer when the chain ends.
Result<std::vector<types::CellRecord>> follow_chain(db::Connection& conn,
                                                    const std::optional<Uuid>& from,
                                                    std::uint64_t limit) {
  auto head = conn.prepare(
      fmt::format("SELECT {} FROM cells WHERE previous_sibling_id IS NULL AND parent_id IS NULL "
                  "AND deleted_at IS NULL ORDER BY created_at DESC LIMIT 1",
                  kCellColumns));
  ULV_TRY(head);
  auto next = conn.prepare(
      fmt::format("SELECT {} FROM cells WHERE previous_sibling_id = ?1 AND parent_id IS NULL "
                  "AND deleted_at IS NULL ORDER BY created_at DESC LIMIT 1",
                  kCellColumns));
  ULV_TRY(next);
  std::vector<types::CellRecord> cells;
  std::optional<Uuid> last = from;
  while (cells.size() < limit) {
    db::Statement* stmt = &*head;
    if (last) {
      ULV_TRY(next->reset());
      ULV_TRY(next->bind_all(id_text(*last)));
      stmt = &*next;
    }
    auto row = stmt->step();
    ULV_TRY(row);
    if (!*row) break;
    auto cell = row_to_cell_record(*stmt);
    ULV_TRY(cell);
    last = cell->id;
    cells.push_back(std::move(cell).value());
  }
  return cells;
}

Result<bool> is_live_root(db::Connection& conn, const Uuid& id) {
  auto found = query_first_id(
      conn, "SELECT id FROM cells WHERE id = ?1 AND parent_id IS NULL AND deleted_at IS NULL",
      id_text(id));
  ULV_TRY(found);
  return found->has_value();
}

}  // namespace

Result<RootCellsPage> get_root_cells_page(db::Connection& conn, std::uint64_t offset,
                                          std::uint64_t limit, const std::optional<Uuid>& after) {
  RootCellsPage page;
  auto total = count_roots(conn);
  ULV_TRY(total);
  page.total = *total;

  // Along the chain: the first page from its head, the next ones after the last cell shown.
  bool along = !after && offset == 0;
  if (after) {
    auto live = is_live_root(conn, *after);
    ULV_TRY(live);
    along = *live;
  }
  if (along) {
    auto cells = follow_chain(conn, after, limit);
    ULV_TRY(cells);
    if (cells->size() == limit) {
      page.cells = std::move(cells).value();
      page.next_after = page.cells.back().id;
      return page;
    }
    // The chain ended: whether cells it does not reach follow, only the whole order tells.
  }

  auto kept = root_order(conn);
  ULV_TRY(kept);
  const std::vector<Uuid>& order = (*kept)->ids;
  page.total = order.size();
  std::uint64_t from = offset;
  if (after) {
    auto at = std::find(order.begin(), order.end(), *after);
    if (at != order.end()) from = static_cast<std::uint64_t>(at - order.begin()) + 1;
  }
  from = std::min<std::uint64_t>(from, order.size());
  std::uint64_t to = from + std::min<std::uint64_t>(limit, order.size() - from);

  auto by_id = conn.prepare(
      fmt::format("SELECT {} FROM cells WHERE id = ?1 AND deleted_at IS NULL", kCellColumns));
  ULV_TRY(by_id);
  page.cells.reserve(to - from);
  for (std::uint64_t k = from; k < to; ++k) {
    ULV_TRY(by_id->reset());
    ULV_TRY(by_id->bind_all(id_text(order[k])));
    auto row = by_id->step();
    ULV_TRY(row);
    if (!*row) continue;  // cannot happen inside one snapshot
    auto cell = row_to_cell_record(*by_id);
    ULV_TRY(cell);
    page.cells.push_back(std::move(cell).value());
  }
  if (to < order.size()) page.next_offset = to;
  return page;
}

}  // namespace ulv_server::queries
