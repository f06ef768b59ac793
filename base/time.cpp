/*
 * Converts between text, civil dates, system clock times and a count of seconds with nanoseconds.
 * Parsing moves a Cursor over the text and fills Fields, which are checked for range and only then
 * turned into a UTC timestamp; the text must be used up completely. Writing goes the other way,
 * splitting the seconds into days and time of day. Both directions rest on a pair of day-count
 * functions that work on years starting in March.
 */
#include "base/time.hpp"

#include <limits>

namespace base {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count toward the previous year, which puts the leap day at the end of the
  // year, where it shifts no other month.
  y -= m <= 2;
  // Rounds down for negative years too, so that yoe stays within 0..399: year -1 belongs to era
  // -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March. April is month 1 here: (153 + 2) / 5 = 31 days before
  // it. 29 February comes out as 337 + 29 - 1 = 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and the epoch. For
  // 1970-01-01 era is 4 and doe is 135080, so the result is 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The inverse of days_from_civil. Day 0 gives era 4, doe 135080, yoe 369 and doy 306, hence month
// 10 counted from March, day 1: 1970-01-01.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing, so that each year counts as 365 days.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted in the year before, so they get it back here.
  return {y + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1..12, since it indexes the table; valid() tests the month first for that reason.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Writes exactly `width` digits, padded with zeros: 7 with width 2 gives "07". Higher digits would
// be dropped, and the buffer allows a width of at most 20.
void append_digits(std::string& out, std::uint64_t value, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

// A small cursor over the text being parsed.
struct Cursor {
  std::string_view s;
  std::size_t pos = 0;

  bool at_end() const { return pos >= s.size(); }
  // Past the end this yields a NUL, which is no digit and no separator, so the callers need no end
  // check of their own.
  char peek() const { return at_end() ? '\0' : s[pos]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos;
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // Exactly `n` digits.
  bool fixed(int n, unsigned& out) {
    // The length is checked before any character is read. On failure neither pos nor out has
    // changed.
    if (pos + static_cast<std::size_t>(n) > s.size()) return false;
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
      char c = s[pos + static_cast<std::size_t>(i)];
      if (!digit(c)) return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos += static_cast<std::size_t>(n);
    out = v;
    return true;
  }
  // One or two digits (the looser numeric fields of the space-separated forms).
  bool one_or_two(unsigned& out) {
    if (!digit(peek())) return false;
    out = static_cast<unsigned>(s[pos++] - '0');
    if (digit(peek())) out = out * 10 + static_cast<unsigned>(s[pos++] - '0');
    return true;
  }
  // "." and at least one digit; digits past the ninth are read and dropped.
  bool fraction(std::uint32_t& nanos) {
    // A missing fraction is fine and leaves nanos alone; a point without digits is not.
    if (!eat('.')) return true;
    if (!digit(peek())) return false;
    std::uint32_t v = 0;
    int n = 0;
    while (digit(peek())) {
      if (n < 9) {
        v = v * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        ++n;
      }
      ++pos;
    }
    // Scales to nanoseconds: ".25" leaves v = 25 and n = 2, and seven more factors of ten give
    // 250'000'000.
    for (; n < 9; ++n) v *= 10;
    nanos = v;
    return true;
  }
};

// The fields as read from the text, in local time and unchecked until valid() has seen them.
struct Fields {
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int64_t offset_seconds = 0;
};

// Second 60 is refused, so leap seconds cannot be read.
bool valid(const Fields& f) {
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= days_in_month(f.year, f.month) &&
         f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

// Times are written with four-digit years: an offset that carries a time out of years
// 1..9999 in UTC would be written as text no reader takes back, so it is refused.
std::optional<Timestamp> to_timestamp(const Fields& f) {
  Timestamp t = Timestamp::from_civil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos);
  // Local time minus its offset is UTC: 10:00 at +02:00 is 08:00.
  t.seconds -= f.offset_seconds;
  static const Timestamp first = Timestamp::from_civil(1, 1, 1, 0, 0, 0);
  static const Timestamp after_last = Timestamp::from_civil(10000, 1, 1, 0, 0, 0);
  // The upper bound is the first moment of year 10000, so fractions in the last second of 9999
  // still pass.
  if (t < first || t >= after_last) return std::nullopt;
  return t;
}

bool parse_date(Cursor& c, Fields& f, bool loose) {
  unsigned year = 0;
  if (!c.fixed(4, year) || !c.eat('-')) return false;
  f.year = year;
  // Loose fields may have one digit, as in "2024-5-1", but the year needs four in either mode.
  if (loose) return c.one_or_two(f.month) && c.eat('-') && c.one_or_two(f.day);
  return c.fixed(2, f.month) && c.eat('-') && c.fixed(2, f.day);
}

bool parse_time(Cursor& c, Fields& f, bool loose) {
  if (loose) {
    return c.one_or_two(f.hour) && c.eat(':') && c.one_or_two(f.minute) && c.eat(':') &&
           c.one_or_two(f.second) && c.fraction(f.nanos);
  }
  return c.fixed(2, f.hour) && c.eat(':') && c.fixed(2, f.minute) && c.eat(':') &&
         c.fixed(2, f.second) && c.fraction(f.nanos);
}

// "+hh:mm" / "-hh:mm" (strict) or "+hh", "+hhmm", "+hh:mm" (permissive); "Z" in both.
bool parse_offset(Cursor& c, Fields& f, bool permissive) {
  if (c.eat('Z') || c.eat('z')) {
    f.offset_seconds = 0;
    return true;
  }
  int sign;
  if (c.eat('+')) {
    sign = 1;
  } else if (c.eat('-')) {
    sign = -1;
  } else {
    return false;
  }
  unsigned hh = 0, mm = 0;
  if (!c.fixed(2, hh)) return false;
  if (permissive) {
    if (c.eat(':')) {
      if (!c.fixed(2, mm)) return false;
    } else if (Cursor::digit(c.peek())) {
      if (!c.fixed(2, mm)) return false;
    }
  } else {
    if (!c.eat(':') || !c.fixed(2, mm)) return false;
  }
  if (hh > 23 || mm > 59) return false;
  // The unsigned sum is made signed before the sign is applied: -05:30 gives -19800.
  f.offset_seconds = sign * static_cast<std::int64_t>(hh * 3600 + mm * 60);
  return true;
}

}  // namespace

Timestamp Timestamp::now() {
  return from_sys(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

Timestamp Timestamp::from_sys(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const std::int64_t ns = t.time_since_epoch().count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // Division rounds toward zero, but nanos must not be negative: -1 ns becomes second -1 with
  // 999'999'999 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  return {secs, static_cast<std::uint32_t>(rem)};
}

std::chrono::sys_time<std::chrono::nanoseconds> Timestamp::to_sys() const {
  using Limits = std::numeric_limits<std::int64_t>;
  // One second of margin at either end keeps the product and the added nanoseconds from
  // overflowing; seconds beyond it take the extreme value.
  constexpr std::int64_t kMaxSecs = Limits::max() / 1'000'000'000 - 1;
  constexpr std::int64_t kMinSecs = Limits::min() / 1'000'000'000 + 1;
  std::int64_t ns;
  if (seconds > kMaxSecs) {
    ns = Limits::max();
  } else if (seconds < kMinSecs) {
    ns = Limits::min();
  } else {
    ns = seconds * 1'000'000'000 + nanos;
  }
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(ns));
}

Timestamp Timestamp::from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                unsigned minute, unsigned second, std::uint32_t nanos) {
  const std::int64_t days = days_from_civil(year, month, day);
  // Values out of range simply carry over, such as hour 24 into the next day, so the parsers call
  // valid() first.
  return {days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

void append_timestamp(std::string& out, Timestamp t, UtcSuffix suffix) {
  std::int64_t days = t.seconds / 86400;
  std::int64_t secs = t.seconds % 86400;
  // Keeps the time of day within 0..86399: second -1 becomes 86399 of day -1, that is
  // 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const Civil c = civil_from_days(days);
  if (c.year >= 0 && c.year <= 9999) {
    append_digits(out, static_cast<std::uint64_t>(c.year), 4);
  } else {
    // Such years are written with as many digits as they need, and the parsers here do not read
    // them back.
    out += std::to_string(c.year);
  }
  out += '-';
  append_digits(out, c.month, 2);
  out += '-';
  append_digits(out, c.day, 2);
  out += 'T';
  append_digits(out, static_cast<std::uint64_t>(secs / 3600), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(secs / 60 % 60), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(secs % 60), 2);
  if (t.nanos != 0) {
    out += '.';
    // Tries the shortest form first: 250'000'000 is written as 250, while 1'000 fails this test
    // and becomes 000001.
    if (t.nanos % 1'000'000 == 0) {
      append_digits(out, t.nanos / 1'000'000, 3);
    } else if (t.nanos % 1'000 == 0) {
      append_digits(out, t.nanos / 1'000, 6);
    } else {
      append_digits(out, t.nanos, 9);
    }
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
}

std::string format_timestamp(Timestamp t, UtcSuffix suffix) {
  std::string out;
  // Enough for the longest text with a four-digit year, which has 35 characters.
  out.reserve(36);
  append_timestamp(out, t, suffix);
  return out;
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  Fields f;
  if (!parse_date(c, f, false)) return std::nullopt;
  // A space is accepted in place of the T, so a space-separated time with a full "+08:00" offset
  // is already read here.
  if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
  if (!parse_time(c, f, false) || !parse_offset(c, f, false) || !c.at_end()) return std::nullopt;
  if (!valid(f)) return std::nullopt;
  return to_timestamp(f);
}

std::optional<Timestamp> parse_cell_time(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return t;
  // The second attempt starts again at the beginning with fresh fields, as the first may have
  // stopped anywhere.
  Cursor c{text};
  Fields f;
  if (!parse_date(c, f, true) || !c.eat(' ') || !parse_time(c, f, true)) return std::nullopt;
  // With nothing left after the time, offset_seconds keeps its zero and the time counts as UTC.
  if (!c.at_end() && !parse_offset(c, f, true)) return std::nullopt;
  if (!c.at_end() || !valid(f)) return std::nullopt;
  return to_timestamp(f);
}

}  // namespace base
