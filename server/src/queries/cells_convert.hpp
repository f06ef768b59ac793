#pragma once
// Replacing a cell, at its place among its parent's children, by an embed or a reference that
// points at it. The converted cell keeps everything but its parent and place.

#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

struct ConvertResult {
  base::Uuid new_cell_id;
  // The converted cell, its parent, the new cell, then its previous and next sibling when it
  // had them.
  std::vector<base::Uuid> affected_ids;
};

Result<ConvertResult> convert_to_embed(db::Connection& conn, const base::Uuid& id);
Result<ConvertResult> convert_to_reference(db::Connection& conn, const base::Uuid& id);

}  // namespace ulv_server::queries
