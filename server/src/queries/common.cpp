#include "server/src/queries/common.hpp"

#include <unordered_set>

namespace ulv_server::queries {

std::optional<Uuid> optional_id_column(const db::Statement& stmt, int index) {
  auto text = stmt.text_view(index);
  if (!text) return std::nullopt;
  return Uuid::parse(*text);
}

Result<bool> ancestry_reaches(db::Connection& conn, const Uuid& start, const Uuid& target) {
  std::unordered_set<Uuid> visited;
  std::optional<Uuid> current = start;
  while (current) {
    if (*current == target) return true;
    if (!visited.insert(*current).second) return false;
    auto next =
        query_first_id(conn, "SELECT parent_id FROM cells WHERE id = ?1", id_text(*current));
    ULV_TRY(next);
    current = *next;
  }
  return false;
}

}  // namespace ulv_server::queries
