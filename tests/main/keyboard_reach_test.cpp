// What a person reaches with the keys and the mouse in the running program: start-up's own
// composition, driven by typed keys and clicks, checked against what is drawn and stored.

#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

class KeyboardReach : public ProgramTest {
 protected:
  kit::AnyWindowHandle main() {
    auto w = main_window();
    EXPECT_TRUE(w);
    return *w;
  }
  std::size_t page_count() {
    auto conn = db().connect();
    return ulv_server::queries::get_all_pages(conn)->size();
  }
  std::size_t folder_count() {
    auto conn = db().connect();
    return ulv_server::queries::get_all_folders(conn)->size();
  }
  // Right-clicks the row that draws `text`.
  void open_row_menu(std::string_view text) { click_text(main(), text, kit::MouseButton::Right); }
  // The page title above the rows, drawn inside its label.
  bool title_shows(std::string_view text) {
    auto query = drawn(main());
    const auto* label = query.by_id("page-title-label");
    if (!label) return false;
    for (const auto* node : query.all())
      if (node->kind == kit::Node::Kind::Text && node->layout.painted && node->text() == text &&
          label->layout.bounds.contains(node->layout.bounds.center()))
        return true;
    return false;
  }
  std::optional<std::string> stored_title(const Uuid& page) {
    auto conn = db().connect();
    return *ulv_server::queries::get_page_title(conn, page);
  }
  bool hit_selected(std::size_t index) {
    const auto* hit = drawn(main()).by_id("search-hit-" + std::to_string(index));
    return hit && hit->style.background == kit::rgb(0xe8f4ff);
  }
};

TEST_F(KeyboardReach, TheRestoredPageTakesTheKeysRightAfterStartUp) {
  auto first = cell("first root");
  auto second = cell("second root");
  last_opened(page("Restored", {first, second}));
  start();
  ASSERT_TRUE(shown(main_window()));
  ASSERT_EQ(key_window(), main_window());
  ASSERT_TRUE(draws(*main_window(), "second root"));

  // j selects the second root, i edits it, the typed text is saved on escape.
  ASSERT_NE(key_contexts(main()).find("CellsEditorVisual"), std::string::npos)
      << "keys go to " << key_contexts(main());
  press("j i");
  ASSERT_NE(key_contexts(main()).find("CellsEditorEditing"), std::string::npos)
      << key_contexts(main());
  type("!");
  press("escape");
  EXPECT_EQ(content_of(second), "second root!");
  EXPECT_EQ(content_of(first), "first root");
}

// The rows' keys and the first keys of their sequences (j, k, g, d, y, z, t, o) are letters
// like any other while a cell's text or the in-page search field has the keyboard.
TEST_F(KeyboardReach, TheRowsKeysTypeAsTextInACellAndInTheSearchField) {
  auto first = cell("first");
  auto other = cell("other");
  last_opened(page("Letters", {first, other}));
  start();
  ASSERT_TRUE(draws(main(), "other"));
  press("g g i");
  press("cmd-right");
  // The last word matches no cell, so no link menu waits for the escape.
  type(" j k g d y c z z t d o qx");
  press("escape");
  EXPECT_EQ(content_of(first), "first j k g d y c z z t d o qx");
  EXPECT_EQ(content_of(other), "other");

  press("cmd-f");
  ASSERT_NE(key_contexts(main()).find("CellsSearchBar"), std::string::npos)
      << "keys go to " << key_contexts(main());
  type("z z t d o");
  EXPECT_TRUE(settle_until([&] { return draws(main(), "1/1"); }))
      << "the search did not find the one cell holding the typed text";
}

TEST_F(KeyboardReach, NewPageAndNewFolderKeysWorkFromTheSidebar) {
  auto existing = page("Existing page");
  (void)existing;
  start();
  click_text(main(), "Existing page");
  const auto before = page_count();
  press("cmd-n");
  EXPECT_EQ(page_count(), before + 1);
  // The new page's row is being renamed: typed text names it.
  press("cmd-a");
  type("Groceries");
  press("enter");
  EXPECT_TRUE(settle_until([&] { return draws(main(), "Groceries"); }));

  click_text(main(), "Groceries");
  const auto folders = folder_count();
  press("cmd-shift-n");
  EXPECT_EQ(folder_count(), folders + 1);
}

