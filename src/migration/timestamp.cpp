#include "src/migration/timestamp.hpp"

#include "base/time.hpp"

namespace ulvane::db_migration {

bool is_rfc3339(std::string_view text) {
  return base::parse_rfc3339(text).has_value();
}

std::optional<std::string> normalize_timestamp(const std::optional<std::string>& text,
                                               std::ostream& warn) {
  if (!text) return std::nullopt;
  if (is_rfc3339(*text)) return text;
  // Not RFC 3339: one of the older forms with a space, with or without an offset.
  if (auto instant = base::parse_cell_time(*text)) {
    return base::to_rfc3339(*instant);
  }
  warn << "[db_migration] ⚠️  Could not normalize timestamp: " << *text << "\n";
  return text;
}

}  // namespace ulvane::db_migration
