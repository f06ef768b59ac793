// How a moment is worded: absolute local time and short relative age.

#include <gtest/gtest.h>

#include "src/ui/status_bar/time_utils.hpp"
#include "tests/ui/status_bar/local_time.hpp"

namespace ulvane::ui::time_utils {
namespace {

using base::Timestamp;
using ui::testing::local;

Timestamp at(std::int64_t seconds, std::uint32_t nanos = 0) {
  return Timestamp{seconds, nanos};
}

TEST(RelativeTime, EachUnitFromItsFirstSecondToItsLast) {
  const Timestamp now = at(1'800'000'000, 250'000'000);
  struct Case {
    std::int64_t age;
    const char* text;
  } cases[] = {
      {0, "刚刚"},           {59, "刚刚"},          {60, "1分前"},        {3'599, "59分前"},
      {3'600, "1时前"},      {86'399, "23时前"},    {86'400, "1天前"},    {604'799, "6天前"},
      {604'800, "1周前"},    {2'591'999, "4周前"},  {2'592'000, "1月前"}, {31'535'999, "12月前"},
      {31'536'000, "1年前"}, {95'000'000, "3年前"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_relative_time_short(at(now.seconds - c.age, now.nanos), now), c.text)
        << c.age << " s";
  }
}

TEST(RelativeTime, LessThanASecondAheadIsNowAndMoreIsFuture) {
  const Timestamp now = at(1'800'000'000, 200'000'000);
  EXPECT_EQ(format_relative_time_short(at(1'800'000'000, 700'000'000), now), "刚刚");
  EXPECT_EQ(format_relative_time_short(at(1'800'000'002, 200'000'000), now), "未来");
  // 59.9 s counts as 59.
  EXPECT_EQ(format_relative_time_short(at(1'799'999'940, 300'000'000), now), "刚刚");
}

TEST(AbsoluteTime, ShortestPatternThatStillNamesTheDay) {
  const Timestamp noon = local(2026, 3, 14, 12, 0);
  EXPECT_EQ(format_absolute_time(local(2026, 3, 14, 9, 5), noon), "09:05");
  EXPECT_EQ(format_absolute_time(local(2026, 3, 13, 23, 59), noon), "03-13 23:59");
  EXPECT_EQ(format_absolute_time(local(2025, 3, 14, 9, 5), noon), "2025-03-14 09:05");
  // Later today and later this year follow the same rules.
  EXPECT_EQ(format_absolute_time(local(2026, 3, 14, 18, 30), noon), "18:30");
  EXPECT_EQ(format_absolute_time(local(2026, 12, 1, 0, 0), noon), "12-01 00:00");
  // Yesterday, seen on the first of January, lies in the year before.
  EXPECT_EQ(format_absolute_time(local(2025, 12, 31, 22, 15), local(2026, 1, 1, 8, 0)),
            "2025-12-31 22:15");
  // The same day of the year in another year is not today.
  EXPECT_EQ(format_absolute_time(local(2024, 3, 14, 12, 0), noon), "2024-03-14 12:00");
}

}  // namespace
}  // namespace ulvane::ui::time_utils
