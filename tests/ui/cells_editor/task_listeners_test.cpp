// Task and mark commands of the cells editor against the real server: "m", "cmd-enter", the
// task menus' actions and the scope of the task overview.

#include <gtest/gtest.h>

#include "src/app/actions/actions.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/task_actions.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

using api::TaskPriority;
using api::TaskStatus;

// The program's whole key map: the task overview's own keys close it.
class TaskListenersTest : public EditorTest {
 protected:
  TaskListenersTest() : EditorTest(KeyMap::Program) {}

  // Reads the cell through `other`, not through the editor's own state, so an expectation on it
  // covers what was really saved. A failed read or a missing cell fails the test but still returns
  // empty properties, which keeps the callers from dereferencing nothing.
  api::Properties stored(const Uuid& id) {
    auto record = other.get_cell(id);
    EXPECT_TRUE(record && *record);
    return record && *record ? (*record)->properties : api::Properties{};
  }
  std::optional<TaskStatus> status(const Uuid& id) {
    auto p = stored(id);
    return p.task ? std::optional(p.task->status) : std::nullopt;
  }
  // `put` makes a cell without a task, so the record is read back, given one and saved whole,
  // which keeps its other fields as they were stored.
  Uuid put_task(const std::string& name, TaskStatus s) {
    Uuid id = put(name);
    api::CellRecord record = *other.get_cell(id).value();
    record.properties.task = api::TaskData{s, std::nullopt, std::nullopt};
    save(record);
    return id;
  }
  // Sends the action straight to the window, with no key or menu involved. Running until parked
  // lets the work it started finish before the test reads the result.
  template <typename A>
  void dispatch(A action) {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App&) { w.dispatch_action(action); });
    t.run_until_parked();
  }
  void select(std::optional<PathIdentifier> path) {
    update([&](CellsEditor& e, auto&) { e.selection().select(std::move(path)); });
  }
};

TEST_F(TaskListenersTest, MarkTogglesTheSelectedCellAndNeedsASelection) {
  Uuid a = put("a");
  open({a});
  keys("m");
  EXPECT_EQ(stored(a).marked, std::optional(true));
  keys("m");
  // Compared against true because an unmarked cell may be stored as false or with no value; either
  // passes.
  EXPECT_NE(stored(a).marked, std::optional(true));

  // Without a selection each command must log one error and leave the cell alone. The capture
  // starts here, so the counts cover only the two presses below.
  select(std::nullopt);
  api::testing::LogCapture log(editor_log());
  keys("m");
  keys("cmd-enter");
  EXPECT_EQ(log.lines_starting("error ❌ Failed to toggle mark: no cell selected").size(), 1u);
  EXPECT_EQ(log.lines_starting("error ❌ Failed to cycle task status: no cell selected").size(), 1u);
  EXPECT_NE(stored(a).marked, std::optional(true));
  EXPECT_EQ(status(a), std::nullopt);
}

TEST_F(TaskListenersTest, CycleGoesRoundTheStatusesAndDelayOrHiddenGoToTodo) {
  Uuid plain = put("plain");
  Uuid delayed = put_task("delayed", TaskStatus::Delay);
  Uuid hidden = put_task("hidden", TaskStatus::Hidden);
  open({plain, delayed, hidden});
  // One entry per press. The cell starts without a task, so the fifth press, from Cancelled, has
  // to remove the task again and close the circle.
  const std::vector<std::optional<TaskStatus>> expected{TaskStatus::Todo, TaskStatus::InProgress,
                                                        TaskStatus::Done, TaskStatus::Cancelled,
                                                        std::nullopt};
  for (const auto& next : expected) {
    keys("cmd-enter");
    EXPECT_EQ(status(plain), next);
  }
  for (Uuid id : {delayed, hidden}) {
    select(PathIdentifier::root(id));
    keys("cmd-enter");
    EXPECT_EQ(status(id), TaskStatus::Todo);
  }
}

TEST_F(TaskListenersTest, TaskMenuActionsChangeTheCellTheyCarry) {
  Uuid a = put("a");
  Uuid b = put("b");
  open({a, b});  // "a" is selected; the actions name "b"
  dispatch(SetTaskStatus(b, TaskStatus::InProgress));
  EXPECT_EQ(status(b), TaskStatus::InProgress);
  dispatch(SetTaskPriority(b, TaskPriority::High));
  ASSERT_TRUE(stored(b).task);
  EXPECT_EQ(stored(b).task->priority, TaskPriority::High);
  // Clearing the priority leaves the task in place, while clearing the status below removes the
  // whole task.
  dispatch(ClearTaskPriority(b));
  EXPECT_EQ(stored(b).task->priority, std::nullopt);
  dispatch(ClearTaskStatus(b));
  EXPECT_EQ(stored(b).task, std::nullopt);
  EXPECT_EQ(status(a), std::nullopt);

  // A failed change is reported, not passed over as saved.
  api::testing::LogCapture log(editor_log());
  // From here on the manager talks to a local port where no server is expected, so the change
  // fails. This has to stay the last step, since later saves would fail too.
  manager().set_api_client(*api::ApiClient::create("http://127.0.0.1:1"));
  dispatch(SetTaskStatus(Uuid::generate_v4(), TaskStatus::Done));
  EXPECT_EQ(log.lines_starting("error ❌ Failed to apply SetTaskStatus to ").size(), 1u);
}

TEST_F(TaskListenersTest, OverviewScopeFollowsTheLastCommand) {
  Uuid root = put("root");
  Uuid task = put("task", root);
  {
    // The task is a child cell, which `put_task` cannot make, so its status is set by hand. It is
    // saved before the editor opens.
    api::CellRecord record = *other.get_cell(task).value();
    record.properties.task = api::TaskData{TaskStatus::Todo, std::nullopt, std::nullopt};
    save(record);
  }
  open({root});
  keys("t r t");
  EXPECT_EQ(state().task_commands().task_overview_scope(), 1);
  ASSERT_TRUE(state().task_commands().task_overview().has_value());
  EXPECT_EQ(state().key_context(t.window(win)), kSearchFocusedContext);
  // "j" does not move the selection while the overview is open.
  keys("j");
  EXPECT_EQ(selected(), "root");
  keys("escape");
  EXPECT_FALSE(state().task_commands().task_overview().has_value());
  EXPECT_EQ(state().key_context(t.window(win)), kVisualContext);

  // The scope must drop from 1 to 0, so a value left over from the first opening would show. The
  // root has no task and must not be listed.
  keys("t t");
  EXPECT_EQ(state().task_commands().task_overview_scope(), 0);
  ASSERT_TRUE(state().task_commands().task_overview().has_value());
  EXPECT_EQ(t.app().read(*state().task_commands().task_overview()).visible_task_ids(),
            std::vector<Uuid>{task});
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
