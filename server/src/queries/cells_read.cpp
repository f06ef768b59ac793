/*
 * Reads live cells one at a time, as sibling lists, as the list of roots and as whole subtrees,
 * and follows embeds to the cell they lead to. Rows become records through row_to_cell_record, and
 * chain_order puts siblings in order, because a row holds only a link to its previous sibling.
 * get_cell_tree is a collector on top of walk_cell_tree, and the two embed resolvers share one
 * loop that differs in how it treats database errors. No function here opens a transaction, so a
 * caller that needs several reads to agree must hold one.
 */
#include "server/src/queries/cells_read.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "server/src/queries/cell_row.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/sibling_order.hpp"

namespace ulv_server::queries {

Result<std::optional<types::CellRecord>> get_cell_record(db::Connection& conn, const Uuid& id) {
  auto stmt = conn.prepare(
      fmt::format("SELECT {} FROM cells WHERE id = ?1 AND deleted_at IS NULL", kCellColumns));
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(id_text(id)));
  auto row = stmt->step();
  ULV_TRY(row);
  if (!*row) return std::optional<types::CellRecord>();
  auto cell = row_to_cell_record(*stmt);
  ULV_TRY(cell);
  return std::optional<types::CellRecord>(std::move(cell).value());
}

Result<std::vector<Uuid>> find_children(db::Connection& conn, const Uuid& parent_id) {
  auto stmt = conn.prepare(
      "SELECT id, previous_sibling_id FROM cells WHERE parent_id = ?1 AND deleted_at IS NULL");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(id_text(parent_id)));

  // Just what chain_order needs. The query has no ORDER BY because the order lies in the links and
  // is known only once all rows are in.
  struct Row {
    Uuid id;
    std::optional<Uuid> previous;
  };
  std::vector<Row> rows;
  for (;;) {
    auto more = stmt->step();
    ULV_TRY(more);
    if (!*more) break;
    auto text = stmt->text_view(0);
    if (!text) return std::move(stmt->text(0)).take_error();  // the column-type error
    auto id = base::parse_uuid(*text);
    if (!id.ok()) return fail("Conversion error from type Text at index: 0, {}", id.error());
    // An unreadable previous id counts as no link, while an unreadable id of the row itself has
    // already failed the whole call.
    rows.push_back({*id, optional_id_column(*stmt, 1)});
  }
  std::vector<Uuid> ordered;
  ordered.reserve(rows.size());
  // Yields indexes into rows: for rows A (after B), B (no link) and C (after A) they are 1, 0, 2,
  // giving B, A, C.
  for (std::size_t i : chain_order(
           rows, [](const Row& r) -> const Uuid& { return r.id; },
           [](const Row& r) -> const std::optional<Uuid>& { return r.previous; })) {
    ordered.push_back(rows[i].id);
  }
  return ordered;
}

Result<std::vector<types::CellRecord>> get_root_cells(db::Connection& conn) {
  auto stmt = conn.prepare(fmt::format(
      "SELECT {} FROM cells WHERE parent_id IS NULL AND deleted_at IS NULL ORDER BY created_at ASC",
      kCellColumns));
  ULV_TRY(stmt);
  std::vector<types::CellRecord> cells;
  for (;;) {
    auto row = stmt->step();
    ULV_TRY(row);
    if (!*row) break;
    auto cell = row_to_cell_record(*stmt);
    ULV_TRY(cell);
    cells.push_back(std::move(cell).value());
  }
  return cells;
}

Result<std::vector<types::CellRecord>> get_cell_tree(db::Connection& conn, const Uuid& id) {
  std::vector<types::CellRecord> result;
  auto walked = walk_cell_tree(conn, id, [&](types::CellRecord&& cell) {
    result.push_back(std::move(cell));
    return true;
  });
  ULV_TRY(walked);
  return result;
}

