#pragma once
// The mapping between a row of the cells table and a CellRecord.

#include <optional>
#include <string_view>

#include "server/src/db/connection.hpp"
#include "server/src/types/cell.hpp"
#include "server/src/result.hpp"
#include "base/time.hpp"

namespace ulv_server::queries {

// Every query that returns whole cells selects these columns in this order.
inline constexpr std::string_view kCellColumns =
    "id, type, content, tags, properties, ref_id, parent_id, previous_sibling_id, creator, "
    "created_at, updated_at";

// Exact, case-sensitive type words; every other text reads as a Markdown cell.
types::CellType cell_type_from_db(std::string_view word);

// RFC 3339 (T or blank, any offset), then "date time[.f]±hh[[:]mm]", then "date time[.f]" as
// UTC.
std::optional<base::Timestamp> parse_db_timestamp(std::string_view text);

// Maps the current row of a statement that selected kCellColumns (starting at `first`).
Result<types::CellRecord> row_to_cell_record(const db::Statement& row, int first = 0);

// The compact JSON text of a tag list, as the tags column holds it.
std::string tags_to_db_json(const std::vector<std::string>& tags);

}  // namespace ulv_server::queries
