/*
 * Drives the cells editor with key presses, clicks and direct updates, then compares the
 * selection, the shown rows and the roots with expected text. Each test first puts cells on the
 * server and then opens the chosen roots, so the editor loads a finished tree; a child added later
 * needs its parent refetched before it shows. A row is written as the cell contents from its root
 * down, joined by slashes, with "---" between two roots. Steps within a test build on each other,
 * as selection, collapsed paths and jump history carry over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "server/src/db/connection.hpp"
#include "server/src/queries/pages.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor {
namespace {

using testing::EditorTest;
using Lines = std::vector<std::string>;

// a
//   b
//     c
//     d
//   e
// f
//   g
struct TwoRoots : EditorTest {
  // Members are initialised in declaration order, so a parent must be declared before its
  // children, and siblings appear in the order they are put: c before d. All of it happens during
  // construction, before SetUp opens the two roots.
  Uuid a = put("a"), b = put("b", a), c = put("c", b), d = put("d", b), e = put("e", a),
       f = put("f"), g = put("g", f);
  void SetUp() override { open({a, f}); }
};

TEST_F(TwoRoots, StartsOnTheFirstRootWithEveryRowShown) {
  EXPECT_EQ(selected(), "a");
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/b/c", "a/b/d", "a/e", "---", "f", "f/g"}));
  EXPECT_EQ(std::string(state().key_context(t.window(win))), "CellsEditorVisual");
  // Seven cells plus the separator between the roots. Row indexes count the separator as well,
  // which matters to the click test below.
  EXPECT_EQ(state().list_state()->item_count(), 8u);
}

TEST_F(TwoRoots, VimMovementKeys) {
  struct Step {
    const char* keys;
    const char* selected;
  } steps[] = {
      {"j", "a/b"}, {"j", "a/b/c"},     {"down", "a/b/d"}, {"j", "a/e"},  {"j", "f"},
      {"j", "f/g"}, {"j", "f/g"},       {"k", "f"},        {"up", "a/e"}, {"g g", "a"},
      {"k", "a"},   {"shift-g", "f/g"}, {"g g", "a"},      {"j", "a/b"},  {"]", "a/e"},
      {"[", "a/b"}, {"】", "a/e"},      {"【", "a/b"},     {"[", "a"},    {"]", "f"},
      {"]", "f/g"}, {"k", "f"},         {"[", "a"},        {"[", "a"},
  };
  // Each step starts where the one before ended, so the order of the table matters. The bracket
  // keys move between siblings: a/b to a/e, or root a to root f. At the edges, [ on the first
  // child a/b goes up to a, [ on the first root stays, and ] on the last root f goes on to f/g.
  // The CJK brackets act like the ASCII ones.
  for (const auto& step : steps) {
    keys(step.keys);
    EXPECT_EQ(selected(), step.selected) << "after " << step.keys;
  }
}

TEST_F(TwoRoots, CollapsedNodesAreSkippedAndRestoredWithTheirOwnState) {
  keys("j");
  keys("space");  // collapse a/b
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/e", "---", "f", "f/g"}));
  keys("j");
  EXPECT_EQ(selected(), "a/e");
  // The first k goes from a/e straight to a/b, as c and d are hidden, and the second reaches a.
  keys("k k z a");  // collapse a
  EXPECT_EQ(rows(), (Lines{"a", "---", "f", "f/g"}));
  keys("j");
  EXPECT_EQ(selected(), "f");
  keys("k");
  EXPECT_EQ(selected(), "a") << "the previous root's last visible row is the root itself";
  // Collapsed state is kept per path, so opening a leaves a/b collapsed and c and d stay out of
  // the rows.
  keys("space");
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/e", "---", "f", "f/g"}));
}

TEST_F(TwoRoots, ToggleRecursiveAndCollapseAll) {
  keys("z r");
  EXPECT_EQ(rows(), (Lines{"a", "---", "f", "f/g"}));
  keys("space");
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/e", "---", "f", "f/g"})) << "children stay collapsed";
  // The cell a is open here, as it was at the first z r, but a/b inside it is collapsed, and this
  // time the whole subtree opens. The direction therefore cannot be read from the selected cell
  // alone.
  keys("z r");
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/b/c", "a/b/d", "a/e", "---", "f", "f/g"}));
  keys("z shift-m");
  EXPECT_EQ(rows(), (Lines{"a", "---", "f"}));
  EXPECT_EQ(state().selection().collapsed().size(), 3u) << "a, a/b and f have children";
}

TEST_F(TwoRoots, GoCommandsAndJumpHistory) {
  keys("j j");
  EXPECT_EQ(selected(), "a/b/c");
  keys("g p");
  EXPECT_EQ(selected(), "a/b");
  keys("g r");
  EXPECT_EQ(selected(), "a");
  keys("g r");  // already there: nothing saved
  // The two jumps that moved saved the places they left, a/b/c and a/b. The plain j presses saved
  // nothing.
  EXPECT_EQ(state().navigation().history().back_entries().size(), 2u);
  keys("ctrl-o");
  EXPECT_EQ(selected(), "a/b");
  keys("ctrl-o");
  EXPECT_EQ(selected(), "a/b/c");
  // With nothing behind it, ctrl-o stays put but still saves the current position as a forward
  // entry. Going forward then passes a/b/c, a/b and a, so three ctrl-i presses are needed to get
  // back to a.
  keys("ctrl-o");
  EXPECT_EQ(selected(), "a/b/c") << "nothing further back";
  keys("ctrl-i");
  EXPECT_EQ(selected(), "a/b/c") << "the position saved by the last ctrl-o";
  keys("ctrl-i");
  EXPECT_EQ(selected(), "a/b");
  keys("ctrl-i");
  EXPECT_EQ(selected(), "a");
  // From a, j reaches a/b and g f puts b in front of the other roots. The jump saves a/b, and b is
  // still a child of a, so ctrl-o can return there.
  keys("j g f");  // a/b becomes a root of its own, first
  EXPECT_EQ(roots(), (Lines{"b", "a", "f"}));
  EXPECT_EQ(selected(), "b");
  EXPECT_TRUE(state().navigation().history().forward_entries().empty());
  keys("ctrl-o");
  EXPECT_EQ(selected(), "a/b");
}

TEST_F(TwoRoots, GoToParentOfARootAndToTheTargetOfAReference) {
  // A root whose parent is inside another root's tree: the parent is selected there, with its
  // collapsed ancestors expanded.
  Uuid inner = put("inner", d);
  put("ref", g, api::CellType::ref(), c);
  // The manager cached d and g before these children arrived.
  ASSERT_TRUE(manager().refetch_cell(d));
  ASSERT_TRUE(manager().refetch_cell(g));
  // After this, inner is both a root, which adding it also selects, and a child of a/b/d.
  // Collapsing a hides that parent, so g p has to open the way to it.
  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    EXPECT_TRUE(self.structure().add_root(self, inner, std::nullopt, nullptr, cx));
    self.selection().collapse(PathIdentifier{{a}});
  });
  EXPECT_EQ(selected(), "inner");
  keys("g p");
  EXPECT_EQ(selected(), "a/b/d");
  EXPECT_EQ(state().selection().collapsed().count(PathIdentifier{{a}}), 0u);

  keys("shift-g");
  EXPECT_EQ(selected(), "f/g/ref");
  keys("g d");
  EXPECT_EQ(selected(), "a/b/c");
  keys("ctrl-o");
  EXPECT_EQ(selected(), "f/g/ref");
  keys("g d");  // a content cell has no target
  // The press before went from the reference to a/b/c; this one starts on a content cell and
  // leaves the selection alone.
  keys("g d");
  EXPECT_EQ(selected(), "a/b/c");
}

TEST_F(TwoRoots, ZzMakesTheSelectionTheRootInPlace) {
  keys("j z z");
  EXPECT_EQ(roots(), (Lines{"b", "f"}));
  EXPECT_EQ(selected(), "b");
  // b has taken a's place among the roots, yet its full path from the top can still be looked up.
  EXPECT_EQ(path(t.app().read(state().model()).root_path_of(b)), "a/b");
  keys("z z");  // already a root
  EXPECT_EQ(roots(), (Lines{"b", "f"}));
}

TEST_F(TwoRoots, NextSelectionAfterDeletionLeavesTheSubtree) {
  keys("j");  // a/b, which has children
  const CellsEditor& editor = state();
  // The row after a/b is a/b/c, which would be deleted with it, so the answer is a/e, the first
  // row outside the subtree. For the last row, g, nothing follows, and the answer falls back to f
  // above it. For e it is f, across the separator.
  EXPECT_EQ(path(editor.selection().next_after_deleting_selected(editor)), "a/e");
  EXPECT_EQ(path(editor.selection().next_after_deleting(editor, g)), "f");
  EXPECT_EQ(path(editor.selection().next_after_deleting(editor, e)), "f");
}

TEST_F(EditorTest, EmbedAndReferenceRowsFromTheServer) {
  Uuid target = put("target");
  put("t1", target);
  Uuid other_target = put("other");
  put("o1", other_target);
  Uuid page = put("page");
  put("emb", page, api::CellType::embed(), target);
  Uuid ref = put("ref", page, api::CellType::ref(), other_target);
  put("own", ref);
  open({page});
  // An embed shows its target's children under its own path, hence t1. A reference shows only its
  // own children, so o1 is absent.
  EXPECT_EQ(rows(), (Lines{"page", "page/emb", "page/emb/t1", "page/ref", "page/ref/own"}));
}

TEST_F(EditorTest, NoRootsMeansNoSelectionWhateverIsPressed) {
  open({});
  for (const char* k : {"j", "k", "g g", "shift-g", "]", "[", "g p", "z r"}) {
    keys(k);
    EXPECT_EQ(selected(), "none") << k;
  }
  EXPECT_TRUE(rows().empty());
}

// Another client makes three cells loop: an embed of the top cell under its own child. The
// server refuses parent links that loop, but not this.
TEST_F(EditorTest, ACycleWrittenByAnotherClientRendersAndMoves) {
  Uuid x = put("x"), y = put("y", x);
  Uuid z = put("z", y, api::CellType::embed(), x);
  open({x});
  // z embeds x, so x's child y appears again below it. That second y is already on the path, so it
  // gets a row but its children are not followed; otherwise the rows would never end.
  EXPECT_EQ(rows(), (Lines{"x", "x/y", "x/y/z", "x/y/z/y"}));
  // Three presses reach the last row; the other two must leave the selection there.
  keys("j j j j j");
  EXPECT_EQ(selected(), "x/y/z/y");
  keys("k");
  EXPECT_EQ(selected(), "x/y/z");
  keys("shift-g");
  EXPECT_EQ(selected(), "x/y/z/y");
  keys("z r");  // the repeated cell shows no children, so there is nothing to toggle
  EXPECT_EQ(rows(), (Lines{"x", "x/y", "x/y/z", "x/y/z/y"}));
  keys("g g z r");
  EXPECT_EQ(rows(), (Lines{"x"}));
  keys("z r");
  EXPECT_EQ(rows(), (Lines{"x", "x/y", "x/y/z", "x/y/z/y"}));
  keys("z shift-m");
  EXPECT_EQ(rows(), (Lines{"x"}));
  // The closing g r ends on the root wherever the earlier keys land, so the point is that each
  // command finishes on a looping tree.
  keys("space j j ] [ g p g r");
  EXPECT_EQ(selected(), "x");
  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    // Parent links run z, y, x and do not loop; only the embed link does. The lookup below is for
    // an id no cell has, so it must exhaust the looping tree and still stop.
    EXPECT_EQ(path(PathIdentifier{resolve_to_root(cx.app(), z)}), "x/y/z");
    EXPECT_EQ(path(Navigation::find_cell_path(self, cx.app(), Uuid::generate_v4())), "none");
  });
}

// Editing outranks everything else. Next, the overview or a focused search field gives the focused
// context, the overview even with no search active. Browse is left for an active search with
// neither.
TEST(KeyContext, FollowsTheModes) {
  struct Row {
    bool editing, search_active, search_focused, overview;
    std::string_view want;
  } rows[] = {
      {false, false, false, false, "CellsEditorVisual"},
      {false, false, false, true, "CellsEditorSearchFocused"},
      {false, true, false, false, "CellsEditorSearchBrowse"},
      {false, true, true, false, "CellsEditorSearchFocused"},
      {false, true, false, true, "CellsEditorSearchFocused"},
      {true, true, true, true, "CellsEditorEditing"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(cells_editor_key_context(r.editing, r.search_active, r.search_focused, r.overview),
              r.want);
}

TEST_F(TwoRoots, SearchBrowseModeTakesTheSameKeysAndPMovesBetweenMatches) {
  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    self.overlays().start_search();
    cx.notify();
  });
  EXPECT_EQ(std::string(state().key_context(t.window(win))), "CellsEditorSearchBrowse");
  keys("j");
  EXPECT_EQ(selected(), "a/b");
  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    self.editing().set_editing(true);
    cx.notify();
  });
  keys("j");
  EXPECT_EQ(selected(), "a/b") << "browsing keys do not reach an editor in edit mode";
}

TEST_F(EditorTest, UnreadMarksComeFromTheLocalDatabaseFileAndSelectionClearsThem) {
  // Pages live only in the database file the desktop shares with its server.
  auto db = ulv_server::db::Connection::open(testing::editor_server().db_path);
  ASSERT_TRUE(db);
  auto page_id = ulv_server::queries::create_page(*db, "Page", std::nullopt);
  ASSERT_TRUE(page_id) << page_id.error();
  Uuid page = *page_id;
  Uuid r = put("r"), s = put("s", r);
  auto added = other.add_page_root(page, r);
  ASSERT_TRUE(added) << added.error();
  open({r}, page, testing::editor_server().db_path);
  update(
      [&](CellsEditor& self, kit::Context<CellsEditor>& cx) { self.rows().reload_unread_cell_ids(self, cx); });
  // Opening the page with r selected did not mark it read; only moving on to s below clears a
  // mark.
  EXPECT_EQ(state().rows().unread_cell_ids(), (IdSet{r, s}));
  keys("j");
  EXPECT_EQ(state().rows().unread_cell_ids(), (IdSet{r})) << "cleared at once, before the server answers";
  keys("g g");
  EXPECT_EQ(state().rows().unread_cell_ids(), (IdSet{r})) << "a jump to the top marks nothing read";
}

TEST_F(EditorTest, AMissingDatabaseFileIsAnErrorNotANewDatabase) {
  ulvane::testing::TempDir dir;
  auto missing = dir.path() / "cells.sqlite";
  Uuid page = Uuid::generate_v4();
  Uuid r = put("r");
  open({r}, page, missing);
  update(
      [&](CellsEditor& self, kit::Context<CellsEditor>& cx) { self.rows().reload_unread_cell_ids(self, cx); });
  EXPECT_TRUE(state().rows().unread_cell_ids().empty());
  // SQLite's plain open call creates a missing file, which would turn a wrong path into an empty
  // database that seems to have nothing unread.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(EditorTest, AReferencePaneEditorKeepsNoUnreadMarks) {
  Uuid r = put("r");
  // The database file is real and only the page is absent, so the empty result below comes from
  // having no page. Both the reload and the read note must cope with that.
  open({r}, std::nullopt, testing::editor_server().db_path);
  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    self.rows().reload_unread_cell_ids(self, cx);
    self.rows().note_cell_read(self, r, cx);
  });
  EXPECT_TRUE(state().rows().unread_cell_ids().empty());
}

TEST_F(TwoRoots, RowContextMenuEntriesFollowTheCellKind) {
  auto labels = [&](const Uuid& id) {
    Lines out;
    auto node = manager().get_cell(id);
    auto reading = (*node)->lock();
    // The entries are built from a pointer into the locked cell, so the lock is held until the
    // loop is done.
    for (const auto& entry : row_context_menu_entries(id, &*reading))
      out.push_back(entry.is_separator() ? "---" : entry.label);
    return out;
  };
  // A root gets no conversion entries, but the separator that would follow them stays, so its menu
  // starts with one.
  EXPECT_EQ(labels(a), (Lines{"---", "Delete Cell", "Delete All"}));
  EXPECT_EQ(labels(b), (Lines{"Convert to Embed", "Convert to Reference", "---", "Delete Cell",
                              "Delete All"}));
  Uuid ref = put("ref", a, api::CellType::ref(), g);
  Uuid emb = put("emb", a, api::CellType::embed(), g);

  EXPECT_EQ(labels(ref), (Lines{"Convert to Embed", "---", "Delete Cell", "Delete All"}));
  EXPECT_EQ(labels(emb), (Lines{"Convert to Reference", "---", "Delete Cell", "Delete All"}));
  // A null cell gives the same number of entries as a root, with Delete Cell at index 1, after the
  // separator. The action needs only the id, so it can be built without the cell.
  auto missing = row_context_menu_entries(a, nullptr);
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_TRUE(missing[1].action->equals(DeleteCellAction(a)));
}

TEST_F(TwoRoots, RevealAndSearchReaders) {
  // Separators have no id: seven cells here against eight rows in the list.
  EXPECT_EQ(state().visible_cell_ids(), (std::vector<Uuid>{a, b, c, d, e, f, g}));
  // A path under a collapsed node is selected as it is; its scroll request finds no row.
  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    self.selection().collapse(PathIdentifier{{a, b}});
    self.selection().select_and_reveal(self, PathIdentifier{{a, b, d}}, cx);
  });
  EXPECT_EQ(selected(), "a/b/d");
  EXPECT_FALSE(state().selection().pending_scroll_path()) << "the next frame drops it";
  EXPECT_EQ(state().selection().collapsed().count(PathIdentifier{{a, b}}), 1u);
  // A search match selects the first row of the cell; one without a row changes nothing.
  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    self.selection().reveal_search_match(self, g, cx);
  });
  EXPECT_EQ(selected(), "f/g");
  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    // c lies under the collapsed a/b and has no row, so the selection stays on f/g. Unlike
    // select_and_reveal above, a search match needs a row to be selected.
    self.selection().reveal_search_match(self, c, cx);
  });
  EXPECT_EQ(selected(), "f/g");
  EXPECT_EQ(state().list_state()->logical_scroll_top(), (kit::ListOffset{0, 0}));
}

TEST_F(TwoRoots, ClicksSelectToggleAndOpenTheRowMenu) {
  // Rows move when a node is toggled, so the window is drawn again before each position is taken.
  auto row = [&](int index) {
    t.draw(win);
    return t.center_of(win, row_element("flat-cell-", index));
  };
  t.simulate_click(win, row(2));
  EXPECT_EQ(selected(), "a/b/c");
  // The last argument is the click count. Row 1 is a/b, while a/b/c is still selected from the
  // click before.
  t.simulate_click(win, row(1), kit::MouseButton::Left, {}, 2);
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/e", "---", "f", "f/g"}))
      << "a double click toggles the row even when it was not selected";
  t.simulate_click(win, row(1), kit::MouseButton::Left, {}, 3);
  EXPECT_EQ(selected(), "a/b");
  EXPECT_EQ(rows(), (Lines{"a", "a/b", "a/e", "---", "f", "f/g"})) << "a triple click selects";

  update([&](CellsEditor& self, kit::Context<CellsEditor>& cx) {
    self.editing().set_editing(true);
    cx.notify();
  });
  // With a/b collapsed, the rows are a, a/b, a/e, the separator and f, so index 4 is f.
  t.simulate_click(win, row(4), kit::MouseButton::Right);
  EXPECT_EQ(selected(), "f") << "a right click selects even while editing";
  EXPECT_TRUE(state().rows().has_row_context_menu());
  EXPECT_TRUE(t.query(win).has_text("Delete All"));
  t.simulate_click(win, row(0));
  EXPECT_EQ(selected(), "f") << "a left click while editing does nothing";
}

}  // namespace
}  // namespace ulvane::ui::cells_editor
