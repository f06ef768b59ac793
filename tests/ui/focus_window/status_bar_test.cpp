/*
 * Checks how a cell's statistics become the status bar's contents. The tests follow the data in
 * stages: the rule for when a subtree update is worth showing, the ordered items made from a
 * StatusBarInfo, the record built from a statistics response, and the fetch that asks the API
 * client for that response. Time texts come from a formatter passed in by the caller, here one
 * that prints bare seconds. A fetch that fails has to return the default record, whose only item
 * is a dash, and log a warning.
 */
#include "src/ui/focus_window/status_bar.hpp"

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/client.hpp"
#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/api/stub_server.hpp"

namespace ulvane::ui::focus_window {
namespace {

using base::Timestamp;

const base::Uuid kCell = *base::Uuid::parse("00000000-0000-4000-8000-000000000001");

std::string stamp(Timestamp t) {
  return std::to_string(t.seconds);
}

TEST(StatusBarInfo, SubtreeUpdateOnlyAfterMoreThanAMinute) {
  const Timestamp at{1000, 500'000'000};
  struct Case {
    std::optional<Timestamp> updated, subtree;
    bool shown;
  };
  // Only whole seconds are compared. The first row is 60.499999999 s apart but counts as 60, which
  // is not more than 60; the second counts as 61.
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

TEST(StatusBarInfo, ItemsInOrderWithTaskCountsAndFallback) {
  // Leaves the item's last member at its default; the task groups below set it to true, so the
  // comparison tells the two kinds apart.
  auto single = [](std::string text, StatusTone tone = StatusTone::Muted) {
    return StatusItem{{{std::move(text), tone}}};
  };
  StatusBarInfo full;
  full.children_count = 3;
  full.done_count = 2;
  full.todo_count = 1;
  full.cancelled_count = 1;
  full.hidden_count = 7;
  full.tree_text_chars = 120;
  full.created_text = "c";
  full.updated_text = "u";
  full.subtree_updated_text = "s";
  full.creator = "ann";
  // Counts left at zero, here in progress and delayed, add no part to the task group, and the 7
  // hidden tasks appear nowhere.
  EXPECT_EQ(
      status_bar_items(full),
      (std::vector<StatusItem>{
          single("3 children"),
          {{{"✓ 2", StatusTone::Success}, {"○ 1", StatusTone::Default}, {"✗ 1", StatusTone::Error}},
           true},
          single("120 字"),
          single("创建 c"),
          single("更新 u"),
          single("子树更新 s"),
          single("by ann")}));

  StatusBarInfo own_task_only;
  own_task_only.in_progress_count = 1;
  own_task_only.self_has_task = true;
  own_task_only.hidden_count = 4;  // hidden tasks never count
  // A count of 1 that is the cell's own task says nothing about tasks below it, so the group is
  // dropped. One task elsewhere, or a second beside the cell's own, brings it back.
  EXPECT_EQ(status_bar_items(own_task_only),
            std::vector<StatusItem>{single("—", StatusTone::Disabled)});

  StatusBarInfo one_below = own_task_only;
  one_below.self_has_task = false;
  EXPECT_EQ(status_bar_items(one_below),
            (std::vector<StatusItem>{{{{"▶ 1", StatusTone::Warning}}, true}}));

  StatusBarInfo two_with_own = own_task_only;
  two_with_own.delay_count = 1;
  EXPECT_EQ(status_bar_items(two_with_own),
            (std::vector<StatusItem>{
                {{{"▶ 1", StatusTone::Warning}, {"⏸ 1", StatusTone::Modified}}, true}}));

  EXPECT_EQ(status_bar_items(StatusBarInfo{}),
            std::vector<StatusItem>{single("—", StatusTone::Disabled)});
}

TEST(StatusBarInfo, BuiltFromTheStatistics) {
  api::CellStatsResponse stats;
  stats.created_at = Timestamp{100, 0};
  stats.updated_at = Timestamp{100, 0};
  stats.subtree_updated_at = Timestamp{160, 0};
  stats.creator = "bo";
  stats.children_count = 2;
  stats.done_count = 1;
  stats.self_has_task = true;
  auto info = status_bar_info_from(stats, kCell, stamp);
  EXPECT_EQ(info.created_text, "100");
  EXPECT_EQ(info.updated_text, "100");
  // 160 - 100 is exactly 60 s, so the subtree text is left out; one second more, below, fills it.
  EXPECT_EQ(info.subtree_updated_text, std::nullopt);
  EXPECT_EQ(info.creator, "bo");
  EXPECT_EQ(info.children_count, 2u);
  EXPECT_EQ(info.done_count, 1u);
  EXPECT_TRUE(info.self_has_task);
  EXPECT_EQ(info.cell_id, kCell);
  stats.subtree_updated_at = Timestamp{161, 0};
  EXPECT_EQ(status_bar_info_from(stats, kCell, stamp).subtree_updated_text, "161");
}

TEST(StatusBarInfo, FetchFailuresGiveTheEmptyRecord) {
  kit::TestApp app;
  backend::init_global_cell_manager(app.app());
  api::testing::LogCapture capture(api::named_logger("ulvane::ui::focus_window::status_bar"));
  // No API client has been set yet, so this fetch fails before any request.
  EXPECT_EQ(fetch_status_bar_info(kCell, stamp, app.app()), StatusBarInfo{});

  api::testing::StubServer stub{
      [](const api::testing::StubRequest&, api::testing::StubConnection& c) {
        c.respond(500, "boom", "text/plain");
      }};
  backend::global_cell_manager(app.app()).set_api_client(*api::ApiClient::create(stub.url()));
  EXPECT_EQ(fetch_status_bar_info(kCell, stamp, app.app()), StatusBarInfo{});
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "warning Failed to fetch status bar info for cell " + kCell.to_string() +
                          ": API client not available");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // error's own wording stays open.
  EXPECT_EQ(lines[1].rfind(
                "warning Failed to fetch status bar info for cell " + kCell.to_string() + ": ", 0),
            0u);
}

}  // namespace
}  // namespace ulvane::ui::focus_window
