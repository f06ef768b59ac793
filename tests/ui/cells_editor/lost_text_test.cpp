// Text must never be lost or land in another cell: moving the selection while editing, the
// "/query" command, merging a root and deleting a cell with children, typed and clicked
// through the program's own key map against the real server.

#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "src/ui/completions/combined_completion.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

class LostTextTest : public EditorTest {
 protected:
  LostTextTest() : EditorTest(KeyMap::Program) {}

  std::string stored(const Uuid& id) { return record(id).content; }
  kit::ElementQuery frame() {
    t.draw_if_dirty(win);
    return t.query(win);
  }
  bool shows(std::string_view text) { return frame().has_text(text); }
  // A point on the first characters of a drawn text.
  kit::Point on_text(std::string_view text) {
    const kit::Node* node = frame().by_text(text);
    EXPECT_NE(node, nullptr) << text;
    if (!node) return {};
    return {node->layout.bounds.left() + 3, node->layout.bounds.center().y};
  }
  void click_text(std::string_view text, kit::MouseButton button = kit::MouseButton::Left) {
    t.simulate_click(win, on_text(text), button);
    t.run_until_parked();
  }
  void type(std::string_view text) { t.simulate_text(win, text); }
  kit::Entity<kit::editor::EditorView> text_editor() {
    const auto& cell_editor = state().editing().cell_editor();
    EXPECT_TRUE(cell_editor.has_value());
    return t.app().read(*cell_editor).editor();
  }
  std::string editor_text() { return t.app().read(text_editor()).editor().text(); }
  // A page on the server's database whose roots are `roots`, in that order.
  Uuid page_with(const std::vector<Uuid>& roots) {
    auto db = ulv_server::db::Connection::open(editor_server().db_path);
    EXPECT_TRUE(db);
    auto page = ulv_server::queries::create_page(*db, "Page", std::nullopt);
    EXPECT_TRUE(page) << page.error();
    for (const auto& root : roots) EXPECT_TRUE(other.add_page_root(*page, root));
    return *page;
  }
  std::vector<Uuid> page_roots(const Uuid& page) {
    auto db = ulv_server::db::Connection::open(editor_server().db_path);
    EXPECT_TRUE(db);
    auto roots = ulv_server::queries::get_page_roots(*db, page);
    EXPECT_TRUE(roots) << roots.error();
    return roots ? *roots : std::vector<Uuid>{};
  }
  void open_page(const std::vector<Uuid>& roots, const Uuid& page) {
    open(roots, page, editor_server().db_path);
  }
  std::vector<Uuid> roots_model() { return t.app().read(state().model()).roots; }
  void give_completions() {
    update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.set_completion_provider(
          completions::CombinedCompletionProvider::make(cx.app(), cx.weak_entity()));
    });
  }
  std::string query_field(bool title) {
    const auto& q = state().editing().query_editor();
    EXPECT_TRUE(q.has_value());
    if (!q) return {};
    const QueryCellEditor& editor = t.app().read(*q);
    auto view = t.app().read(title ? editor.title_editor() : editor.sql_editor()).editor();
    return t.app().read(view).editor().text();
  }
  void go_offline() { manager().set_api_client(*api::ApiClient::create("http://127.0.0.1:1")); }
  void go_online() { manager().set_api_client(*api::ApiClient::create(editor_server().url)); }
  void watch_events() {
    subscription = t.app().subscribe<CellsEditorEvent>(
        editor, [this](const CellsEditorEvent& event, kit::App&) { events.push_back(event); });
  }

  kit::Subscription subscription;
  std::vector<CellsEditorEvent> events;
};

