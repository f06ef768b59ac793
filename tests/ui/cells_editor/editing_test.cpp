// Editing a cell in place, against the real server: saving on escape, splitting at the caret
// and merging into the previous sibling, with the failures that must not lose text.

#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/pages.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

// Nothing listens there: every request fails to connect.
constexpr std::string_view kDeadServer = "http://127.0.0.1:1";

// Drives in-place editing with real keystrokes and checks both sides of it. editor_text() and
// caret() read the live text editor, while stored() and children() read the server through
// `other`. go_offline() and go_online() replace only the manager's client, so the stored state can
// still be read while the editor's own requests fail. A typical test calls open(), edit() and
// set_caret(), sends a key, and then compares the two sides.
class EditingTest : public EditorTest {
 protected:
  // Runs before the test body, so the text editor's own bindings are in the keymap when the first
  // cell is opened.
  EditingTest() { t.app().keymap().add_bindings(kit::editor::editor_key_bindings()); }

  // Keeps a failed request apart from an absent cell in the message. Either one fails the test and
  // yields "<missing>", which cannot be mistaken for an emptied cell's "".
  std::string stored(const Uuid& id) {
    auto record = other.get_cell(id);
    EXPECT_TRUE(record && *record) << (record ? "absent" : record.error());
    return record && *record ? (*record)->content : "<missing>";
  }
  // The failure is reported here because an empty list is also a valid answer, and
  // InsertUnderAQueryRootIsRefused expects exactly that.
  std::vector<Uuid> children(const Uuid& id) {
    auto found = other.find_children(id);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::vector<Uuid>{};
  }
  // Works only while a cell is being edited, because the optional is dereferenced. The check is an
  // EXPECT since ASSERT macros need a function returning void.
  kit::Entity<kit::editor::EditorView> text_editor() {
    const auto& cell_editor = state().editing().cell_editor();
    EXPECT_TRUE(cell_editor.has_value());
    return t.app().read(*cell_editor).editor();
  }
  std::string editor_text() { return t.app().read(text_editor()).editor().text(); }
  std::size_t caret() { return t.app().read(text_editor()).editor().newest_selection().head; }
  // Offsets are in bytes, not characters. A selection whose two ends are equal is a bare caret,
  // and it replaces whatever was selected before.
  void set_caret(std::size_t at) {
    t.app().update(text_editor(), [&](kit::editor::EditorView& view, auto&) {
      view.editor().set_selections({{at, at}});
    });
  }
  // Selects the row of `path` and enters edit mode on it.
  void edit(const PathIdentifier& path) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().select(path); });
    keys("i");
    // An ASSERT in a helper returns from the helper only; the calling test carries on after the
    // recorded failure.
    ASSERT_TRUE(state().editing().is_editing());
  }
  void go_offline() { manager().set_api_client(*api::ApiClient::create(kDeadServer)); }
  void go_online() { manager().set_api_client(*api::ApiClient::create(editor_server().url)); }
};

TEST_F(EditingTest, TypingThenEscapeSavesAndBumpsTheVersion) {
  Uuid a = put("hello");
  open({a});
  keys("i");
  ASSERT_TRUE(state().editing().is_editing());
  EXPECT_EQ(editor_text(), "hello");
  // The text lands after "hello", so edit mode starts with the caret at the end. Tests that need
  // another position call set_caret() first.
  t.simulate_text(win, " world");
  keys("escape");
  EXPECT_FALSE(state().editing().is_editing());
  EXPECT_FALSE(state().editing().cell_editor().has_value());
  EXPECT_EQ(stored(a), "hello world");
  EXPECT_EQ(state().editing().cell_version(a), 1u);
  // Saving unchanged text writes nothing new, but the version still moves.
  keys("i");
  keys("escape");
  EXPECT_EQ(stored(a), "hello world");
  // The version counts successful saves, not changes of text.
  EXPECT_EQ(state().editing().cell_version(a), 2u);
  // An emptied cell stays, with empty text.
  keys("i");
  keys("cmd-a backspace escape");
  EXPECT_EQ(stored(a), "");
  // The row is still listed as "hello" although the stored text is now empty, so rows() does not
  // name a cell by its current text.
  EXPECT_EQ(rows(), (std::vector<std::string>{"hello"}));
}

