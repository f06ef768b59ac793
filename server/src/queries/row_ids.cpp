/*
 * Fetches the column as text, then parses it, returning early at whichever step fails.
 */
#include "server/src/queries/row_ids.hpp"

namespace ulv_server::queries {

Result<base::Uuid> uuid_column(const db::Statement& stmt, int index) {
  auto text = stmt.text(index);
  ULV_TRY(text);
  auto id = base::parse_uuid(*text);
  if (!id.ok()) {
    // Keeps the parser's reason and adds the position, since the parser sees only the text.
    return fail("Conversion error from type Text at index: {}, {}", index, id.error());
  }
  return *id;
}

}  // namespace ulv_server::queries
