// Completions in a cells editor against the real server: the cell-link menu as the user
// types, slash commands, and the embed, reference and replace actions behind a confirmed link.

#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "src/ui/completions/combined_completion.hpp"
#include "src/ui/completions/completion_actions.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::completions {
namespace {

using cells_editor::CellsEditor;
using cells_editor::PathIdentifier;
using kit::editor::EditorView;

// Drives a cells editor by key presses and typed text, then checks the edited text, the cell tree
// and the page's roots. The menu tests store cells with put, open them with open_with_provider and
// enter edit mode through edit before the menu opens, because the text and menu helpers read the
// editor of the cell being edited. Confirming with tab inserts a link or runs a command, while
// cmd-e, cmd-r and cmd-enter use the entry to change the tree. The last test skips the menu and
// dispatches the convert actions directly.
class CompletionsTest : public cells_editor::testing::EditorTest {
 protected:
  CompletionsTest() { t.app().keymap().add_bindings(kit::editor::editor_key_bindings()); }

  // A word no other test's cells hold, so a search finds only this test's cells.
  static std::string word() {
    // Hex digits map to the letters a to p, '3' to 'd' and 'f' to 'p', so the word is ten letters
    // long, with no space that could split it and no bracket that would need escaping in a link.
    std::string w = "kw";
    for (char c : base::Uuid::generate_v4().to_string().substr(0, 8))
      w += static_cast<char>('a' + (c >= 'a' ? c - 'a' + 10 : c - '0'));
    return w;
  }

  void open_with_provider(const std::vector<Uuid>& roots, std::optional<Uuid> page = std::nullopt) {
    open(roots, page);
    // The provider gets a weak handle to the editor that holds it, so the two do not keep each
    // other alive.
    update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.set_completion_provider(CombinedCompletionProvider::make(cx.app(), cx.weak_entity()));
    });
  }
  // Selects the cell and presses i, which leaves the caret at the end of the existing text. The
  // assertion ends just this helper, so the calling test goes on after a failure here.
  void edit(const PathIdentifier& path) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().select(path); });
    keys("i");
    ASSERT_TRUE(state().editing().is_editing());
  }
  // Call it only while a text cell is being edited, since the optional cell editor is
  // dereferenced.
  kit::Entity<EditorView> text_editor() {
    return t.app().read(*state().editing().cell_editor()).editor();
  }
  std::string editor_text() { return t.app().read(text_editor()).editor().text(); }
  void set_selection(std::size_t tail, std::size_t head) {
    t.app().update(text_editor(), [&](EditorView& view, auto&) {
      view.editor().set_selections({{tail, head}});
    });
  }
  // Entries carry an index into the items, so the labels follow the order of the entries. A closed
  // menu and an empty one both give an empty list, so a non-empty result proves that the menu is
  // open before a confirming key is pressed.
  std::vector<std::string> menu_labels() {
    std::vector<std::string> labels;
    const auto& menu = t.app().read(text_editor()).completion_menu();
    if (!menu) return labels;
    for (const auto& entry : menu->entries()) labels.push_back(menu->items()[entry.item].label);
    return labels;
  }
  std::vector<Uuid> roots_model() { return t.app().read(state().model()).roots; }
};

TEST_F(CompletionsTest, TypingAWordListsMatchingCellsAndTabInsertsTheLink) {
  const std::string w = word();
  Uuid parent = put("Projects");
  Uuid hit = put("plan " + w + " [draft]", parent);
  Uuid note = put("note");
  open_with_provider({note});
  edit(PathIdentifier::root(note));
  // The last word alone is the query, so "note " stays in front of the link.
  t.simulate_text(win, " " + w);
  ASSERT_EQ(menu_labels(), std::vector<std::string>{"plan " + w + " [draft]"});
  // This reference points into the open menu, so its checks have to come before tab confirms the
  // entry.
  const auto& menu = *t.app().read(text_editor()).completion_menu();
  EXPECT_TRUE(menu.incomplete());
  EXPECT_EQ(menu.items()[0].documentation, "Projects");
  keys("tab");
  // The label's brackets are escaped so the link stays one link.
  EXPECT_EQ(editor_text(),
            "note [plan " + w + " \\[draft\\]](ulvane://cell/" + hit.to_string() + ") ");
  EXPECT_EQ(extract_cell_id_from_completion(editor_text()), hit);
}