TEST_F(EditingTest, EditingAReferenceSavesItsTarget) {
  Uuid target = put("target");
  Uuid ref = put("ref", std::nullopt, api::CellType::ref(), target);
  open({ref});
  keys("i");
  // The editor opens on the target's text, not on "ref", and the version is counted under the
  // target's id as well.
  EXPECT_EQ(editor_text(), "target");
  t.simulate_text(win, "!");
  keys("escape");
  EXPECT_EQ(stored(target), "target!");
  EXPECT_EQ(state().editing().cell_version(target), 1u);
}

TEST_F(EditingTest, AFailedSaveStaysInEditModeAndCanBeRetried) {
  Uuid a = put("draft");
  open({a});
  keys("i");
  t.simulate_text(win, " typed");
  // Going offline after typing leaves unsaved text at stake when the save fails.
  go_offline();
  keys("escape");
  EXPECT_TRUE(state().editing().is_editing());
  EXPECT_EQ(editor_text(), "draft typed");
  EXPECT_TRUE(state().editing().edit_error().has_value());
  // A failed save must not move the version, or the cell would look saved. The stored text read
  // next is still the old one.
  EXPECT_EQ(state().editing().cell_version(a), 0u);
  EXPECT_EQ(stored(a), "draft");
  // The retry must really write, not find the text already "saved" in the cache.
  go_online();
  keys("escape");
  EXPECT_FALSE(state().editing().is_editing());
  EXPECT_FALSE(state().editing().edit_error().has_value());
  EXPECT_EQ(stored(a), "draft typed");
}

// `caret` is a byte offset into `text`. In each case `before` and `after` joined give `text`
// again, so no byte is lost or added.
struct SplitCase {
  const char* name;
  std::string text;
  std::size_t caret;
  std::string before, after;
};

TEST_F(EditingTest, SplitAtTheCaretKeepsEveryByte) {
  // The CJK characters take three bytes each: offset 6 falls between the second and third, while
  // offset 4 lies inside the second and moves back to 3. In the cluster case x is byte 0, e is
  // byte 1 and the combining accent bytes 2 and 3, so offset 3 moves back to 1 and the accent
  // stays with its letter.
  const std::vector<SplitCase> cases = {
      {"ascii", "abc", 1, "a", "bc"},
      {"at the end", "abc", 3, "abc", ""},
      {"at the start", "abc", 0, "", "abc"},
      {"no trimming", "a \nb", 2, "a ", "\nb"},
      {"cjk", "你好世界", 6, "你好", "世界"},
      // A caret inside a character or a cluster goes to the boundary before it.
      {"inside a cjk character", "你好", 4, "你", "好"},
      {"inside a cluster", "xe\xcc\x81y", 3, "x", "e\xcc\x81y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uuid parent = put(std::string("parent ") + c.name);
    Uuid cell = put(c.text, parent);
    // A following sibling shows that the new half goes directly after the split cell and not to
    // the end of the parent.
    Uuid next = put("next", parent);
    open({parent});
    edit(PathIdentifier{{parent, cell}});
    set_caret(c.caret);
    keys("shift-enter");
    auto kids = children(parent);
    // The checks below index up to kids[2], so a wrong count has to stop the test.
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0], cell);
    EXPECT_EQ(kids[2], next);
    EXPECT_EQ(stored(cell), c.before);
    EXPECT_EQ(stored(kids[1]), c.after);
    // The new half is edited next.
    EXPECT_TRUE(state().editing().is_editing());
    EXPECT_EQ(state().selection().selected(), (PathIdentifier{{parent, kids[1]}}));
    EXPECT_EQ(editor_text(), c.after);
    // Leaves edit mode before the next case opens another tree.
    keys("escape");
  }
}

