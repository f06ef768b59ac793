/*
 * Drives the task popover through its own methods, without key events or drawing. The popover gets
 * the tasks in tree order, groups them into sections by status and narrows these by the filter
 * text. The sections, read from top to bottom, form the visible list, and the selection is an
 * index into it. Confirming turns that index into a cell id, passes it to the callback and sends a
 * DismissEvent. The tests read the popover's state after each step and count callbacks and
 * dismissals separately.
 */
#include "src/ui/tasks/task_overview.hpp"

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"

namespace ulvane::ui::tasks {
namespace {

// Gives each task a fresh id and no blockers.
TaskItem item(std::string text, TaskStatus status,
              std::optional<TaskPriority> priority = std::nullopt) {
  return TaskItem{std::move(text), {}, Uuid::generate_v4(), priority, status};
}

// The order of the members matters: the popover is created from the items and the application, and
// the subscription needs the popover. They are destroyed in reverse, so both go before the
// application does.
class TaskOverviewTest : public ::testing::Test {
 protected:
  // Tree order: the sections regroup them.
  std::vector<TaskItem> items = {
      item("write report", TaskStatus::Todo),
      item("  draft outline", TaskStatus::Todo, TaskPriority::Low),
      item("Call Bob", TaskStatus::InProgress),
      item("  buy milk", TaskStatus::Todo, TaskPriority::Urgent),
      item("old idea", TaskStatus::Cancelled),
      item("ship v1", TaskStatus::Done),
      item("wait for review", TaskStatus::Delay),
      item("plan trip", TaskStatus::Todo, TaskPriority::Low),
  };

  kit::TestApp app;
  std::vector<Uuid> opened;
  int dismissals = 0;
  kit::Entity<TaskOverviewPopover> popover = TaskOverviewPopover::create(
      items, [this](const Uuid& id, kit::App&) { opened.push_back(id); }, app.app());
  kit::Subscription dismissed = app.app().subscribe<kit::DismissEvent>(
      popover, [this](const kit::DismissEvent&, kit::App&) { ++dismissals; });