TEST_F(CompletionsTest, ASelectionIsTheQueryOnceAndConfirmingReplacesExactlyIt) {
  const std::string w = word();
  Uuid hit = put(w + " target");
  Uuid note = put("");
  open_with_provider({note});
  edit(PathIdentifier::root(note));
  t.simulate_text(win, "see " + w + " here");
  set_selection(4, 4 + w.size());
  keys("ctrl-space");
  ASSERT_EQ(menu_labels(), std::vector<std::string>{w + " target"});
  // The selection serves as the query for one request and must be gone afterwards, or a later
  // request could search for it again.
  EXPECT_FALSE(state().completion_provider()->cell_link_provider().has_cached_selection());
  keys("tab");
  // Two spaces precede "here": the link text ends with one of its own, and the one after the
  // selected word is kept.
  EXPECT_EQ(editor_text(), "see [" + w + " target](ulvane://cell/" + hit.to_string() + ")  here");
}

TEST_F(CompletionsTest, AnEmptyQueryListsRecentCells) {
  put(word());
  Uuid note = put("");
  open_with_provider({note});
  edit(PathIdentifier::root(note));
  keys("ctrl-space");
  auto labels = menu_labels();
  EXPECT_FALSE(labels.empty());
  EXPECT_LE(labels.size(), 50u);
}

TEST_F(CompletionsTest, SlashQueryConvertsTheEditedCellIntoAQueryCell) {
  Uuid cell = put("");
  open_with_provider({cell});
  edit(PathIdentifier::root(cell));
  t.simulate_text(win, "/que");
  ASSERT_EQ(menu_labels(), std::vector<std::string>{"Query Cell"});
  keys("tab");
  // Lets queued work finish before the editing state and the record are read.
  t.run_until_parked();
  // The cell holds nothing but the command: it becomes the query, opened for editing.
  EXPECT_TRUE(state().editing().is_editing());
  EXPECT_TRUE(state().editing().query_editor().has_value());
  EXPECT_EQ(record(cell).type, api::CellType::query());
}

TEST_F(CompletionsTest, ConfirmAsEmbedUsesTheConfirmedEntryAndKeepsTheOtherText) {
  const std::string wa = word();
  Uuid a = put(wa + " alpha");
  Uuid b = put("bravo");
  Uuid parent = put("parent");
  Uuid first = put("first", parent);
  // The cell already holds a link to B after the place where the new link goes.
  const std::string tail = " tail [bravo](ulvane://cell/" + b.to_string() + ") ";
  Uuid current = put(tail, parent);
  open_with_provider({parent});
  edit(PathIdentifier{{parent, current}});
  // Puts the caret before the existing text, so the link to A lands in front of the link to B.
  set_selection(0, 0);
  t.simulate_text(win, wa);
  ASSERT_FALSE(menu_labels().empty());
  keys("cmd-e");
  auto kids = children(parent);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0], first);
  EXPECT_EQ(kids[2], current);
  auto embed = record(kids[1]);
  EXPECT_EQ(embed.type, api::CellType::embed());
  // extract_cell_id_from_completion takes the last link in a text, which here would be B, so
  // finding A shows that the id came from the confirmed entry.
  EXPECT_EQ(embed.ref_id, a);
  // Only the inserted link went; the cell stays in edit mode with the rest of its text.
  EXPECT_TRUE(state().editing().is_editing());
  EXPECT_EQ(editor_text(), tail);
  keys("escape");
  EXPECT_EQ(record(current).content, tail);
}

TEST_F(CompletionsTest, ConfirmAsReferenceOnARootReplacesItOnThePage) {
  // A direct connection to the server's own database creates the page here and, at the end, reads
  // the stored roots without going through the editor.
  auto db = ulv_server::db::Connection::open(cells_editor::testing::editor_server().db_path);
  ASSERT_TRUE(db);
  auto page = ulv_server::queries::create_page(*db, "Page", std::nullopt);
  ASSERT_TRUE(page) << page.error();
  const std::string wa = word();
  Uuid a = put(wa + " alpha");
  Uuid first = put("first root");
  Uuid edited = put("keep this ");
  // The roots must be on the page before it is opened, and their order here gives the indexes
  // checked below.
  for (const Uuid& root : {first, edited}) ASSERT_TRUE(other.add_page_root(*page, root));
  open_with_provider({first, edited}, *page);
  edit(PathIdentifier::root(edited));
  t.simulate_text(win, wa);
  ASSERT_FALSE(menu_labels().empty());
  keys("cmd-r");
  auto roots = roots_model();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], first);
  const Uuid reference = roots[1];
  auto made = record(reference);
  EXPECT_EQ(made.type, api::CellType::ref());
  EXPECT_EQ(made.ref_id, a);
  EXPECT_EQ(made.parent_id, std::nullopt);
  EXPECT_FALSE(state().editing().is_editing());
  EXPECT_EQ(state().selection().selected(), PathIdentifier::root(reference));
  // The old root keeps its own text, and the page holds the new root instead of it.
  EXPECT_EQ(record(edited).content, "keep this ");
  auto stored_roots = ulv_server::queries::get_page_roots(*db, *page);
  ASSERT_TRUE(stored_roots) << stored_roots.error();
  // Counting catches a root that was added twice as well as one that is missing.
  EXPECT_EQ(std::count(stored_roots->begin(), stored_roots->end(), reference), 1);
  EXPECT_EQ(std::count(stored_roots->begin(), stored_roots->end(), edited), 0);
}

