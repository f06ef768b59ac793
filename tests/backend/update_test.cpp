// Changes of one cell's data through the cell manager, checked on the server.

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/backend/log.hpp"
#include "src/backend/query_content.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/backend/server_fixture.hpp"

namespace ulvane::backend {
namespace {

using api::testing::LogCapture;
using testing::BackendTest;
using ::testing::ElementsAre;

using UpdateTest = BackendTest;

TEST_F(UpdateTest, CycleWalksTheStatusesAndClearingRemovesTheWholeTask) {
  Uuid id = put("task");
  ASSERT_TRUE(manager.get_cell(id));
  std::vector<std::optional<TaskStatus>> seen;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(manager.cycle_task_status(id).ok());
    auto task = server_record(id).properties.task;
    // An absent task is recorded as nullopt, so the fifth entry shows that the task itself is
    // gone, not merely that its status changed.
    seen.push_back(task ? std::optional(task->status) : std::nullopt);
  }
  EXPECT_THAT(seen, ElementsAre(TaskStatus::Todo, TaskStatus::InProgress, TaskStatus::Done,
                                TaskStatus::Cancelled, std::nullopt));
  for (TaskStatus from : {TaskStatus::Delay, TaskStatus::Hidden}) {
    ASSERT_TRUE(manager.set_task_status(id, from).ok());
    ASSERT_TRUE(manager.cycle_task_status(id).ok());
    EXPECT_EQ(server_record(id).properties.task->status, TaskStatus::Todo);
  }

  ASSERT_TRUE(manager.set_task_priority(id, TaskPriority::High).ok());
  ASSERT_TRUE(manager.clear_task_status(id).ok());
  EXPECT_FALSE(server_record(id).properties.task);
  ASSERT_TRUE(manager.set_task_priority(id, TaskPriority::Urgent).ok());
  EXPECT_EQ(server_record(id).properties.task,
            (api::TaskData{TaskStatus::Todo, TaskPriority::Urgent, std::nullopt}));
  ASSERT_TRUE(manager.toggle_mark(id).ok());
  EXPECT_EQ(server_record(id).properties.marked, true);
  // The second toggle stores an explicit false; an absent value would not compare equal to it.
  ASSERT_TRUE(manager.toggle_mark(id).ok());
  EXPECT_EQ(server_record(id).properties.marked, false);
}

// The test edits only by the reference's id and then reads both records: the target's must carry
// the change, and the reference's must stay without a task, so the write is redirected and not
// made twice.
TEST_F(UpdateTest, TaskOfAReferenceLandsOnItsTarget) {
  Uuid target = put("target");
  CellRecord ref;
  ref.id = Uuid::generate_v4();
  ref.type = CellType::ref();
  ref.ref_id = target;
  put_record(ref);
  ASSERT_TRUE(manager.get_cell(ref.id));
  ASSERT_TRUE(manager.set_task_status(ref.id, TaskStatus::Done).ok());
  ASSERT_TRUE(manager.toggle_mark(ref.id).ok());
  EXPECT_EQ(server_record(target).properties.task->status, TaskStatus::Done);
  EXPECT_EQ(server_record(target).properties.marked, true);
  EXPECT_FALSE(server_record(ref.id).properties.task);

  // Its text is the target's, and so is the record that must be saved.
  ASSERT_TRUE(manager.update_cell_content(ref.id, "edited through the reference").ok());
  EXPECT_EQ(server_record(target).content, "edited through the reference");
}

// Edits of cells that are not cached yet reach the server; edits of cells that do not exist
// fail instead of reporting success.
TEST_F(UpdateTest, EditsOfUncachedCellsLoadThemAndMissingCellsFail) {
  // One row per kind of edit: `edit` runs it on a given manager, and `took_effect` judges the
  // record read back from the server. The same row serves for the uncached cell and for the
  // missing one.
  struct Case {
    const char* name;
    std::function<Result<void>(CellManager&, const Uuid&)> edit;
    std::function<bool(const CellRecord&)> took_effect;
  };
  const Case cases[] = {
      {"set_task_status",
       [](CellManager& m, const Uuid& id) { return m.set_task_status(id, TaskStatus::Done); },
       [](const CellRecord& r) {
         // The task is tested before it is read, since a record whose edit was lost has none and
         // dereferencing it would be undefined.
         return r.properties.task && r.properties.task->status == TaskStatus::Done;
       }},
      {"set_task_priority",
       [](CellManager& m, const Uuid& id) { return m.set_task_priority(id, TaskPriority::Low); },
       [](const CellRecord& r) {
         return r.properties.task && r.properties.task->priority == TaskPriority::Low;
       }},
      {"toggle_mark", [](CellManager& m, const Uuid& id) { return m.toggle_mark(id); },
       [](const CellRecord& r) { return r.properties.marked == true; }},
      {"cycle_task_status", [](CellManager& m, const Uuid& id) { return m.cycle_task_status(id); },
       [](const CellRecord& r) {
         return r.properties.task && r.properties.task->status == TaskStatus::Todo;
       }},
      {"update_cell_content",
       [](CellManager& m, const Uuid& id) { return m.update_cell_content(id, "edited"); },
       [](const CellRecord& r) { return r.content == "edited"; }},
      {"update_cell_tags",
       [](CellManager& m, const Uuid& id) { return m.update_cell_tags(id, {"x"}); },
       [](const CellRecord& r) { return r.tags == std::vector<std::string>{"x"}; }},
  };
  for (const auto& c : cases) {
    // A new manager for each case starts with an empty cache, so an earlier case cannot have
    // loaded the cell for this one.
    CellManager fresh;
    fresh.set_api_client(other);
    Uuid id = put("uncached");
    auto done = c.edit(fresh, id);
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    EXPECT_TRUE(c.took_effect(server_record(id))) << c.name;

    // No record has this id, so the load inside the edit finds nothing, and each kind of edit must
    // give the same message.
    Uuid missing = Uuid::generate_v4();
    auto failed = c.edit(fresh, missing);
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error(), "Cell " + missing.to_string() + " not found") << c.name;
  }
}

