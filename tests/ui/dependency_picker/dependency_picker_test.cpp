// The dependency picker: which tasks it offers and in what order, its keys and filter, saving
// every change at once (and undoing a tick the store refused), and "t d" in a cells editor.

#include <gtest/gtest.h>

#include <set>

#include "kit/headless/test_app.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/dependency_picker/dependency_picker.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::dependency_picker {
namespace {

// Tests the dependency picker at three levels. The plain functions that order siblings and choose
// candidates run on records built in memory by task. PickerTest opens a picker in its own window
// with a save callback that records the accepted sets, or refuses them while fail is set.
// PickerInEditorTest opens it from a cells editor and reads the saved dependencies back from the
// store. Ticking a row saves the complete set at once, so the tests check the result after a
// single key press, and a dependency the picker does not list has to survive the save.
api::CellRecord task(std::string content, std::optional<api::TaskStatus> status,
                     std::optional<Uuid> parent = std::nullopt,
                     std::optional<Uuid> previous = std::nullopt) {
  api::CellRecord r;
  r.id = Uuid::generate_v4();
  r.type = api::CellType::markdown();
  r.content = std::move(content);
  r.parent_id = parent;
  r.previous_sibling_id = previous;
  // Without a status the cell has no task data and counts as plain text, not as a task.
  if (status) r.properties.task = api::TaskData{*status, std::nullopt, std::nullopt};
  return r;
}

TEST(SiblingChain, FollowsPreviousLinksThenAppendsTheRest) {
  auto a = task("a", std::nullopt), b = task("b", std::nullopt, {}, a.id),
       c = task("c", std::nullopt, {}, b.id),
       stray = task("stray", std::nullopt, {}, Uuid::generate_v4());
  std::unordered_map<Uuid, api::CellRecord> records{
      {a.id, a}, {b.id, b}, {c.id, c}, {stray.id, stray}};
  // The head is the first id without a predecessor in the set: the stray one, whose chain
  // ends at once; the rest follow in input order.
  EXPECT_EQ(order_by_sibling_chain(records, {c.id, stray.id, a.id, b.id}),
            (std::vector<Uuid>{stray.id, c.id, a.id, b.id}));
  // The input order is reversed here, yet a has no predecessor and so becomes the head; b and c
  // follow through their previous links.
  EXPECT_EQ(order_by_sibling_chain(records, {c.id, b.id, a.id}),
            (std::vector<Uuid>{a.id, b.id, c.id}));
  // A cycle: every id has a predecessor, so the chain starts at the first id.
  auto x = task("x", std::nullopt), y = task("y", std::nullopt, {}, x.id);
  // y needs x's id first, so the cycle is closed afterwards. The walk has to stop when it comes
  // back to its first id, so that no id appears twice.
  x.previous_sibling_id = y.id;
  EXPECT_EQ(order_by_sibling_chain({{x.id, x}, {y.id, y}}, {y.id, x.id}),
            (std::vector<Uuid>{y.id, x.id}));
}

TEST(Candidates, OpenTasksInTreeOrderWithoutTheTargetAndItsDependents) {
  using S = api::TaskStatus;
  auto root = task("Plan\n", std::nullopt);
  // The label is the first line that is not blank, with its indent kept: "  first line".
  auto first = task("\n  \n  first line\nsecond", S::Todo, root.id);
  auto nested = task("nested", S::InProgress, first.id);
  auto target = task("target", S::Todo, root.id, first.id);
  auto below_target = task("below target", S::Todo, target.id);
  auto done = task("done", S::Done, root.id, target.id);
  // Done tasks are left out unless they are already dependencies. This one is passed as such in
  // the last argument, so it keeps its row.
  auto done_dep = task("done but listed", S::Done, root.id, done.id);
  auto cancelled = task("cancelled", S::Cancelled, root.id, done_dep.id);
  auto hidden = task("hidden", S::Hidden, root.id, cancelled.id);
  auto blank = task(" \n\t", S::Delay, root.id, hidden.id);
  auto waits = task("waits for target", S::Todo, root.id, blank.id);
  waits.properties.depends_on = std::vector<Uuid>{target.id};
  // It waits for the target through waits. Picking it would close the circle target, waits_more,
  // waits, target, so indirect dependents are left out too.
  auto waits_more = task("waits for that", S::Todo, root.id, waits.id);
  waits_more.properties.depends_on = std::vector<Uuid>{waits.id};
  // waits_more stands before waits, so indirect dependents must be found whatever the input order.
  auto candidates = dependency_candidates({waits_more, root, first, nested, target, below_target,
                                           done, done_dep, cancelled, hidden, blank, waits},
                                          target.id, {done_dep.id});
  std::vector<std::string> rows;
  for (const auto& c : candidates) rows.push_back(std::string(c.depth, '>') + c.label);
  // The plan cell is no task and adds no depth, so its child starts at 0, and nested, below a
  // listed task, gets 1.
  EXPECT_EQ(rows,
            (std::vector<std::string>{"  first line", ">nested", "done but listed", "(empty)"}));
  EXPECT_EQ(candidates[1].status, S::InProgress);
  EXPECT_EQ(candidates[3].status, S::Delay);
}

// A picker in its own window, saving into a list it can make fail.
class PickerTest : public ::testing::Test {
 protected:
  PickerTest() {
    t.app().keymap().add_bindings(kit::editor::editor_key_bindings());
    init_dependency_picker_key_bindings(t.app());
    target = Uuid::generate_v4();
    // size() is read before the insertion, so it is 1 just for beta, which gets depth 1. alpha and
    // alphabet stay at 0 and share the prefix that the filter test types.
    for (auto name : {"alpha", "beta", "alphabet"})
      candidates.push_back({name, Uuid::generate_v4(), candidates.size() == 1 ? 1u : 0u,
                            api::TaskStatus::Todo});
    outside = Uuid::generate_v4();
  }
  void open(std::vector<DependencyCandidate> list, std::vector<Uuid> preselected) {
    win = t.open_window<DependencyPicker>([&](kit::Window&, kit::App& app) {
      return app.new_entity<DependencyPicker>([&](kit::Context<DependencyPicker>& cx) {
        // The save callback runs on later key presses, when the arguments of open are gone, so it
        // captures this alone.
        return DependencyPicker::create(
            target, list, preselected,
            [this](const Uuid&, std::vector<Uuid> ids, kit::App&) -> base::Result<void> {
              if (fail) return base::fail("store refused");
              // A set, because the tests compare which ids were saved and not their order. A
              // refused save returns before this line and leaves no entry.
              saves.push_back(std::set<Uuid>(ids.begin(), ids.end()));
              return {};
            },
            cx);
      });
    });
    picker = *win.root(t.app());
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      w.focus(app.read(picker).focus_handle(app));
    });
    dismissals = 0;
    sub = t.app().subscribe<kit::DismissEvent>(
        picker, [this](const kit::DismissEvent&, kit::App&) { ++dismissals; });
    t.draw(win);
  }
  const DependencyPicker& state() {
    t.draw_if_dirty(win);
    return t.app().read(picker);
  }
  void keys(std::string_view k) {
    t.simulate_keystrokes(win, k);
    t.draw_if_dirty(win);
  }

  // Declared first and so destroyed last: the handles and the subscription below go before the app
  // they belong to.
  kit::TestApp t;
  kit::WindowHandle<DependencyPicker> win;
  kit::Entity<DependencyPicker> picker;
  kit::Subscription sub;
  Uuid target, outside;
  std::vector<DependencyCandidate> candidates;
  std::vector<std::set<Uuid>> saves;
  bool fail = false;
  int dismissals = 0;
};

