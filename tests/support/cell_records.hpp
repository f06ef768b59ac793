#pragma once
// Records that tests save through the API client.

#include <optional>
#include <string>

#include "src/api/records.hpp"

namespace ulvane::testing {

// A Markdown cell with a fresh id at the given place.
inline api::CellRecord markdown_record(std::string content,
                                       std::optional<base::Uuid> parent = std::nullopt,
                                       std::optional<base::Uuid> previous = std::nullopt) {
  api::CellRecord cell;
  cell.id = base::Uuid::generate_v4();
  cell.type = api::CellType::markdown();
  cell.content = std::move(content);
  cell.parent_id = parent;
  cell.previous_sibling_id = previous;
  return cell;
}

}  // namespace ulvane::testing
