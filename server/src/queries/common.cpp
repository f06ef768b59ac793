#include "server/src/queries/common.hpp"

namespace ulv_server::queries {

std::optional<Uuid> optional_id_column(const db::Statement& stmt, int index) {
  if (stmt.column_type(index) != db::ColumnType::Text) return std::nullopt;
  auto text = stmt.text(index);
  if (!text.ok()) return std::nullopt;
  return Uuid::parse(*text);
}

}  // namespace ulv_server::queries