TEST_F(UpdateTest, ContentAndTagSavesAndQueryReruns) {
  Uuid id = put("same");
  std::string marker = "marker-" + Uuid::generate_v4().to_string();
  // The query's own content holds the marker inside its SQL text, so LIKE would match the query
  // itself; the id condition keeps it out. A fresh UUID in the marker keeps other cells in the
  // store from matching.
  CellRecord query;
  query.id = Uuid::generate_v4();
  query.type = CellType::query();
  query.content = *QueryCellContent{"Q",
                                    "SELECT id FROM cells WHERE content LIKE '%" + marker +
                                        "%' AND id != '" + query.id.to_string() + "'",
                                    std::nullopt}
                       .to_json_string();
  put_record(query);
  auto query_node = manager.get_cell(query.id);
  // Both cells are cached before the edits, so the query has a node whose children can be checked
  // after each one.
  ASSERT_TRUE(query_node && manager.get_cell(id));
  EXPECT_TRUE((*query_node)->lock()->get_children().empty());
  {
    // Saving the text the cell already has is reported as unchanged, exactly once. The block ends
    // this capture before another is opened on the same log further down.
    LogCapture log(manager_log());
    ASSERT_TRUE(manager.update_cell_content(id, "same").ok());
    EXPECT_EQ(
        log.lines_starting("info ⏭️  Cell " + id.to_string() + " content unchanged").size(),
        1u);
  }
  ASSERT_TRUE(manager.update_cell_content(id, "now with " + marker).ok());
  EXPECT_EQ(server_record(id).content, "now with " + marker);
  // Nothing here asks the query to run again: the content edit alone put the cell into the
  // children of the node fetched earlier.
  EXPECT_THAT((*query_node)->lock()->get_children(), ElementsAre(id));

  ASSERT_TRUE(manager.update_cell_tags(id, {"a", "b"}).ok());
  EXPECT_THAT(server_record(id).tags, ElementsAre("a", "b"));
  // An embed has no tags of its own: they are its target's, and so is the record saved.
  auto embed = manager.create_embed_cell(id, std::nullopt, std::nullopt);
  ASSERT_TRUE(embed.ok());
  // The id is copied out in one statement, so the lock on the node is gone before the manager is
  // called with it.
  const Uuid embed_id = (*embed)->lock()->id;
  ASSERT_TRUE(manager.update_cell_tags(embed_id, {"through the embed"}).ok());
  EXPECT_THAT(server_record(id).tags, ElementsAre("through the embed"));

  LogCapture log(manager_log());
  ASSERT_TRUE(manager.set_dependencies(id, {}).ok());
  // An empty list is stored as no depends_on at all, although the log line prints it as [].
  EXPECT_FALSE(server_record(id).properties.depends_on);
  EXPECT_EQ(log.lines_starting("info set_dependencies: persisting cell " + id.to_string() +
                               " with depends_on=[]")
                .size(),
            1u);
}

TEST_F(UpdateTest, BlockedByCountOverDependenciesAndSubtasks) {
  Uuid todo = put("todo"), done = put("done");
  Uuid cell = put("cell");
  Uuid plain = put("plain child", cell);
  Uuid delayed = put("delay", plain);
  Uuid finished = put("done child", plain, delayed);
  Uuid under_done = put("in progress under done", finished);
  for (const Uuid& id : {todo, done, cell, plain, delayed, finished, under_done}) {
    ASSERT_TRUE(manager.get_cell(id));
  }
  ASSERT_TRUE(manager.set_task_status(todo, TaskStatus::Todo).ok());
  ASSERT_TRUE(manager.set_task_status(done, TaskStatus::Done).ok());
  ASSERT_TRUE(manager.set_task_status(delayed, TaskStatus::Delay).ok());
  ASSERT_TRUE(manager.set_task_status(finished, TaskStatus::Done).ok());
  ASSERT_TRUE(manager.set_task_status(under_done, TaskStatus::InProgress).ok());
  ASSERT_TRUE(manager.set_dependencies(cell, {todo, done}).ok());
  // The open dependency gives one and the finished one none, which leaves one for the whole
  // subtree below cell.
  EXPECT_EQ(manager.blocked_by_count(cell), 2u);
  // An unknown id counts as zero instead of failing.
  EXPECT_EQ(manager.blocked_by_count(Uuid::generate_v4()), 0u);

  // A chain of dependencies: only the direct ones count.
  Uuid a = put("a"), b = put("b"), c = put("c");
  for (const Uuid& id : {a, b, c}) ASSERT_TRUE(manager.set_task_status(id, TaskStatus::Todo).ok());
  ASSERT_TRUE(manager.set_dependencies(a, {b}).ok());
  ASSERT_TRUE(manager.set_dependencies(b, {c}).ok());
  EXPECT_EQ(manager.blocked_by_count(a), 1u);
  ASSERT_TRUE(manager.set_task_status(b, TaskStatus::Done).ok());
  // Once b is Done it no longer blocks a, even though b itself still waits for c and keeps its own
  // count of 1.
  EXPECT_EQ(manager.blocked_by_count(a), 0u);
  EXPECT_EQ(manager.blocked_by_count(b), 1u);
}

}  // namespace
}  // namespace ulvane::backend