  template <typename F>
  void update(F&& fn) {
    app.app().update(
        popover, [&](TaskOverviewPopover& p, kit::Context<TaskOverviewPopover>& cx) { fn(p, cx); });
  }
  // Brings the state out of the read callback so that a check can be written in one expression.
  const TaskOverviewPopover& state() {
    const TaskOverviewPopover* p = nullptr;
    app.app().read(popover, [&](const TaskOverviewPopover& s, kit::App&) { p = &s; });
    return *p;
  }
  // "up" and "down" as their bindings move the selection.
  void keys(std::initializer_list<std::string_view> names) {
    // Every name other than "up" counts as down. All steps run inside one update.
    update([&](TaskOverviewPopover& p, auto& cx) {
      for (auto name : names) p.move_selection(name == "up" ? -1 : +1, cx);
    });
  }
  void filter(const std::string& text) {
    update([&](TaskOverviewPopover& p, auto& cx) { p.on_filter_edited(text, cx); });
  }
  void confirm() {
    update([](TaskOverviewPopover& p, auto& cx) { p.on_confirm_task_selection(cx); });
  }
  // Flattens the sections into one list, each header followed by the texts of its tasks, as they
  // stand from top to bottom.
  std::vector<std::string> layout() {
    std::vector<std::string> out;
    for (const auto& section : state().filtered_sections()) {
      out.push_back(section.header());
      for (const auto* i : section.items) out.push_back(i->text);
    }
    return out;
  }
};

TEST_F(TaskOverviewTest, SectionsByStatusThenPriorityKeepingTreeOrder) {
  EXPECT_EQ(layout(), (std::vector<std::string>{
                          "▶ WIP (1)", "Call Bob", "⏸ DELAY (1)", "wait for review", "○ TODO (4)",
                          "  buy milk", "  draft outline", "plan trip", "write report",
                          "✓ DONE (1)", "ship v1", "✗ CANCELLED (1)", "old idea"}));
  EXPECT_EQ(state().visible_task_ids().front(), items[2].cell_id);
}

TEST_F(TaskOverviewTest, FilterNarrowsSectionsAndResetsTheSelection) {
  struct Case {
    std::string filter;
    std::vector<std::string> layout;
    std::optional<std::size_t> selected;
  };
  // Matching ignores case. The text is not trimmed: two spaces match just the two indented tasks.
  // Every filter that leaves something visible selects the first entry, and so does clearing it;
  // with no match there is no selection.
  std::vector<Case> cases = {
      {"CALL", {"▶ WIP (1)", "Call Bob"}, 0},
      {"  ", {"○ TODO (2)", "  buy milk", "  draft outline"}, 0},
      {"zzz", {}, std::nullopt},
      {"", {}, 0},
  };
  for (const auto& c : cases) {
    filter(c.filter);
    if (!c.filter.empty()) {
      EXPECT_EQ(layout(), c.layout) << c.filter;
    }
    EXPECT_EQ(state().selected(), c.selected) << c.filter;
  }
  // The text blames the filter only while one is set. With the filter cleared there are tasks to
  // show, so the text is empty.
  filter("zzz");
  EXPECT_EQ(state().empty_text(), "No matching tasks");
  filter("");
  EXPECT_EQ(state().empty_text(), "");
}

TEST_F(TaskOverviewTest, ArrowKeysMoveWithinTheVisibleListAndEnterOpens) {
  confirm();  // nothing selected right after opening
  EXPECT_TRUE(opened.empty());
  // From no selection, the first "down" lands on entry 0.
  keys({"down"});
  EXPECT_EQ(state().selected(), 0u);
  // The selection stops at the top instead of wrapping around to the end.
  keys({"up", "up"});
  EXPECT_EQ(state().selected(), 0u);
  // Nine steps from entry 0 would lead to 9, but with eight tasks the selection stops at 7.
  keys({"down", "down", "down", "down", "down", "down", "down", "down", "down"});
  EXPECT_EQ(state().selected(), items.size() - 1);
  keys({"up"});
  confirm();
  // Visible order: WIP, DELAY, TODO x4, DONE, CANCELLED; one up from the last is "ship v1".
  EXPECT_EQ(opened, (std::vector<Uuid>{items[5].cell_id}));
  // Opening a task also closes the popover, once.
  EXPECT_EQ(dismissals, 1);
}

// With nothing visible, moving selects nothing, and confirming neither opens a task nor closes the
// popover.
TEST_F(TaskOverviewTest, EmptyListAndDismissal) {
  filter("zzz");
  keys({"down"});
  EXPECT_FALSE(state().selected());
  confirm();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(dismissals, 0);

  // Closing without a choice sends the event but leaves the callback alone.
  update([](TaskOverviewPopover& p, auto& cx) { p.dismiss(cx); });
  EXPECT_EQ(dismissals, 1);
  EXPECT_TRUE(opened.empty());

  // A blocker line opens the dependency, not the task.
  auto dependency = Uuid::generate_v4();
  // The id belongs to none of the listed tasks, so open_task must pass on what it is given without
  // looking it up.
  update([&](TaskOverviewPopover& p, auto& cx) { p.open_task(dependency, cx); });
  EXPECT_EQ(opened, (std::vector<Uuid>{dependency}));
}

// Without any tasks the text differs from that of a filter with no match. The callback may be null
// here because nothing is opened.
TEST(TaskOverviewEmpty, NoItemsSaysSo) {
  kit::TestApp app;
  auto popover = TaskOverviewPopover::create({}, nullptr, app.app());
  app.app().read(popover, [](const TaskOverviewPopover& p, kit::App&) {
    EXPECT_EQ(p.empty_text(), "No tasks found");
  });
}

}  // namespace
}  // namespace ulvane::ui::tasks
