#pragma once
// How the status bars word a moment: an absolute local time as short as today allows, and a
// short relative age.

#include <string>

#include "base/time.hpp"

namespace ulvane::ui::time_utils {

// "%H:%M" for today, "%m-%d %H:%M" for this year, "%Y-%m-%d %H:%M" otherwise, in local time.
std::string format_absolute_time(base::Timestamp t);
std::string format_absolute_time(base::Timestamp t, base::Timestamp now);

// "刚刚", "{}分前", "{}时前", "{}天前", "{}周前", "{}月前", "{}年前", or "未来" for a time ahead.
std::string format_relative_time_short(base::Timestamp t);
std::string format_relative_time_short(base::Timestamp t, base::Timestamp now);

}  // namespace ulvane::ui::time_utils
