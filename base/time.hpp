#pragma once
// UTC timestamps with nanosecond resolution, and their text forms.
//
// Written: "2025-03-04T05:06:07.250+00:00" (cell records, database columns) or
// "2025-03-04T05:06:07.250Z" (pages, folders, events); the fraction is left out when zero and
// otherwise has 3, 6 or 9 digits, the fewest that hold it exactly.
// Read: RFC 3339 with any offset, and for cell times also "YYYY-MM-DD HH:MM:SS[.f][offset]"
// and the same without offset (taken as UTC).

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 ..= 999'999'999

  static Timestamp now();
  static Timestamp from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t);
  // Saturates outside the range of a 64-bit nanosecond count (years 1678..2261).
  std::chrono::sys_time<std::chrono::nanoseconds> to_sys() const;

  // Civil UTC fields; no range checks beyond what the arithmetic needs.
  static Timestamp from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second, std::uint32_t nanos = 0);

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

enum class UtcSuffix { Offset, Z };  // "+00:00" or "Z"

void append_timestamp(std::string& out, Timestamp t, UtcSuffix suffix);
std::string format_timestamp(Timestamp t, UtcSuffix suffix);
inline std::string to_rfc3339(Timestamp t) {
  return format_timestamp(t, UtcSuffix::Offset);
}
inline std::string to_rfc3339_z(Timestamp t) {
  return format_timestamp(t, UtcSuffix::Z);
}

// RFC 3339 with any offset ("Z" or +hh:mm), converted to UTC.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// The reader of cell times: RFC 3339, then "YYYY-MM-DD HH:MM:SS[.f]±hh[[:]mm]", then
// "YYYY-MM-DD HH:MM:SS[.f]" as UTC. No value when none of them fits.
std::optional<Timestamp> parse_cell_time(std::string_view text);

}  // namespace base
