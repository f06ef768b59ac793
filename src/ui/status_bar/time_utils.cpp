/*
 * Words a timestamp for the status bars, as a local clock time or as a coarse age. The overloads
 * without `now` read the current time themselves; passing one `now` to both functions keeps the
 * two wordings of a moment consistent.
 */
#include "src/ui/status_bar/time_utils.hpp"

#include <time.h>

#include <cstdint>

#include <fmt/format.h>

namespace ulvane::ui::time_utils {

namespace {

struct tm local_tm(base::Timestamp t) {
  time_t seconds = static_cast<time_t>(t.seconds);
  struct tm out {};
  localtime_r(&seconds, &out);
  return out;
}

}  // namespace

std::string format_absolute_time(base::Timestamp t) {
  return format_absolute_time(t, base::Timestamp::now());
}

std::string format_absolute_time(base::Timestamp t, base::Timestamp now) {
  const struct tm at = local_tm(t);
  const struct tm today = local_tm(now);
  const char* pattern = "%Y-%m-%d %H:%M";
  // The year is compared first because tm_yday repeats yearly: the same day last year must not
  // read as today.
  if (at.tm_year == today.tm_year) {
    pattern = at.tm_yday == today.tm_yday ? "%H:%M" : "%m-%d %H:%M";
  }
  char buffer[64];
  std::size_t length = strftime(buffer, sizeof buffer, pattern, &at);
  return std::string(buffer, length);
}

std::string format_relative_time_short(base::Timestamp t) {
  return format_relative_time_short(t, base::Timestamp::now());
}

std::string format_relative_time_short(base::Timestamp t, base::Timestamp now) {
  // Whole seconds truncated toward zero: half a second ahead still counts as now.
  const std::int64_t nanos =
      (now.seconds - t.seconds) * 1'000'000'000 +
      (static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(t.nanos));
  const std::int64_t n = nanos / 1'000'000'000;
  if (n < 0) return "未来";
  if (n < 60) return "刚刚";
  // Each unit divides down: 119 seconds give 1 minute, 29 days give 4 weeks and 364 days give 12
  // months, since a month counts as 30 days and a year as 365.
  if (n < 3'600) return fmt::format("{}分前", n / 60);
  if (n < 86'400) return fmt::format("{}时前", n / 3'600);
  if (n < 604'800) return fmt::format("{}天前", n / 86'400);
  if (n < 2'592'000) return fmt::format("{}周前", n / 604'800);
  if (n < 31'536'000) return fmt::format("{}月前", n / 2'592'000);
  return fmt::format("{}年前", n / 31'536'000);
}

}  // namespace ulvane::ui::time_utils