Result<void> walk_cell_tree(db::Connection& conn, const Uuid& id,
                            const std::function<bool(types::CellRecord&&)>& visit) {
  // Two statements serve the whole walk: a cell by id (the start and embed targets) and the
  // live children of a cell with their records, so each cell costs one lookup.
  auto by_id = conn.prepare(
      fmt::format("SELECT {} FROM cells WHERE id = ?1 AND deleted_at IS NULL", kCellColumns));
  ULV_TRY(by_id);
  auto children_of = conn.prepare(fmt::format(
      "SELECT {} FROM cells WHERE parent_id = ?1 AND deleted_at IS NULL", kCellColumns));
  ULV_TRY(children_of);

  struct Entry {
    Uuid id;
    std::optional<types::CellRecord> record;  // read already when it came as a child
  };
  std::vector<Entry> stack{{id, std::nullopt}};
  std::unordered_set<Uuid> visited;
  std::vector<types::CellRecord> children;
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    // Ids are marked when popped, not when pushed, so a cell reachable both as a child and through
    // an embed appears where it is met first. This also ends loops: if T has a child that embeds
    // T, the second T is dropped here.
    if (!visited.insert(entry.id).second) continue;

    if (!entry.record) {
      // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset
      // must come first.
      ULV_TRY(by_id->reset());
      ULV_TRY(by_id->bind(1, id_text(entry.id)));
      auto row = by_id->step();
      ULV_TRY(row);
      if (!*row) continue;  // deleted or unknown: nothing below it is read
      auto cell = row_to_cell_record(*by_id);
      ULV_TRY(cell);
      entry.record = std::move(cell).value();
    }

    // The buffer is reused between cells; what it still holds are records moved onto the stack in
    // the previous round.
    children.clear();
    ULV_TRY(children_of->reset());
    ULV_TRY(children_of->bind(1, id_text(entry.id)));
    for (;;) {
      auto row = children_of->step();
      ULV_TRY(row);
      if (!*row) break;
      auto child = row_to_cell_record(*children_of);
      ULV_TRY(child);
      children.push_back(std::move(child).value());
    }
    // Pushed in sibling order, so the last child comes out first; an embed's target is pushed
    // last and so follows the embed directly.
    for (std::size_t i : chain_order(
             children, [](const types::CellRecord& c) -> const Uuid& { return c.id; },
             [](const types::CellRecord& c) -> const std::optional<Uuid>& {
               return c.previous_sibling_id;
             })) {
      // Braced initialisers are evaluated left to right, so the id is copied before the record is
      // moved away.
      stack.push_back({children[i].id, std::move(children[i])});
    }
    types::CellRecord& cell = *entry.record;
    // For an embed with children A and B and target T the stack ends in A, B, T, so T's tree is
    // read first, then B's, then A's.
    if (cell.type == types::CellType::embed() && cell.ref_id) {
      stack.push_back({*cell.ref_id, std::nullopt});
    }
    // Must stay last, since the record is given away here and its ref_id is needed above. A stop
    // asked for by the visitor still ends in success.
    if (!visit(std::move(cell))) break;
  }
  return {};
}

Result<bool> is_embed_node(db::Connection& conn, const Uuid& id) {
  auto stmt = conn.prepare("SELECT type FROM cells WHERE id = ?1 AND deleted_at IS NULL");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(id_text(id)));
  auto row = stmt->step();
  ULV_TRY(row);
  if (!*row) return false;
  auto type = stmt->optional_text(0);
  ULV_TRY(type);
  return *type && **type == "embed";
}

namespace {

// Follows embeds from `id`. A database error ends the walk: with `strict` it is returned,
// otherwise the id reached so far is the answer.
Result<Uuid> follow_embeds(db::Connection& conn, const Uuid& id, bool strict) {
  Uuid current = id;
  std::unordered_set<Uuid> visited{current};
  for (;;) {
    auto stmt = conn.prepare("SELECT type, ref_id FROM cells WHERE id = ?1 AND deleted_at IS NULL");
    if (!stmt.ok()) return strict ? Result<Uuid>(std::move(stmt).take_error()) : current;
    auto bound = stmt->bind_all(id_text(current));
    if (!bound.ok()) return strict ? Result<Uuid>(std::move(bound).take_error()) : current;
    auto row = stmt->step();
    if (!row.ok()) return strict ? Result<Uuid>(std::move(row).take_error()) : current;
    // A missing or deleted target is still the answer: an embed of a deleted cell resolves to that
    // cell's id, not back to the embed.
    if (!*row) return current;
    auto type = stmt->optional_text(0);
    if (!type.ok() || !*type || **type != "embed") return current;
    auto target = optional_id_column(*stmt, 1);
    if (!target) return current;
    current = *target;
    // Ends embed loops: A to B to C to B returns B, and a cell that embeds itself returns its own
    // id.
    if (!visited.insert(current).second) return current;
  }
}

}  // namespace

Uuid resolve_embed_target(db::Connection& conn, const Uuid& id) {
  // Without strict, each exit of follow_embeds returns an id, so there is a value to take.
  return std::move(follow_embeds(conn, id, false)).value();
}

Result<Uuid> resolve_embed_target_checked(db::Connection& conn, const Uuid& id) {
  return follow_embeds(conn, id, true);
}

}  // namespace ulv_server::queries