// The sidebar's own keys: j moves to the next row and opens its page, shift-r renames it, and
// while the rename has the keyboard the same letters are the new name.
TEST_F(KeyboardReach, TheSidebarKeysMoveOpenAndRenameAndTypeIntoTheRename) {
  page("Alpha page");
  auto beta = page("Beta page");
  start();
  click_text(main(), "Alpha page");
  ASSERT_NE(key_contexts(main()).find("FileSidebar"), std::string::npos) << key_contexts(main());
  ASSERT_TRUE(settle_until([&] { return title_shows("Alpha page"); }));
  press("j");
  EXPECT_TRUE(settle_until([&] { return title_shows("Beta page"); }));
  press("shift-r");
  press("cmd-a");
  type("jky space");
  press("enter");
  EXPECT_TRUE(settle_until([&] { return draws(main(), "jky space"); }));
  EXPECT_EQ(stored_title(beta), std::optional<std::string>("jky space"));
}

// Escape drops a rename with what was typed into it, whatever modifiers are held, and the tree
// has its keys again.
TEST_F(KeyboardReach, EscapeLeavesASidebarRenameUnchangedAndGivesTheTreeItsKeys) {
  auto alpha = page("Alpha page");
  auto beta = page("Beta page");
  start();
  click_text(main(), "Alpha page");
  ASSERT_TRUE(settle_until([&] { return title_shows("Alpha page"); }));
  struct Case {
    std::string escape;
    Uuid renamed;
    std::string title;
    std::string next_key;
    std::string next_title;
  };
  for (const Case& c : {Case{"escape", alpha, "Alpha page", "j", "Beta page"},
                        Case{"shift-escape", beta, "Beta page", "k", "Alpha page"}}) {
    SCOPED_TRACE(c.escape);
    press("shift-r");
    press("cmd-a");
    type("jky x");
    ASSERT_NE(key_contexts(main()).find("Editor"), std::string::npos) << key_contexts(main());
    press(c.escape);
    EXPECT_EQ(key_contexts(main()).find("Editor"), std::string::npos)
        << "the rename still has the keyboard: " << key_contexts(main());
    EXPECT_FALSE(draws(main(), "jky x"));
    EXPECT_EQ(stored_title(c.renamed), std::optional<std::string>(c.title));
    press(c.next_key);
    EXPECT_TRUE(settle_until([&] { return title_shows(c.next_title); }));
  }
}

// The page title's editor takes every letter; escape leaves the title as it was, enter renames.
TEST_F(KeyboardReach, ThePageTitleTakesEveryLetterAndEscapeCancelsWhileEnterRenames) {
  auto root = cell("titled root");
  auto id = page("Old title", {root});
  last_opened(id);
  start();
  ASSERT_TRUE(settle_until([&] { return title_shows("Old title"); }));
  click_id(main(), "page-title-label");
  press("cmd-a");
  type("jky x");
  press("escape");
  EXPECT_TRUE(title_shows("Old title"));
  EXPECT_EQ(stored_title(id), std::optional<std::string>("Old title"));

  click_id(main(), "page-title-label");
  press("cmd-a");
  type("New jky");
  press("enter");
  EXPECT_TRUE(settle_until([&] { return title_shows("New jky"); }));
  EXPECT_EQ(stored_title(id), std::optional<std::string>("New jky"));
}

TEST_F(KeyboardReach, CmdCommaOpensTheSettingsWindowFromTheMainWindow) {
  auto root = cell("settings root");
  last_opened(page("Settings page", {root}));
  start();
  ASSERT_FALSE(shown(settings_window()));
  press("cmd-,");
  EXPECT_TRUE(shown(settings_window()));
}

