// The editor keeps its rows from frame to frame and rebuilds them only when the cells' shape,
// the roots or the collapsed paths changed; whatever changed them, and whoever did, the next
// frame shows it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kit/theme.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor {
namespace {

using testing::EditorTest;
using Lines = std::vector<std::string>;

// a
//   b
//     c
//   d
struct RowRebuild : EditorTest {
  Uuid a = put("a"), b = put("b", a), c = put("c", b), d = put("d", a);
  void SetUp() override { open({a}); }

  std::uint64_t builds() { return t.app().read(editor).rows().row_builds(); }
  // A frame that renders every view again, as the shell's handler of server events asks for
  // after it brought the cache in step: the editor itself is not told what changed.
  void frame() {
    t.window(win).refresh();
    t.draw(win);
  }
  void refetch(const std::vector<Uuid>& ids) {
    for (const auto& id : ids) (void)manager().refetch_cell(id);
  }
};

TEST_F(RowRebuild, OnlyAChangeOfWhatRowsAreBuiltFromRebuildsThem) {
  struct Step {
    const char* what;
    std::function<void()> act;
    bool rebuilds;
    Lines rows;
  };
  auto set_collapsed = [&](PathIdentifier path, bool collapsed) {
    update([&](CellsEditor& self, kit::Context<CellsEditor>&) {
      if (collapsed)
        self.selection().collapse(path);
      else
        self.selection().expand(path);
    });
  };
  auto shared_model_roots = [&](std::vector<Uuid> roots) {
    // Another editor over the same model changes it; this one is not told.
    t.app().update(state().model(), [&](CellsEditorModel& model, kit::Context<CellsEditorModel>&) {
      model.roots = roots;
    });
  };
  const Lines all{"a", "a/b", "a/b/c", "a/d"};
  Step steps[] = {
      {"a frame with nothing new", [] {}, false, all},
      {"j", [&] { keys("j j"); }, false, all},
      {"k", [&] { keys("k"); }, false, all},
      {"collapse", [&] { keys("space"); }, true, {"a", "a/b", "a/d"}},
      {"expand", [&] { keys("z a"); }, true, all},
      {"collapsed set written directly", [&] { set_collapsed(PathIdentifier{{a}}, true); }, true,
       {"a"}},
      {"expand it again", [&] { set_collapsed(PathIdentifier{{a}}, false); }, true, all},
      {"collapsing a childless row", [&] { set_collapsed({{a, d}}, true); }, true, all},
      {"the same again", [&] { set_collapsed({{a, d}}, true); }, false, all},
      {"root added",
       [&] {
         update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
           ASSERT_TRUE(self.structure().add_root(self, c, std::nullopt, nullptr, cx));
         });
       },
       true,
       {"c", "---", "a", "a/b", "a/b/c", "a/d"}},
      {"roots changed through the shared model", [&] { shared_model_roots({a}); }, true, all},
      // Text is not what rows are built from, and the edited row's mark moves without a walk.
      {"a cell's content saved in place",
       [&] {
         ASSERT_TRUE(manager().update_cell_content(d, "d"));
       },
       false, all},
      {"edit mode", [&] { keys("g g j i"); }, false, all},
      {"edit mode left", [&] { keys("escape"); }, false, all},
      {"a child added in place",
       [&] {
         auto node = manager().cached(c);
         ASSERT_TRUE(node);
         ASSERT_TRUE((*node)->lock_mut()->add_child(d));
       },
       true, {"a", "a/b", "a/b/c", "a/b/c/d", "a/d"}},
  };
  frame();
  for (const auto& step : steps) {
    auto before = builds();
    step.act();
    frame();
    EXPECT_EQ(builds() - before, step.rebuilds ? 1u : 0u) << step.what;
    EXPECT_EQ(rows(), step.rows) << step.what;
  }
  // The edited row is marked while editing, and only then.
  auto marked = [&] {
    std::vector<bool> out;
    for (const auto& row : state().rows().visible_rows()) out.push_back(row.is_editing);
    return out;
  };
  keys("g g j i");
  frame();
  EXPECT_EQ(marked(), (std::vector<bool>{false, true, false, false, false}));
  keys("escape");
  frame();
  EXPECT_EQ(marked(), std::vector<bool>(5, false));
}