TEST_F(CompletionsTest, ReplaceWithEmbedPutsTheEmbedInTheCellsPlace) {
  const std::string wa = word();
  Uuid a = put(wa + " alpha");
  Uuid parent = put("parent");
  Uuid first = put("first", parent);
  Uuid current = put("old ", parent);
  Uuid last = put("last", parent);
  open_with_provider({parent});
  edit(PathIdentifier{{parent, current}});
  t.simulate_text(win, wa);
  ASSERT_FALSE(menu_labels().empty());
  keys("cmd-enter");
  auto kids = children(parent);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0], first);
  EXPECT_EQ(kids[2], last);
  EXPECT_EQ(record(kids[1]).ref_id, a);
  // The replaced cell is not deleted: it loses its parent and keeps its stored text, without the
  // word typed as the query.
  auto detached = record(current);
  EXPECT_EQ(detached.parent_id, std::nullopt);
  EXPECT_EQ(detached.content, "old ");
  EXPECT_FALSE(state().editing().is_editing());
  EXPECT_EQ(state().selection().selected(), (PathIdentifier{{parent, kids[1]}}));
}

TEST_F(CompletionsTest, ARefusedReplacementLeavesTheCellWhereItWas) {
  const std::string w = word();
  // The word stands in the parent's text, so the menu offers the edited cell's own parent.
  Uuid parent = put(w + " parent");
  Uuid first = put("first", parent);
  Uuid current = put("child ", parent);
  open_with_provider({parent});
  edit(PathIdentifier{{parent, current}});
  t.simulate_text(win, w);
  ASSERT_EQ(menu_labels(), std::vector<std::string>{w + " parent"});
  // Embedding the parent under itself is refused.
  keys("cmd-enter");
  // A replacement puts an embed in and takes the old cell out. Neither half may show after a
  // refusal: the children, the parent link and edit mode stay as they were.
  EXPECT_EQ(children(parent), (std::vector<Uuid>{first, current}));
  EXPECT_EQ(record(current).parent_id, parent);
  EXPECT_TRUE(state().editing().is_editing());
}

TEST_F(CompletionsTest, ReplaceWithEmbedOnARootMakesTheChosenCellTheRoot) {
  const std::string wa = word();
  Uuid a = put(wa + " alpha");
  Uuid first = put("first");
  Uuid edited = put("edited ");
  open_with_provider({first, edited});
  edit(PathIdentifier::root(edited));
  t.simulate_text(win, wa);
  ASSERT_FALSE(menu_labels().empty());
  keys("cmd-enter");
  // On a root the chosen cell itself takes the second place among the roots, unlike the child
  // case, where a new cell points to it through ref_id.
  EXPECT_EQ(roots_model(), (std::vector<Uuid>{first, a}));
  EXPECT_EQ(state().selection().selected(), PathIdentifier::root(a));
  EXPECT_EQ(record(edited).content, "edited ");
}

TEST_F(CompletionsTest, ConvertActionsKeepTheSelectionOnItsRow) {
  Uuid parent = put("parent");
  Uuid one = put("one", parent);
  Uuid two = put("two", parent);
  open_with_provider({parent});
  update([&](CellsEditor& e, kit::Context<CellsEditor>&) {
    e.selection().select(PathIdentifier{{parent, one}});
  });
  // Not the selected cell: the selection stays.
  (void)win.update(t.app(), [&](kit::Window& w, kit::App&) {
    w.dispatch_action(cells_editor::ConvertToReferenceAction(two));
  });
  t.run_until_parked();
  EXPECT_EQ(state().selection().selected(), (PathIdentifier{{parent, one}}));
  EXPECT_EQ(record(children(parent)[1]).ref_id, two);
  // The selected cell: the selection follows the new embed.
  (void)win.update(t.app(), [&](kit::Window& w, kit::App&) {
    w.dispatch_action(cells_editor::ConvertToEmbedAction(one));
  });
  t.run_until_parked();
  // The embed is a new cell with its own id, so the selected path has to end in that id and no
  // longer in one.
  const Uuid embed = children(parent)[0];
  EXPECT_EQ(record(embed).ref_id, one);
  EXPECT_EQ(state().selection().selected(), (PathIdentifier{{parent, embed}}));
  // A root cannot be converted: nothing changes.
  (void)win.update(t.app(), [&](kit::Window& w, kit::App&) {
    w.dispatch_action(cells_editor::ConvertToEmbedAction(parent));
  });
  t.run_until_parked();
  EXPECT_EQ(roots_model(), std::vector<Uuid>{parent});
}

}  // namespace
}  // namespace ulvane::ui::completions