TEST_F(EditingTest, SplittingARootAddsTheNextRoot) {
  Uuid a = put("onetwo");
  Uuid b = put("other");
  open({a, b});
  edit(PathIdentifier::root(a));
  set_caret(3);
  keys("shift-enter");
  // Roots have no parent whose children could be listed, so their order is read from the editor's
  // model.
  auto root_ids = t.app().read(state().model()).roots;
  ASSERT_EQ(root_ids.size(), 3u);
  EXPECT_EQ(root_ids[0], a);
  EXPECT_EQ(root_ids[2], b);
  EXPECT_EQ(stored(a), "one");
  EXPECT_EQ(stored(root_ids[1]), "two");
  EXPECT_EQ(state().selection().selected(), PathIdentifier::root(root_ids[1]));
}

TEST_F(EditingTest, ASplitRootIsKeptOnThePageAndItsParentUntouched) {
  // The page is created directly in the server's database, and its id is then used through the API
  // and by open().
  auto db = ulv_server::db::Connection::open(editor_server().db_path);
  ASSERT_TRUE(db);
  auto page_id = ulv_server::queries::create_page(*db, "Page", std::nullopt);
  ASSERT_TRUE(page_id) << page_id.error();
  const Uuid page = *page_id;
  Uuid parent = put("parent");
  Uuid nested = put("innerouter", parent);  // a cell of another tree, shown here as a root
  auto on_page = other.add_page_root(page, nested);
  ASSERT_TRUE(on_page) << on_page.error();
  open({nested}, page);
  edit(PathIdentifier::root(nested));
  set_caret(5);
  keys("shift-enter");
  auto root_ids = t.app().read(state().model()).roots;
  ASSERT_EQ(root_ids.size(), 2u);
  const Uuid added = root_ids[1];
  EXPECT_EQ(stored(added), "outer");
  // The split cell is a child of parent, yet it was shown as a root. The new half therefore joins
  // the page's roots and must not appear among parent's children.
  EXPECT_EQ(children(parent), std::vector<Uuid>{nested});
  auto record = other.get_cell(added);
  ASSERT_TRUE(record && *record);
  // The new root belongs to no tree: it has neither a parent nor a sibling link, and only the page
  // refers to it.
  EXPECT_EQ((*record)->parent_id, std::nullopt);
  EXPECT_EQ((*record)->previous_sibling_id, std::nullopt);
  // Reopening the page finds the new root.
  auto removed = other.remove_page_root(page, added);
  ASSERT_TRUE(removed) << removed.error();
  // True means there was an entry to remove, which shows that the split had recorded the new root
  // on the page.
  EXPECT_TRUE(*removed);
}