// Whatever moves the selection while a cell is edited, the typed text is saved into that cell
// first, and nothing reaches the cell the selection went to.
TEST_F(LostTextTest, MovingTheSelectionWhileEditingSavesTheEditedCellFirst) {
  struct Case {
    const char* name;
    kit::MouseButton button;
    const char* clicked;
  };
  for (const Case& c :
       {Case{"a cell link in another row", kit::MouseButton::Left, "go there"},
        Case{"a right click on another row", kit::MouseButton::Right, "target text"}}) {
    SCOPED_TRACE(c.name);
    Uuid alpha = put("alpha");
    Uuid target = put("target text");
    Uuid link = put("[go there](ulvane://cell/" + target.to_string() + ")");
    open({alpha, link, target});
    keys("i");
    ASSERT_TRUE(state().editing().is_editing());
    type("X");
    click_text(c.clicked, c.button);

    EXPECT_FALSE(state().editing().is_editing());
    EXPECT_EQ(selected(), "target text");
    EXPECT_EQ(stored(alpha), "alphaX");
    EXPECT_TRUE(shows("alphaX"));
    // The keys reach the editor again: escape closes a menu, and saves nothing anywhere.
    keys("escape");
    EXPECT_FALSE(state().rows().has_row_context_menu());
    EXPECT_EQ(stored(target), "target text");
    EXPECT_EQ(stored(alpha), "alphaX");
    keys("k");
    EXPECT_NE(selected(), "target text");
  }
}

// A root merged into the root before it leaves the page: its text is shown once.
TEST_F(LostTextTest, BackspaceMergingARootRemovesItsRow) {
  Uuid first = put("Another ");
  api::CellRecord second_record;
  second_record.id = Uuid::generate_v4();
  second_record.content = "root";
  second_record.previous_sibling_id = first;
  save(second_record);
  const Uuid second = second_record.id;
  const Uuid page = page_with({first, second});
  open_page({first, second}, page);
  watch_events();
  keys("j i");
  ASSERT_EQ(editor_text(), "root");
  keys("cmd-left backspace");

  EXPECT_EQ(stored(first), "Another root");
  EXPECT_EQ(roots_model(), std::vector<Uuid>{first});
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_FALSE(shows("root"));
  // Still editing, now the merged cell, with the caret at the join.
  EXPECT_TRUE(state().editing().is_editing());
  EXPECT_EQ(editor_text(), "Another root");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, CellsEditorEvent::Kind::RootDetached);
  EXPECT_EQ(events[0].id, second);
  type("big ");
  keys("escape");
  EXPECT_EQ(stored(first), "Another big root");
  EXPECT_EQ(stored(second), "root");
}