TEST_F(RowRebuild, ChangesOfASecondClientShowInTheNextFrame) {
  struct Step {
    const char* what;
    std::function<void()> change;
    Lines rows;
  };
  Uuid e;
  Step steps[] = {
      {"a new child of a shown cell",
       [&] {
         e = put("e", d);
         refetch({e, d});
       },
       {"a", "a/b", "a/b/c", "a/d", "a/d/e"}},
      {"a cell moved under another parent",
       [&] {
         auto moved = other.move_cell(c, d, e);
         ASSERT_TRUE(moved) << moved.error();
         refetch(*moved);
         refetch({c, b, d});
       },
       {"a", "a/b", "a/d", "a/d/e", "a/d/c"}},
      {"a subtree deleted",
       [&] {
         auto deleted = other.delete_cell_recursive(b);
         ASSERT_TRUE(deleted) << deleted.error();
         refetch(*deleted);
         refetch({b, a});
       },
       {"a", "a/d", "a/d/e", "a/d/c"}},
      {"an embed of an ancestor closes a cycle",
       [&] {
         put("loop", e, api::CellType::embed(), a);
         refetch({e});
       },
       {"a", "a/d", "a/d/e", "a/d/e/loop", "a/d/e/loop/d", "a/d/c"}},
  };
  for (const auto& step : steps) {
    step.change();
    frame();
    EXPECT_EQ(rows(), step.rows) << step.what;
  }
  // The repeated cell shows no children, and the cursor walks through the cycle's rows.
  keys("shift-g k k");
  EXPECT_EQ(selected(), "a/d/e/loop");
}

TEST_F(RowRebuild, RowsKeptBetweenFramesShowEveryChangeOfTheirCells) {
  put("shown twice", c, api::CellType::embed(), d);
  refetch({c});
  frame();
  ASSERT_EQ(rows(), (Lines{"a", "a/b", "a/b/c", "a/b/c/shown twice", "a/d"}));
  auto shown = [&](std::string_view text) {
    auto texts = t.query(win).texts();
    return std::count(texts.begin(), texts.end(), text);
  };
  ASSERT_EQ(shown("d"), 2);
  // Saved on leaving edit mode: the edited row and the embed showing the same cell.
  keys("shift-g i");
  t.simulate_text(win, " saved");
  keys("escape");
  t.draw_if_dirty(win);  // the frame after escape keeps the rows of other cells
  EXPECT_EQ(shown("d saved"), 2);
  EXPECT_EQ(shown("b"), 1);
  // Changed in the cache with no word to the editor, and from the other client.
  ASSERT_TRUE(manager().update_cell_content(b, "b changed"));
  frame();
  EXPECT_EQ(shown("b changed"), 1);
  ASSERT_TRUE(other.save_cell_records({[&] {
    auto record = *other.get_cell(c);
    record->content = "c changed";
    return *record;
  }()}));
  refetch({c});
  frame();
  EXPECT_EQ(shown("c changed"), 1);
  EXPECT_EQ(shown("d saved"), 2);
}

TEST_F(RowRebuild, MovingTheSelectionDrawsOnlyTheRowsItLeavesAndReachesAnew) {
  // The row elements the list holds after the last frame, held so that none is freed.
  auto row_nodes = [&] {
    std::vector<std::shared_ptr<kit::Node>> out;
    for (const kit::Node* n : t.query(win).all())
      if (n->kind == kit::Node::Kind::List) out = n->children;
    return out;
  };
  auto highlighted = [&] {
    const kit::Hsla selection =
        kit::theme(t.app()).colors.link_frame.with_alpha(48.0f / 255.0f);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < state().rows().visible_rows().size(); ++i)
      if (const kit::Node* column = t.query(win).by_id(row_element("row-content-", i));
          column && column->style.background == selection)
        out.push_back(i);
    return out;
  };
  keys("g g");
  t.draw_if_dirty(win);
  ASSERT_EQ(highlighted(), std::vector<std::size_t>{0});
  struct Step {
    const char* keys;
    std::size_t selected;
  };
  for (const Step& step : {Step{"j", 1}, Step{"j", 2}, Step{"k", 1}, Step{"j", 2}, Step{"j", 3}}) {
    auto before = row_nodes();
    ASSERT_EQ(before.size(), 4u);
    const std::size_t left = highlighted().at(0);
    keys(step.keys);
    t.draw_if_dirty(win);
    EXPECT_EQ(highlighted(), std::vector<std::size_t>{step.selected}) << step.keys;
    auto after = row_nodes();
    ASSERT_EQ(after.size(), 4u);
    for (std::size_t i = 0; i < after.size(); ++i)
      EXPECT_EQ(after[i] == before[i], i != left && i != step.selected)
          << step.keys << ": row " << i;
  }
  // Something else told to the editor before the key: every row is drawn anew with it.
  auto before = row_nodes();
  update([](CellsEditor&, kit::Context<CellsEditor>& cx) { cx.notify(); });
  keys("k");
  t.draw_if_dirty(win);
  EXPECT_EQ(highlighted(), std::vector<std::size_t>{2});
  auto after = row_nodes();
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[i]) << "row " << i;
}

