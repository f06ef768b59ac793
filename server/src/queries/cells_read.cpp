#include "server/src/queries/cells_read.hpp"

#include <map>
#include <string>
#include <unordered_set>

#include "server/src/queries/cell_row.hpp"
#include "server/src/queries/common.hpp"

namespace ulv_server::queries {

Result<std::optional<types::CellRecord>> get_cell_record(db::Connection& conn, const Uuid& id) {
  auto stmt = conn.prepare(fmt::format("SELECT {} FROM cells WHERE id = ?1 AND deleted_at IS NULL",
                                       kCellColumns));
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

  struct Row {
    Uuid id;
    std::optional<Uuid> previous;
  };
  std::vector<Row> rows;
  for (;;) {
    auto more = stmt->step();
    ULV_TRY(more);
    if (!*more) break;
    auto text = stmt->text(0);
    ULV_TRY(text);
    auto id = util::parse_uuid(*text);
    if (!id.ok()) return fail("Conversion error from type Text at index: 0, {}", id.error());
    rows.push_back({*id, optional_id_column(*stmt, 1)});
  }
  if (rows.empty()) return std::vector<Uuid>();

  // The later of two rows naming the same previous sibling takes the place.
  std::map<std::optional<Uuid>, Uuid> next_of;
  for (const auto& row : rows) next_of.insert_or_assign(row.previous, row.id);

  std::vector<Uuid> ordered;
  ordered.reserve(rows.size());
  std::unordered_set<Uuid> placed;
  // Every cell sits in the map under its own previous sibling only, so the walk cannot revisit
  // a cell; the bound on the length is a second guard.
  std::optional<Uuid> key;
  for (auto it = next_of.find(key); it != next_of.end() && ordered.size() < rows.size();
       it = next_of.find(key)) {
    if (!placed.insert(it->second).second) break;
    ordered.push_back(it->second);
    key = it->second;
  }
  if (ordered.size() < rows.size()) {
    for (const auto& row : rows) {
      if (placed.insert(row.id).second) ordered.push_back(row.id);
    }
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
  std::vector<Uuid> stack{id};
  std::unordered_set<Uuid> visited;
  std::vector<types::CellRecord> result;
  while (!stack.empty()) {
    Uuid current = stack.back();
    stack.pop_back();
    if (!visited.insert(current).second) continue;

    auto cell = get_cell_record(conn, current);
    ULV_TRY(cell);
    if (!*cell) continue;
    auto children = find_children(conn, current);
    ULV_TRY(children);
    // Pushed in sibling order, so the last child comes out first; an embed's target is pushed
    // last and so follows the embed directly.
    stack.insert(stack.end(), children->begin(), children->end());
    if ((*cell)->type == types::CellType::embed() && (*cell)->ref_id) {
      stack.push_back(*(*cell)->ref_id);
    }
    result.push_back(std::move(**cell));
  }
  return result;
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
    if (!*row) return current;
    auto type = stmt->optional_text(0);
    if (!type.ok() || !*type || **type != "embed") return current;
    auto target = optional_id_column(*stmt, 1);
    if (!target) return current;
    current = *target;
    if (!visited.insert(current).second) return current;
  }
}

}  // namespace

Uuid resolve_embed_target(db::Connection& conn, const Uuid& id) {
  return std::move(follow_embeds(conn, id, false)).value();
}

Result<Uuid> resolve_embed_target_checked(db::Connection& conn, const Uuid& id) {
  return follow_embeds(conn, id, true);
}

}  // namespace ulv_server::queries