// "/query" never takes the note's text: a cell holding only the command becomes the query,
// any other text stays and the query cell comes right below it. Either way the query's SQL
// field has the keys, and a failure converts nothing.
TEST_F(LostTextTest, TheQueryCommandKeepsTheNotesText) {
  const std::string sql = "SELECT id, content FROM cells LIMIT 10";
  struct Case {
    const char* name;
    std::string text;     // the cell's text before
    const char* moves;    // keys that put the caret where "/que" is typed
    bool under_a_parent;  // a child row, else a root
    bool offline;
    std::string kept;  // the cell's text after; "" when the cell became the query
  };
  const Case cases[] = {
      {"only the command, a root", "", "", false, false, ""},
      {"only the command, a child", "", "", true, false, ""},
      {"a note, a root", "my note", "enter", false, false, "my note"},
      {"a note, a child", "my note", "enter", true, false, "my note"},
      {"the command inside the note", "first\nlast", "up cmd-right enter", false, false,
       "first\nlast"},
      {"offline, only the command", "", "", false, true, ""},
      {"offline, a note", "my note", "enter", false, true, "my note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Uuid parent = put("parent");
    Uuid cell = put(c.text, c.under_a_parent ? std::optional<Uuid>(parent) : std::nullopt);
    Uuid after = put("after", c.under_a_parent ? std::optional<Uuid>(parent) : std::nullopt);
    open(c.under_a_parent ? std::vector<Uuid>{parent} : std::vector<Uuid>{cell, after});
    give_completions();
    if (c.under_a_parent) keys("j");
    keys("i");
    ASSERT_TRUE(state().editing().is_editing());
    if (*c.moves) keys(c.moves);
    type("/que");
    const std::string typed_text = editor_text();
    if (c.offline) go_offline();
    keys("tab");
    t.run_until_parked();
    if (c.offline) {
      go_online();
      EXPECT_TRUE(state().editing().is_editing());
      EXPECT_EQ(editor_text(), typed_text.substr(0, typed_text.rfind('/')) + "/query");
      EXPECT_EQ(record(cell).type, api::CellType::markdown());
      EXPECT_EQ(stored(cell), c.text);
      EXPECT_EQ(c.under_a_parent ? children(parent).size() : roots_model().size(), 2u);
      EXPECT_TRUE(frame().by_id("edit-error"));
      keys("escape");
      continue;
    }
    ASSERT_TRUE(state().editing().is_editing());
    ASSERT_TRUE(state().editing().query_editor().has_value());
    EXPECT_EQ(query_field(false), sql);
    // The SQL field has the keys.
    type(" ");
    EXPECT_EQ(query_field(false).size(), sql.size() + 1);
    EXPECT_EQ(query_field(true), "New Query");
    const std::vector<Uuid> shown = c.under_a_parent ? children(parent) : roots_model();
    if (c.kept.empty()) {
      EXPECT_EQ(record(cell).type, api::CellType::query());
      EXPECT_EQ(shown, (std::vector<Uuid>{cell, after}));
    } else {
      EXPECT_EQ(stored(cell), c.kept);
      if (c.kept.find('\n') == std::string::npos) {
        EXPECT_TRUE(shows(c.kept));
      }
      ASSERT_EQ(shown.size(), 3u);
      EXPECT_EQ(shown[0], cell);
      EXPECT_EQ(shown[2], after);
      EXPECT_EQ(record(shown[1]).type, api::CellType::query());
      EXPECT_EQ(state().selection().selected()->path.back(), shown[1]);
    }
    keys("escape");
    EXPECT_FALSE(state().editing().is_editing());
  }
}

// "Delete Cell" takes the cell alone: its children stand in its place, in its parent or on
// its page, where they are drawn and where the server keeps them.
TEST_F(LostTextTest, DeletingACellLeavesItsChildrenInItsPlace) {
  Uuid first = put("first");
  Uuid kid1 = put("kid one", first);
  put("grandchild", kid1);
  Uuid kid2 = put("kid two", first);
  Uuid second = put("second", kid2);
  put("deep", second);
  Uuid third = put("third", kid2);
  Uuid again = put("again", kid2);
  Uuid below = put("below", again);
  Uuid last = put("last");
  const Uuid page = page_with({first, last});
  open_page({first, last}, page);
  auto confirm = [&](std::string_view key) {
    keys(key);
    t.run_until_parked();
    ASSERT_EQ(t.prompts(win).size(), 1u);
    t.answer_prompt(win, 0);
    t.run_until_parked();
  };

  // A root of the page: its children become roots in its place.
  confirm("backspace");
  EXPECT_EQ(page_roots(page), (std::vector<Uuid>{kid1, kid2, last}));
  EXPECT_EQ(roots_model(), (std::vector<Uuid>{kid1, kid2, last}));
  EXPECT_EQ(record(kid1).parent_id, std::nullopt);
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"kid one", "kid one/grandchild", "---", "kid two",
                                      "kid two/second", "kid two/second/deep", "kid two/third",
                                      "kid two/again", "kid two/again/below", "---", "last"}));
  EXPECT_TRUE(shows("grandchild"));
  EXPECT_EQ(selected(), "kid one");

  // "Delete All" is unchanged: the cell goes with everything below it.
  keys("j j j");
  ASSERT_EQ(selected(), "kid two/second");
  confirm("cmd-backspace");
  EXPECT_EQ(children(kid2), (std::vector<Uuid>{third, again}));
  EXPECT_FALSE(shows("deep"));

  // A child: its children go into its parent, in its place.
  keys("j");
  ASSERT_EQ(selected(), "kid two/again");
  confirm("backspace");
  EXPECT_EQ(children(kid2), (std::vector<Uuid>{third, below}));
  EXPECT_TRUE(shows("below"));
  // The selection goes where it went before the children stayed: past the deleted subtree.
  EXPECT_EQ(selected(), "last");
  EXPECT_EQ(page_roots(page), (std::vector<Uuid>{kid1, kid2, last}));
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