TEST_F(KeyboardReach, UpAndDownMoveThroughSearchHitsWhileTheFieldHasTheKeys) {
  for (const char* text : {"kestrel alpha", "kestrel beta", "kestrel gamma"}) cell(text);
  auto root = cell("page root");
  last_opened(page("Search page", {root}));
  start();
  press("cmd-k");
  type("kestrel");
  ASSERT_TRUE(settle_until([&] { return drawn(main()).by_id("search-hit-2") != nullptr; }));
  EXPECT_TRUE(hit_selected(0));
  press("down");
  EXPECT_TRUE(hit_selected(1));
  press("down");
  EXPECT_TRUE(hit_selected(2));
  press("up");
  EXPECT_TRUE(hit_selected(1));
  EXPECT_FALSE(hit_selected(0));
}

TEST_F(KeyboardReach, EscapeClosesTheRowMenuAndTheKeysComeBackToTheEditor) {
  auto first = cell("menu first");
  auto second = cell("menu second");
  auto third = cell("menu third");
  last_opened(page("Menus", {first, second, third}));
  start();
  open_row_menu("menu second");
  ASSERT_TRUE(draws(main(), "Delete Cell"));
  press("escape");
  EXPECT_FALSE(draws(main(), "Delete Cell"));
  ASSERT_NE(key_contexts(main()).find("CellsEditorVisual"), std::string::npos)
      << "keys go to " << key_contexts(main());
  // The right click selected the second row; j now moves on to the third.
  press("j i");
  type("!");
  press("escape");
  EXPECT_EQ(content_of(third), "menu third!");
  EXPECT_EQ(content_of(second), "menu second");
}

TEST_F(KeyboardReach, RowMenuEntriesAreChosenWithArrowsAndEnterAndThePromptGivesTheKeysBack) {
  auto first = cell("keep me");
  auto second = cell("delete me");
  auto third = cell("after");
  auto id = page("Delete by keys", {first, second, third});
  last_opened(id);
  start();
  open_row_menu("delete me");
  // The row of a root shows only the delete entries.
  press("down enter");
  auto prompts = t.prompts(main());
  ASSERT_EQ(prompts.size(), 1u);
  t.answer_prompt(main(), 0);
  settle();
  EXPECT_TRUE(settle_until([&] { return !draws(main(), "delete me"); }));
  // After the prompt the editor has the keys again.
  press("g g i");
  type("?");
  press("escape");
  EXPECT_EQ(content_of(first), "keep me?");
}

TEST_F(KeyboardReach, TypingTWInTheFocusWindowsSearchFieldIsText) {
  auto root = cell("focus root");
  cell("network notes");
  last_opened(page("Focus page", {root}));
  start();
  press("shift-w");  // the selected root goes to the focus roots
  press("cmd-w");    // the main window hides; the focus window takes over
  ASSERT_TRUE(settle_until([&] { return shown(focus_window()); }));
  auto focus = *focus_window();
  click_text(focus, "focus root");
  const bool transparent = t.platform_window(focus).transparent();
  press("cmd-k");
  ASSERT_NE(key_contexts(focus).find("[Editor"), std::string::npos)
      << "keys go to " << key_contexts(focus);
  type("network");
  // All seven letters reached the field: the search finds the cell, and the window kept its look.
  EXPECT_TRUE(settle_until([&] { return draws(focus, "network notes"); }));
  EXPECT_EQ(t.platform_window(focus).transparent(), transparent);
}

class EmptyPage : public KeyboardReach, public ::testing::WithParamInterface<const char*> {};

TEST_P(EmptyPage, TakesItsFirstCellFromAClickAndATypedKey) {
  auto id = page("Empty page");
  last_opened(id);
  start();
  click_id(main(), "page-area");
  press(GetParam());
  ASSERT_NE(key_contexts(main()).find("CellsEditorEditing"), std::string::npos)
      << "keys go to " << key_contexts(main());
  type("first words");
  press("escape");
  auto roots = roots_of(id);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(content_of(roots[0]), "first words");
}

INSTANTIATE_TEST_SUITE_P(Keys, EmptyPage, ::testing::Values("o", "shift-o", "enter", "cmd-n"));

}  // namespace
}  // namespace ulvane::testing
