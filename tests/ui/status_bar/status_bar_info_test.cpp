// The status bar's figures: from the statistics record to the shown items.

#include "src/ui/status_bar/status_bar_info.hpp"

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/api/stub_server.hpp"
#include "tests/ui/status_bar/local_time.hpp"

namespace ulvane::ui::status_bar {
namespace {

using base::Timestamp;
using ui::testing::local;
using base::Uuid;

// Uuid::parse gives an optional that is dereferenced unchecked during static initialization, so
// the text has to stay a well-formed UUID.
const Uuid kCell = *Uuid::parse("00000000-0000-4000-8000-000000000001");

// The first five arguments follow the order in which the bar shows the counts: ✓, ▶, ⏸, ○, ✗. All
// of them are plain integers, so two swapped arguments still compile. Fields not listed here, such
// as the children and the creator, keep their defaults.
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

// The rule compares whole seconds and needs a difference above 60.
TEST(StatusBarInfo, SubtreeUpdateOnlyAfterMoreThanAMinute) {
  // The half second matters. From 1000.5 to 1060.999999999 and from 1000.5 to 1061.0 are both
  // about 60.5 s, yet the first pair differs by 60 whole seconds and stays hidden, while the
  // second differs by 61 and is shown.
  const Timestamp at{1000, 500'000'000};
  struct Case {
    std::optional<Timestamp> updated, subtree;
    bool shown;
  };
  // With no update time of the cell itself, a subtree time is shown whatever its distance. Without
  // a subtree time, or with one older than the cell's own, nothing is shown.
  const Case cases[] = {
      {at, Timestamp{1060, 999'999'999}, false},  // fractions ignored
      {at, Timestamp{1061, 0}, true},
      {std::nullopt, Timestamp{1000, 0}, true},
      {at, std::nullopt, false},
      {at, Timestamp{900, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows_subtree_update(c.updated, c.subtree), c.shown)
        << (c.subtree ? c.subtree->seconds : -1);
  }
}

// All moments come from local(), so the expected clock readings hold in whatever time zone the
// test runs. Ages are cut down to whole units: 09:05 seen at 12:00 is 2 h 55 min old and reads as
// 2 hours.
TEST(StatusBarInfo, BuiltFromTheStatistics) {
  const Timestamp now = local(2026, 3, 14, 12, 0);
  const Timestamp updated = local(2026, 3, 14, 11, 0);
  api::CellStatsResponse stats;
  stats.created_at = local(2026, 3, 14, 9, 5);
  stats.updated_at = updated;
  stats.children_count = 2;
  stats.done_count = 1;
  stats.hidden_count = 3;
  stats.self_has_task = true;
  stats.creator = "ada";

  // Exactly 60 s after the cell's own update is still within the minute, so no subtree text is
  // made.
  stats.subtree_updated_at = Timestamp{updated.seconds + 60, 0};
  auto info = status_bar_info_from(stats, kCell, now);
  EXPECT_EQ(info.created_text, "09:05 (2时前)");
  EXPECT_EQ(info.updated_text, "11:00 (1时前)");
  EXPECT_EQ(info.subtree_updated_text, std::nullopt);
  EXPECT_EQ(info.cell_id, kCell);
  EXPECT_EQ(info.children_count, 2u);
  EXPECT_EQ(info.done_count, 1u);
  EXPECT_EQ(info.hidden_count, 3u);
  EXPECT_TRUE(info.self_has_task);
  EXPECT_EQ(info.creator, "ada");

  // One second more passes the limit. The moment is 11:01:01, of which the clock shows 11:01; its
  // age is 3600 - 61 = 3539 s, or 58 full minutes.
  stats.subtree_updated_at = Timestamp{updated.seconds + 61, 0};
  EXPECT_EQ(status_bar_info_from(stats, kCell, now).subtree_updated_text, "11:01 (58分前)");

  // The same moment that was too close to the cell's own update now appears, because there is no
  // own update left to compare it with.
  stats.updated_at.reset();
  stats.subtree_updated_at = updated;
  info = status_bar_info_from(stats, kCell, now);
  EXPECT_EQ(info.updated_text, std::nullopt);
  EXPECT_EQ(info.subtree_updated_text, "11:00 (1时前)");
}

// Two failures in a row, first without a client and then with a server that answers 500. Each must
// give a default record and exactly one warning. The capture is set up before the first fetch so
// that both warnings land in it.
TEST(StatusBarInfo, FetchFailuresGiveTheEmptyRecord) {
  kit::TestApp app;
  backend::init_global_cell_manager(app.app());
  api::testing::LogCapture capture(api::named_logger("ulvane::ui::status_bar"));
  EXPECT_EQ(fetch_status_bar_info(kCell, app.app()), StatusBarInfo{});

  api::testing::StubServer stub{
      [](const api::testing::StubRequest&, api::testing::StubConnection& c) {
        c.respond(500, "boom", "text/plain");
      }};
  // From here on the manager has a client, so the next fetch gets past the first check and fails
  // on the reply instead.
  backend::global_cell_manager(app.app()).set_api_client(*api::ApiClient::create(stub.url()));
  EXPECT_EQ(fetch_status_bar_info(kCell, app.app()), StatusBarInfo{});
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "warning Failed to fetch status bar info for cell " + kCell.to_string() +
                          ": API client not available");
  // rfind with position 0 matches only at the start of the line, so this is a prefix test. What
  // the client says about the 500 is left open.
  EXPECT_EQ(lines[1].rfind(
                "warning Failed to fetch status bar info for cell " + kCell.to_string() + ": ", 0),
            0u);
}

TEST(StatusBarItems, FullRecordInItsOrderWithTones) {
  // An item with one muted label, which is the form of everything here except the task group.
  auto single = [](std::string text) { return StatusItem{{{std::move(text), StatusTone::Muted}}}; };
  // The 7 hidden tasks appear nowhere in the expected items or text.
  StatusBarInfo info = counts(1, 2, 3, 4, 5, 7);
  info.children_count = 3;
  info.tree_text_chars = 120;
  info.created_text = "03-14 09:05 (2天前)";
  info.updated_text = "10:00 (1时前)";
  info.subtree_updated_text = "11:00 (1时前)";
  info.creator = "ada";
  // The five counts form one item with five labels, each with its own tone, and this item alone
  // has its second member set to true. The comparison covers that flag and the tones as well as
  // the texts.
  EXPECT_EQ(status_bar_items(info),
            (std::vector<StatusItem>{single("3 children"),
                                     {{{"✓ 1", StatusTone::Success},
                                       {"▶ 2", StatusTone::Warning},
                                       {"⏸ 3", StatusTone::Modified},
                                       {"○ 4", StatusTone::Default},
                                       {"✗ 5", StatusTone::Error}},
                                      true},
                                     single("120 字"),
                                     single("创建 03-14 09:05 (2天前)"),
                                     single("更新 10:00 (1时前)"),
                                     single("子树更新 11:00 (1时前)"),
                                     single("by ada")}));
  // Items are joined by " · ", but the labels inside the task group by a single space.
  EXPECT_EQ(status_bar_text(info),
            "3 children · ✓ 1 ▶ 2 ⏸ 3 ○ 4 ✗ 5 · 120 字 · 创建 03-14 09:05 (2天前) · "
            "更新 10:00 (1时前) · 子树更新 11:00 (1时前) · by ada");
  // An empty record still gives one item, a disabled dash, so the bar is not left without content.
  EXPECT_EQ(status_bar_items(StatusBarInfo{}),
            (std::vector<StatusItem>{{{{"—", StatusTone::Disabled}}}}));
}

// The group is dropped when the only counted task is the cell's own. Hidden tasks do not add to
// that count: one task in progress, four hidden and self_has_task set still make a total of one,
// hence the dash. With one done and one to do the total is two, and both are shown, the cell's own
// included.
TEST(StatusBarItems, TaskGroup) {
  struct Case {
    const char* what;
    StatusBarInfo info;
    const char* text;
  } cases[] = {
      {"the cell's own task alone", counts(0, 0, 0, 1, 0, 0, true), "—"},
      {"own task alone, hidden ones beside it", counts(0, 1, 0, 0, 0, 4, true), "—"},
      {"one task on a child", counts(0, 0, 0, 1, 0, 0, false), "○ 1"},
      {"own task and one more", counts(1, 0, 0, 1, 0, 0, true), "✓ 1 ○ 1"},
      {"hidden tasks alone", counts(0, 0, 0, 0, 0, 4), "—"},
      {"nothing at all", StatusBarInfo{}, "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_bar_text(c.info), c.text) << c.what;
  // The word does not change for a single child.
  StatusBarInfo one_child;
  one_child.children_count = 1;
  EXPECT_EQ(status_bar_text(one_child), "1 children");
}

}  // namespace
}  // namespace ulvane::ui::status_bar