TEST_F(RowRebuild, ACellBeingWrittenDuringAFrameIsShownWholeOnceTheWriteEnds) {
  auto node = manager().cached(b);
  ASSERT_TRUE(node);
  {
    auto writing = (*node)->lock_mut();
    frame();
    EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/b/c", "a/d"})) << "the rows as they were";
    // Rows built now meet b while it is written, and show it childless.
    t.app().update(editor, [&](CellsEditor& self, kit::Context<CellsEditor>&) {
      self.selection().collapse(PathIdentifier{{a, d}});
    });
    frame();
    EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/d"}));
  }
  frame();
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/b/c", "a/d"}));
}

TEST(CollapsedPaths, TheStampMovesExactlyWhenTheSetChanges) {
  const PathIdentifier x{{Uuid::generate_v4()}}, y{{Uuid::generate_v4()}};
  CollapsedPaths set;
  EXPECT_EQ(set.stamp(), 0u);
  struct Op {
    const char* what;
    std::function<void()> run;
    bool changes;
  } ops[] = {
      {"insert", [&] { set.insert(x); }, true},
      {"insert again", [&] { set.insert(x); }, false},
      {"erase of a missing path", [&] { set.erase(y); }, false},
      {"erase", [&] { set.erase(x); }, true},
      {"clear of an empty set", [&] { set.clear(); }, false},
      {"edit", [&] { set.edit().insert(y); }, true},
      {"clear", [&] { set.clear(); }, true},
  };
  for (const auto& op : ops) {
    auto before = set.stamp();
    op.run();
    EXPECT_EQ(set.stamp() != before, op.changes) << op.what;
  }
  // A copy keeps its stamp with its paths; a second set with other paths never has it.
  set.insert(x);
  CollapsedPaths copy = set, other;
  other.insert(y);
  EXPECT_EQ(copy.stamp(), set.stamp());
  EXPECT_NE(other.stamp(), set.stamp());
  set.erase(x);
  set = copy;
  EXPECT_EQ(set.stamp(), copy.stamp());
  EXPECT_EQ(set.count(x), 1u);
}

TEST(RowIndexNear, FindsTheSameRowAsAFullScanFromAnyStart) {
  auto root = Uuid::generate_v4(), first = Uuid::generate_v4(), second = Uuid::generate_v4();
  std::vector<VisibleRow> rows{
      {VisibleRow::Kind::Cell, {{root}}, root, 0, false},
      {VisibleRow::Kind::Cell, {{root, first}}, first, 1, false},
      {VisibleRow::Kind::Cell, {{root, first, second}}, second, 2, false},
      VisibleRow::separator(),
      {VisibleRow::Kind::Cell, {{second}}, second, 0, false},
  };
  std::vector<PathIdentifier> paths{{{root}}, {{root, first}}, {{root, first, second}},
                                    {{second}}, {{first}}, {}};
  for (const auto& path : paths) {
    for (std::size_t near = 0; near < rows.size() + 2; ++near)
      EXPECT_EQ(row_index_of_path_near(rows, path, near), row_index_of_path(rows, path))
          << path.to_debug_string() << " from " << near;
  }
  EXPECT_EQ(row_index_of_path_near({}, paths[0], 3), std::nullopt);
}

}  // namespace
}  // namespace ulvane::ui::cells_editor
