/*
 * Reads optional ids from columns and answers two questions about a cell's place: who stands next
 * to it, and whether another cell lies above it. The ancestry climb runs one query per level.
 */
#include "server/src/queries/common.hpp"

#include <unordered_set>

namespace ulv_server::queries {

std::optional<Uuid> optional_id_column(const db::Statement& stmt, int index) {
  auto text = stmt.text_view(index);
  if (!text) return std::nullopt;
  return Uuid::parse(*text);
}

Result<std::optional<Neighbours>> read_neighbours(db::Connection& conn, const Uuid& id) {
  // IS compares NULL parents as equal, so a root cell finds its next sibling as well.
  auto stmt = conn.prepare(
      "SELECT c.parent_id, c.previous_sibling_id, (SELECT n.id FROM cells n WHERE "
      "n.previous_sibling_id = ?1 AND n.parent_id IS c.parent_id AND n.deleted_at IS NULL LIMIT 1) "
      "AS next_sibling FROM cells c WHERE c.id = ?1 AND c.deleted_at IS NULL");
  ULV_TRY(stmt);
  ULV_TRY(stmt->bind_all(id_text(id)));
  auto row = stmt->step();
  ULV_TRY(row);
  if (!*row) return std::optional<Neighbours>();
  return std::optional<Neighbours>(Neighbours{
      optional_id_column(*stmt, 0), optional_id_column(*stmt, 1), optional_id_column(*stmt, 2)});
}

Result<bool> ancestry_reaches(db::Connection& conn, const Uuid& start, const Uuid& target) {
  std::unordered_set<Uuid> visited;
  std::optional<Uuid> current = start;
  while (current) {
    if (*current == target) return true;
    // With C under B, B under A and A under B, a search for some other cell meets B twice and
    // answers false.
    if (!visited.insert(*current).second) return false;
    auto next =
        query_first_id(conn, "SELECT parent_id FROM cells WHERE id = ?1", id_text(*current));
    ULV_TRY(next);
    // Absent for a root cell or an unknown id, which ends the climb.
    current = *next;
  }
  return false;
}

}  // namespace ulv_server::queries
