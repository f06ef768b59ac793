#include "src/migration/timestamp.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace ulvane::db_migration {

namespace {

// A tiny cursor over the text; every reader returns false without consuming on a mismatch of
// the first character, and the caller gives up on any false.
struct Cursor {
  std::string_view text;
  size_t pos = 0;

  bool at_end() const { return pos == text.size(); }
  bool peek(char c) const { return pos < text.size() && text[pos] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos;
    return true;
  }
  bool take_any(std::string_view chars) {
    if (pos < text.size() && chars.find(text[pos]) != std::string_view::npos) {
      ++pos;
      return true;
    }
    return false;
  }
  // Reads between `min` and `max` decimal digits.
  bool digits(int min, int max, int& out) {
    int count = 0;
    int value = 0;
    while (count < max && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++count;
    }
    out = value;
    return count >= min;
  }
  // A point and at least one digit; nanoseconds from the first nine digits.
  bool fraction(int64_t& nanos) {
    if (!take('.')) return false;
    size_t start = pos;
    int64_t value = 0;
    int used = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (used < 9) {
        value = value * 10 + (text[pos] - '0');
        ++used;
      }
      ++pos;
    }
    if (pos == start) return false;
    for (; used < 9; ++used) value *= 10;
    nanos = value;
    return true;
  }
};

struct Parts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  int offset_seconds = 0;
};

bool valid_date_time(const Parts& p, int max_second) {
  using namespace std::chrono;
  year_month_day date{year{p.year}, month{static_cast<unsigned>(p.month)},
                      day{static_cast<unsigned>(p.day)}};
  return date.ok() && p.hour <= 23 && p.minute <= 59 && p.second <= max_second;
}

bool parse_offset_hm(Cursor& c, bool minutes_optional, int& seconds) {
  if (c.take_any("Zz")) {
    seconds = 0;
    return true;
  }
  int sign = c.take('+') ? 1 : (c.take('-') ? -1 : 0);
  if (sign == 0) return false;
  int hours = 0, minutes = 0;
  if (!c.digits(2, 2, hours)) return false;
  if (c.take(':')) {
    if (!c.digits(2, 2, minutes)) return false;
  } else if (!c.at_end()) {
    if (!c.digits(2, 2, minutes)) return false;
  } else if (!minutes_optional) {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  seconds = sign * (hours * 3600 + minutes * 60);
  return true;
}

// "%Y-%m-%d %H:%M:%S%.f" with an optional "%#z".
bool parse_legacy(std::string_view text, bool with_offset, Parts& p) {
  Cursor c{text};
  if (!(c.digits(4, 4, p.year) && c.take('-') && c.digits(1, 2, p.month) && c.take('-') &&
        c.digits(1, 2, p.day) && c.take(' ') && c.digits(1, 2, p.hour) && c.take(':') &&
        c.digits(1, 2, p.minute) && c.take(':') && c.digits(1, 2, p.second))) {
    return false;
  }
  if (c.peek('.') && !c.fraction(p.nanos)) return false;
  if (with_offset && !parse_offset_hm(c, true, p.offset_seconds)) return false;
  return c.at_end() && valid_date_time(p, 59);
}

std::string render_utc(const Parts& p) {
  using namespace std::chrono;
  sys_days days{year_month_day{year{p.year}, month{static_cast<unsigned>(p.month)},
                               day{static_cast<unsigned>(p.day)}}};
  auto instant = sys_seconds{days} + hours{p.hour} + minutes{p.minute} + seconds{p.second} -
                 seconds{p.offset_seconds};
  auto day_start = floor<std::chrono::days>(instant);
  year_month_day date{day_start};
  hh_mm_ss<seconds> time{instant - day_start};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()),
                                unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                                time.minutes().count(), time.seconds().count());
  if (p.nanos != 0) {
    if (p.nanos % 1'000'000 == 0) out += fmt::format(".{:03}", p.nanos / 1'000'000);
    else if (p.nanos % 1'000 == 0) out += fmt::format(".{:06}", p.nanos / 1'000);
    else out += fmt::format(".{:09}", p.nanos);
  }
  out += "+00:00";
  return out;
}

}  // namespace

bool is_rfc3339(std::string_view text) {
  Cursor c{text};
  Parts p;
  if (!(c.digits(4, 4, p.year) && c.take('-') && c.digits(2, 2, p.month) && c.take('-') &&
        c.digits(2, 2, p.day) && c.take_any("Tt ") && c.digits(2, 2, p.hour) && c.take(':') &&
        c.digits(2, 2, p.minute) && c.take(':') && c.digits(2, 2, p.second))) {
    return false;
  }
  if (c.peek('.') && !c.fraction(p.nanos)) return false;
  int offset = 0;
  if (c.take_any("Zz")) {
  } else {
    int sign = c.take('+') ? 1 : (c.take('-') ? -1 : 0);
    int hours = 0, minutes = 0;
    if (sign == 0 || !c.digits(2, 2, hours) || !c.take(':') || !c.digits(2, 2, minutes) ||
        hours > 23 || minutes > 59) {
      return false;
    }
    offset = sign * (hours * 3600 + minutes * 60);
  }
  (void)offset;
  // A leap second is valid RFC 3339 text.
  return c.at_end() && valid_date_time(p, 60);
}

std::optional<std::string> normalize_timestamp(const std::optional<std::string>& text,
                                               std::ostream& warn) {
  if (!text) return std::nullopt;
  if (is_rfc3339(*text)) return text;
  Parts parts;
  if (parse_legacy(*text, true, parts)) return render_utc(parts);
  parts = Parts{};
  if (parse_legacy(*text, false, parts)) return render_utc(parts);
  warn << "[db_migration] ⚠️  Could not normalize timestamp: " << *text << "\n";
  return text;
}

}  // namespace ulvane::db_migration