TEST_F(EditingTest, SplitUnderAnEmbedRowStaysInTheEmbeddedTree) {
  Uuid target = put("target");
  Uuid child = put("leftright", target);
  Uuid embed = put("embed", std::nullopt, api::CellType::embed(), target);
  open({embed});
  // The path goes from the embed straight to the child; the target has no element of its own in
  // it.
  edit(PathIdentifier{{embed, child}});
  set_caret(4);
  keys("shift-enter");
  // The new half is stored under target, while the selected path still begins at the embed.
  auto kids = children(target);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(stored(kids[1]), "right");
  EXPECT_EQ(state().selection().selected(), (PathIdentifier{{embed, kids[1]}}));
  // The embed and the two halves; the target gets no row.
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(EditingTest, AFailedSplitKeepsTheWholeTextInTheEditor) {
  Uuid parent = put("parent");
  Uuid cell = put("keepall", parent);
  open({parent});
  edit(PathIdentifier{{parent, cell}});
  set_caret(4);
  go_offline();
  keys("shift-enter");
  EXPECT_TRUE(state().editing().is_editing());
  EXPECT_EQ(editor_text(), "keepall");
  // The caret must stay in place too, so that the same split can be tried again.
  EXPECT_EQ(caret(), 4u);
  EXPECT_TRUE(state().editing().edit_error().has_value());
  go_online();
  // A split touches two cells. Neither a shortened original nor a stray new cell may be left on
  // the server.
  EXPECT_EQ(stored(cell), "keepall");
  EXPECT_EQ(children(parent), std::vector<Uuid>{cell});
}

// `caret` is the byte length of `previous`, the point where the two texts meet: "xy" gives 2 and
// the single CJK character gives 3.
struct MergeCase {
  const char* name;
  std::string previous, current, merged;
  std::size_t caret;
};

TEST_F(EditingTest, BackspaceAtTheStartMergesIntoThePreviousSibling) {
  const std::vector<MergeCase> cases = {
      {"both texts", "xy", "ab", "xyab", 2},
      {"empty previous", "", "ab", "ab", 0},
      {"empty current", "xy", "", "xy", 2},
      {"multi-byte previous", "你", "ab", "你ab", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uuid parent = put(std::string("parent ") + c.name);
    Uuid previous = put(c.previous, parent);
    Uuid current = put(c.current, parent);
    open({parent});
    edit(PathIdentifier{{parent, current}});
    set_caret(0);
    keys("backspace");
    EXPECT_EQ(stored(previous), c.merged);
    // The merged cell is gone from the server, and editing continues in the previous sibling.
    EXPECT_EQ(children(parent), std::vector<Uuid>{previous});
    EXPECT_TRUE(state().editing().is_editing());
    EXPECT_EQ(state().selection().selected(), (PathIdentifier{{parent, previous}}));
    EXPECT_EQ(editor_text(), c.merged);
    EXPECT_EQ(caret(), c.caret);
    // Ends the edit that the merge started, so the next case begins outside edit mode.
    keys("escape");
  }
}

TEST_F(EditingTest, OnlyBackwardDeletionAtTheStartMerges) {
  Uuid parent = put("parent");
  Uuid previous = put("xy", parent);
  Uuid current = put("ab", parent);
  open({parent});
  edit(PathIdentifier{{parent, current}});
  set_caret(0);
  keys("delete");  // forward: deletes the "a", keeps the cell
  // Only "b" is left after the forward deletion, so offset 1 is the end of the text and backspace
  // removes the last character.
  set_caret(1);
  keys("backspace");  // not at the start: an ordinary deletion
  EXPECT_EQ(editor_text(), "");
  keys("escape");
  EXPECT_EQ(stored(previous), "xy");
  EXPECT_EQ(stored(current), "");
  // Being emptied does not remove or merge the cell.
  EXPECT_EQ(children(parent), (std::vector<Uuid>{previous, current}));
}

// Each case breaks one condition for a merge: the current cell has a child that would lose its
// parent, or the previous sibling shows an image and so has no text to append to. A refusal leaves
// the editor on the current cell, sets an error and changes neither cell on the server.
TEST_F(EditingTest, MergesThatWouldLoseOrMisplaceTextAreRefused) {
  struct Case {
    const char* name;
    // A function, because the previous sibling must be created under a parent that exists only
    // inside the loop.
    std::function<Uuid(Uuid parent)> make_previous;
    bool current_has_child;
  };
  const std::vector<Case> cases = {
      {"current has children", [&](Uuid p) { return put("prev", p); }, true},
      {"previous is an image", [&](Uuid p) { return put("blob", p, api::CellType::image()); },
       false},
      {"previous embeds an image",
       [&](Uuid p) {
         // The image has no parent, so the embed is the only previous sibling and the refusal must
         // come from what it shows.
         Uuid image = put("blob", std::nullopt, api::CellType::image());
         return put("embed", p, api::CellType::embed(), image);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uuid parent = put(std::string("parent ") + c.name);
    Uuid previous = c.make_previous(parent);
    // Read before the merge attempt, since the previous cell's content differs from case to case.
    std::string previous_text = stored(previous);
    Uuid current = put("cur", parent);
    if (c.current_has_child) put("grandchild", current);
    open({parent});
    edit(PathIdentifier{{parent, current}});
    set_caret(0);
    keys("backspace");
    EXPECT_TRUE(state().editing().is_editing());
    EXPECT_TRUE(state().editing().edit_error().has_value());
    EXPECT_EQ(state().selection().selected(), (PathIdentifier{{parent, current}}));
    EXPECT_EQ(stored(previous), previous_text);
    EXPECT_EQ(children(parent), (std::vector<Uuid>{previous, current}));
    keys("escape");
  }
}

TEST_F(EditingTest, MergingIntoAReferenceWritesItsTarget) {
  Uuid target = put("tar");
  Uuid parent = put("parent");
  Uuid ref = put("ref", parent, api::CellType::ref(), target);
  Uuid current = put("get", parent);
  open({parent});
  edit(PathIdentifier{{parent, current}});
  set_caret(0);
  keys("backspace");
  // "tar" and "get" are joined in the target cell. The reference itself stays as the parent's only
  // child.
  EXPECT_EQ(stored(target), "target");
  EXPECT_EQ(children(parent), std::vector<Uuid>{ref});
}

TEST_F(EditingTest, TheFirstChildHasNothingToMergeInto) {
  Uuid parent = put("parent");
  Uuid first = put("first", parent);
  open({parent});
  edit(PathIdentifier{{parent, first}});
  set_caret(0);
  keys("backspace");
  EXPECT_TRUE(state().editing().is_editing());
  EXPECT_EQ(editor_text(), "first");
  // With no previous sibling the key must not fall back to merging into the parent.
  EXPECT_EQ(children(parent), std::vector<Uuid>{first});
}

TEST_F(EditingTest, InsertAboveAndBelowASiblingAndUnderARoot) {
  Uuid root = put("root");
  Uuid first = put("first", root);
  Uuid second = put("second", root);
  open({root});
  // Selects a row, presses the key and returns the id of the new cell, which is the last element
  // of the path then selected. The closing escape lets the next call start outside edit mode.
  auto inserted = [&](std::string_view key, const PathIdentifier& at) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().select(at); });
    keys(key);
    EXPECT_TRUE(state().editing().is_editing());
    const Uuid id = state().selection().selected()->path.back();
    EXPECT_EQ(editor_text(), "");
    keys("escape");
    return id;
  };
  Uuid below_first = inserted("o", PathIdentifier{{root, first}});
  Uuid above_first = inserted("shift-o", PathIdentifier{{root, first}});
  Uuid under_root = inserted("shift-o", PathIdentifier::root(root));
  // Starting from first, second: "o" adds below_first after first, and "shift-o" adds above_first
  // before it. On a root the same "shift-o" appends a last child, so under_root ends up after
  // second.
  EXPECT_EQ(children(root),
            (std::vector<Uuid>{above_first, first, below_first, second, under_root}));
  // An insert left without typing is still stored, with empty text.
  EXPECT_EQ(stored(under_root), "");
}

TEST_F(EditingTest, InsertOnEmbedRowsGoesIntoTheEmbeddedTree) {
  Uuid target = put("target");
  Uuid child = put("child", target);
  Uuid embed = put("embed", std::nullopt, api::CellType::embed(), target);
  open({embed});
  keys("o");  // on the embed root: a last child of what it shows
  ASSERT_TRUE(state().editing().is_editing());
  Uuid last = state().selection().selected()->path.back();
  // The new cell is a child of target but is reached through the embed, as its path shows.
  EXPECT_EQ(state().selection().selected(), (PathIdentifier{{embed, last}}));
  keys("escape");
  update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.selection().select(PathIdentifier{{embed, child}});
  });
  keys("shift-o");  // on a row under the embed: a sibling in the target
  Uuid above = state().selection().selected()->path.back();
  keys("escape");
  // The target's children grow from child to child, last and then to above, child, last. With the
  // embed's own row that makes the four rows checked next.
  EXPECT_EQ(children(target), (std::vector<Uuid>{above, child, last}));
  EXPECT_EQ(rows().size(), 4u);
}

// On an ordinary root "o" would add a child. For a query cell it must neither open an editor nor
// create a cell on the server.
TEST_F(EditingTest, InsertUnderAQueryRootIsRefused) {
  Uuid query = put("{\"title\":\"q\",\"sql\":\"\"}", std::nullopt, api::CellType::query());
  open({query});
  keys("o");
  EXPECT_FALSE(state().editing().is_editing());
  EXPECT_TRUE(children(query).empty());
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
