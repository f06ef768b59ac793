// Time wording and the status bar's items, from the statistics record to the shown row.

#include <gtest/gtest.h>

#include <time.h>

#include "src/ui/main_window/status_bar.hpp"
#include "src/ui/main_window/time_utils.hpp"

namespace ulvane::ui::main_window {
namespace {

using base::Timestamp;
using base::Uuid;
using time_utils::format_absolute_time;
using time_utils::format_relative_time_short;

Timestamp at(std::int64_t seconds, std::uint32_t nanos = 0) {
  return Timestamp{seconds, nanos};
}

// A moment given in the local time zone, as the user reads it.
Timestamp local(int year, int month, int day, int hour, int minute) {
  struct tm fields {};
  // struct tm counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  // A negative value makes mktime work out whether daylight saving applies on that date; 0 would
  // claim standard time and could shift summer moments by an hour.
  fields.tm_isdst = -1;
  return at(static_cast<std::int64_t>(mktime(&fields)));
}

TEST(RelativeTime, EachUnitFromItsFirstSecondToItsLast) {
  // Each age is subtracted in whole seconds with the same nanos, so the fraction cancels out.
  // Quotients are cut, not rounded: 604'799 / 86'400 gives 6 days, and 31'535'999 / 2'592'000
  // gives 12 months of 30 days.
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
  // Only 12 hours and 1 minute before noon, yet it gets a date: the calendar day decides, not the
  // elapsed time.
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

// The first five arguments follow the order in which the task group prints its marks, ✓ ▶ ⏸ ○ ✗;
// every field not set here keeps its default.
StatusBarInfo counts(std::uint64_t done, std::uint64_t in_progress, std::uint64_t delay,
                     std::uint64_t todo, std::uint64_t cancelled, std::uint64_t hidden = 0,
                     bool self_has_task = false) {
  StatusBarInfo info;
  info.done_count = done;
  info.in_progress_count = in_progress;
  info.delay_count = delay;
  info.todo_count = todo;
  info.cancelled_count = cancelled;
  info.hidden_count = hidden;
  info.self_has_task = self_has_task;
  return info;
}

TEST(StatusBarItems, FullRecordInItsOrder) {
  StatusBarInfo info = counts(2, 0, 0, 1, 0);
  info.children_count = 3;
  info.tree_text_chars = 120;
  info.created_text = "03-14 09:05 (2天前)";
  info.updated_text = "10:00 (1时前)";
  info.creator = "ada";
  EXPECT_EQ(
      status_bar_text(info),
      "3 children · ✓ 2 ○ 1 · 120 字 · 创建 03-14 09:05 (2天前) · 更新 10:00 (1时前) · by ada");
  auto items = status_bar_items(info);
  // Stops the test before items[1] could read past the end. The task group is one item with two
  // entries, so a space, not a dot, separates them.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[1], (StatusBarItem{{"✓ 2", StatusBarEntry::Colour::Success},
                                     {"○ 1", StatusBarEntry::Colour::Default}}));
}

TEST(StatusBarItems, TaskGroup) {
  struct Case {
    const char* what;
    StatusBarInfo info;
    const char* text;
  } cases[] = {
      {"every status, in the fixed order", counts(1, 2, 3, 4, 5), "✓ 1 ▶ 2 ⏸ 3 ○ 4 ✗ 5"},
      {"the cell's own task alone", counts(0, 0, 0, 1, 0, 0, true), "—"},
      {"one task on a child", counts(0, 0, 0, 1, 0, 0, false), "○ 1"},
      {"own task and one more", counts(1, 0, 0, 1, 0, 0, true), "✓ 1 ○ 1"},
      {"hidden tasks alone", counts(0, 0, 0, 0, 0, 4), "—"},
      {"nothing at all", StatusBarInfo{}, "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_bar_text(c.info), c.text) << c.what;
  StatusBarInfo one_child;
  one_child.children_count = 1;
  EXPECT_EQ(status_bar_text(one_child), "1 children");
}

TEST(StatusBarInfoFrom, SubtreeTimeOnlyWhenOverAMinuteLater) {
  const Timestamp now = local(2026, 3, 14, 12, 0);
  const Timestamp updated = local(2026, 3, 14, 11, 0);
  api::CellStatsResponse stats;
  stats.created_at = local(2026, 3, 14, 9, 5);
  stats.updated_at = updated;
  stats.children_count = 2;
  stats.creator = "ada";
  const Uuid id = Uuid::generate_v4();

  // Exactly 60 s later is still too close to show; the case with 61 s is the first that does.
  stats.subtree_updated_at = at(updated.seconds + 60);
  auto info = status_bar_info_from(stats, id, now);
  EXPECT_EQ(info.created_text, "09:05 (2时前)");
  EXPECT_EQ(info.updated_text, "11:00 (1时前)");
  EXPECT_EQ(info.subtree_updated_text, std::nullopt);
  EXPECT_EQ(info.cell_id, id);
  EXPECT_EQ(info.children_count, 2u);
  EXPECT_EQ(info.creator, "ada");

  stats.subtree_updated_at = at(updated.seconds + 61);
  // 11:01:01 is 3'539 s before noon, and 3'539 / 60 is cut to 58 minutes.
  EXPECT_EQ(status_bar_info_from(stats, id, now).subtree_updated_text, "11:01 (58分前)");

  // Without the cell's own update time there is nothing to measure the minute against, so the
  // subtree time is shown.
  stats.updated_at.reset();
  stats.subtree_updated_at = updated;
  EXPECT_EQ(status_bar_info_from(stats, id, now).subtree_updated_text, "11:00 (1时前)");
}

// on_render returns true when a fetch has to start, wants tells whether a result for that cell is
// still awaited, and loaded stores it. All steps share one object, so their order matters.
TEST(StatusBarSelection, FetchesOncePerSelectionAndKeepsTheLastCell) {
  const Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4();
  StatusBarInfo about_a;
  about_a.children_count = 7;
  StatusBarSelection s;

  EXPECT_TRUE(s.on_render(a));
  EXPECT_FALSE(s.on_render(a)) << "already pending";
  s.loaded(a, about_a);
  EXPECT_FALSE(s.on_render(a)) << "already loaded";

  // No selection keeps what was shown; selecting the same cell again fetches nothing.
  EXPECT_FALSE(s.on_render(std::nullopt));
  EXPECT_EQ(s.info(), about_a);
  EXPECT_FALSE(s.on_render(a));

  // A newer selection makes the older callback stale.
  EXPECT_TRUE(s.on_render(b));
  EXPECT_FALSE(s.wants(a));
  EXPECT_TRUE(s.wants(b));
  EXPECT_EQ(s.info(), about_a) << "the previous cell stays until the fetch lands";

  // Losing the selection while a fetch is out blanks the bar but keeps the fetch.
  EXPECT_FALSE(s.on_render(std::nullopt));
  // Unlike the earlier empty selection, this one comes while b is pending, so the record of a is
  // dropped.
  EXPECT_EQ(s.info(), StatusBarInfo{});
  EXPECT_EQ(s.loaded_cell_id(), std::nullopt);
  EXPECT_TRUE(s.wants(b));
  // The result is accepted although nothing is selected. An empty record stands for the failed
  // fetch, and storing it keeps later renders of b from asking again.
  s.loaded(b, {});
  EXPECT_EQ(s.loaded_cell_id(), b);
  EXPECT_FALSE(s.on_render(b)) << "a failed fetch still counts as loaded";
}

}  // namespace
}  // namespace ulvane::ui::main_window
