#pragma once
// Moments for the status bar's tests, given as the user reads them.

#include <time.h>

#include <cstdint>

#include "base/time.hpp"

namespace ulvane::ui::testing {

// A moment given in the local time zone.
inline base::Timestamp local(int year, int month, int day, int hour, int minute) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_isdst = -1;
  return base::Timestamp{static_cast<std::int64_t>(mktime(&fields)), 0};
}

}  // namespace ulvane::ui::testing
