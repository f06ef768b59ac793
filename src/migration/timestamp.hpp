#pragma once
// Rewrites the timestamp texts of legacy cells into RFC 3339 UTC text.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ulvane::db_migration {

// RFC 3339 text (any offset) is kept as it is. "2024-01-15 10:30:00.5+08" (space, optional
// fraction, offset whose minutes may be missing) is converted to UTC; without an offset the
// time is taken as UTC. The UTC form is "2024-01-15T02:30:00.500+00:00": the fraction only
// when it is not zero, in 3, 6 or 9 digits. Anything else is kept, after a warning on `warn`.
std::optional<std::string> normalize_timestamp(const std::optional<std::string>& text,
                                               std::ostream& warn);

// True when `text` is RFC 3339 date-time text ("T", "t" or a space between date and time).
bool is_rfc3339(std::string_view text);

}  // namespace ulvane::db_migration