TEST_F(PickerTest, KeysMoveTheHighlightAndSpaceSavesTheWholeSet) {
  open(candidates, {outside});
  EXPECT_EQ(state().highlighted(), 0u);
  keys("up");
  EXPECT_EQ(state().highlighted(), 0u);
  // Three presses on three rows: the highlight stops at index 2 and does not wrap around, just as
  // up stays at 0.
  keys("down down down");
  EXPECT_EQ(state().highlighted(), 2u);
  keys("space");
  // The set holds the id that is not listed, too.
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves.back(), (std::set<Uuid>{outside, candidates[2].id}));
  EXPECT_TRUE(t.query(win).has_text("2 个依赖"));
  // The filter takes no space; it narrows the rows and flattens them.
  EXPECT_EQ(t.app().read(state().filter_editor()).editor().text(), "");
  t.simulate_text(win, "alp");
  // These are indexes into the candidate list, so alphabet is 2 although it is now the second row.
  EXPECT_EQ(state().visible_rows(), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(state().highlighted(), 0u);
  t.simulate_text(win, "zz");
  EXPECT_TRUE(state().visible_rows().empty());
  EXPECT_EQ(state().highlighted(), std::nullopt);
  EXPECT_TRUE(t.query(win).has_text("无匹配任务"));
  // With no row highlighted, space has nothing to tick and must not save.
  keys("space");
  EXPECT_EQ(saves.size(), 1u);
  keys("enter");
  EXPECT_EQ(dismissals, 1);
}

TEST_F(PickerTest, ARefusedSaveUndoesTheTickAndSaysSo) {
  open(candidates, {candidates[0].id});
  fail = true;
  keys("space");  // unticking the first row fails
  // The untick was refused, so the row is ticked again and the selection matches what is stored.
  EXPECT_EQ(state().selected(), (std::unordered_set<Uuid>{candidates[0].id}));
  ASSERT_TRUE(state().error().has_value());
  EXPECT_NE(state().error()->find("store refused"), std::string::npos);
  fail = false;
  keys("space");
  EXPECT_TRUE(state().selected().empty());
  EXPECT_EQ(saves.back(), std::set<Uuid>{});  // the last dependency gone: an empty list
  EXPECT_FALSE(state().error().has_value());
}

TEST_F(PickerTest, NothingToPickShowsTheEmptyText) {
  open({}, {outside});
  EXPECT_EQ(state().highlighted(), std::nullopt);
  EXPECT_TRUE(t.query(win).has_text("没有可选的任务"));
  // The count covers the dependency that is not listed, so it reads 1 beside an empty list.
  EXPECT_TRUE(t.query(win).has_text("1 个依赖"));
  keys("escape");
  EXPECT_EQ(dismissals, 1);
}

// Driven through the program's whole key map: the picker's keys are bound beside the editor's.
class PickerInEditorTest : public cells_editor::testing::EditorTest {
 protected:
  PickerInEditorTest() : EditorTest(cells_editor::testing::KeyMap::Program) {}
};

TEST_F(PickerInEditorTest, TdOpensThePickerForATaskAndTicksAreStored) {
  Uuid root = put("root");
  Uuid blocker = put("other task", root);
  Uuid target = put("target task", root);
  // The picker deals in tasks, so both cells get a status before the editor opens.
  for (const Uuid& id : {blocker, target}) {
    auto record = other.get_cell(id);
    ASSERT_TRUE(record && *record);
    (*record)->properties.task = api::TaskData{api::TaskStatus::Todo, std::nullopt, std::nullopt};
    save(**record);
  }
  open({root});
  update([&](cells_editor::CellsEditor& e, kit::Context<cells_editor::CellsEditor>&) {
    e.selection().select(cells_editor::PathIdentifier{{root, target}});
  });
  keys("t d");
  auto picker = t.app().update(editor, [](cells_editor::CellsEditor& e, auto&) {
    return e.overlays().dependency_picker();
  });
  ASSERT_TRUE(picker.has_value());
  t.draw_if_dirty(win);
  EXPECT_TRUE(t.query(win).has_text("other task"));
  // Letters go to the filter, not to the editor's commands beneath.
  keys("o t h");
  // The letters are sent as key strokes and not as text, because t also starts the editor's own "t
  // d" command. The unchanged selection checked below guards against the editor reacting to them.
  t.draw_if_dirty(win);
  EXPECT_EQ(t.app().read(t.app().read(*picker).filter_editor()).editor().text(), "oth");
  EXPECT_EQ(state().selection().selected(), (cells_editor::PathIdentifier{{root, target}}));
  // The target is never offered for itself and the root is no task, so the highlighted row is the
  // blocker.
  keys("space");
  auto stored = other.get_cell(target);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->properties.depends_on, std::vector<Uuid>{blocker});
  keys("escape");
  EXPECT_FALSE(t.app().update(editor, [](cells_editor::CellsEditor& e, auto&) {
    return e.overlays().dependency_picker().has_value();
  }));
}

}  // namespace
}  // namespace ulvane::ui::dependency_picker
