// Query cells in the cells editor, against the real server: editing the title and SQL, saving
// them with the cell's tags and running the query, the "/query" command, and opening a result's
// location as a root.

#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "kit/syntax/syntax.hpp"
#include "src/backend/query_content.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

using backend::QueryCellContent;

// Query cells are driven through the editor window and checked against what reached the server. A
// typical test puts records there through the separate client `other`, opens them as roots, edits
// with keystrokes ("i" starts, escape saves and closes) and compares the rows, the editing state
// and the record read back. The field helpers look up the title and SQL editors anew on each call,
// so they need a query cell that is being edited. The last test uses no window and checks the SQL
// highlighting by itself.
class QueryCellsTest : public EditorTest {
 protected:
  // The tests send keys such as cmd-a and backspace to the title and SQL fields, which take them
  // through these bindings.
  QueryCellsTest() { t.app().keymap().add_bindings(kit::editor::editor_key_bindings()); }

  // `put` is given no content or tags of this kind, so the cell is created first and its record is
  // then read back, filled in and saved under the same id. The text "query" stays the name by
  // which `rows()` and `roots()` list the cell.
  Uuid put_query(const QueryCellContent& content, std::vector<std::string> tags = {}) {
    Uuid id = put("query", std::nullopt, api::CellType::query());
    api::CellRecord record = *other.get_cell(id).value();
    record.content = *content.to_json_string();
    record.tags = std::move(tags);
    save(record);
    return id;
  }
  // The result has two layers: the outer one says the request worked, the inner one that the cell
  // exists. If either is missing the test is marked failed and an empty record comes back, so the
  // caller's comparisons can still run.
  api::CellRecord stored(const Uuid& id) {
    auto record = other.get_cell(id);
    EXPECT_TRUE(record && *record);
    return record && *record ? **record : api::CellRecord{};
  }
  // A word no other test's cells contain, so a query over the shared server finds only ours.
  std::string marker() { return "marker-" + Uuid::generate_v4().to_string(); }
  // The text goes between the quotes as it is, so it must not contain a single quote. The
  // comparison is with the whole content: a query cell whose JSON merely mentions the word is no
  // hit.
  std::string select_content(const std::string& text) {
    return "SELECT id, content FROM cells WHERE content = '" + text + "'";
  }

  // The EXPECT records a failure but does not stop the dereference below it, so callers first
  // assert that a query editor is open.
  const QueryCellEditor& query_editor() {
    const auto& q = state().editing().query_editor();
    EXPECT_TRUE(q.has_value());
    return t.app().read(*q);
  }
  kit::Entity<kit::editor::EditorView> field(bool title) {
    const auto& q = query_editor();
    return t.app().read(title ? q.title_editor() : q.sql_editor()).editor();
  }
  std::string field_text(bool title) { return t.app().read(field(title)).editor().text(); }
  bool field_focused(bool title) {
    return t.app().read(field(title)).focus_handle().is_focused(t.window(win));
  }
  // Swaps the whole text without keystrokes. `set_text` works on the inner editor, so `changed` is
  // called on the view afterwards, within the same update.
  void replace_field(bool title, std::string_view text) {
    t.app().update(field(title), [&](kit::editor::EditorView& view, auto& ecx) {
      view.editor().set_text(text);
      view.changed(ecx);
    });
  }
  // Only the manager's client is replaced. `other` keeps its connection, so `stored` can still
  // read the real server after this.
  void go_offline() { manager().set_api_client(*api::ApiClient::create("http://127.0.0.1:1")); }
};

TEST_F(QueryCellsTest, EditedQueryIsSavedWithItsTagsAndRunItsResultsShownAsRows) {
  const std::string word = marker();
  Uuid hit1 = put(word);
  Uuid hit2 = put(word);
  // The stored SQL looks for "nothing-" plus the marker, which no cell contains, so any result
  // rows seen later must come from the edited SQL.
  Uuid query = put_query({"Old title", select_content("nothing-" + word), 5}, {"work", "sql"});
  open({query});
  EXPECT_EQ(rows(), (std::vector<std::string>{"query"}));

  keys("i");
  ASSERT_TRUE(state().editing().is_editing());
  // A query cell is edited in its own two-field editor; the plain cell editor stays absent.
  EXPECT_FALSE(state().editing().cell_editor().has_value());
  EXPECT_EQ(field_text(true), "Old title");
  EXPECT_EQ(field_text(false), select_content("nothing-" + word));
  EXPECT_TRUE(field_focused(false));
  // The render keeps the focus in whichever field has it.
  t.draw(win);
  EXPECT_TRUE(field_focused(false));

  keys("cmd-a backspace");
  t.simulate_text(win, "SELECT 1");
  EXPECT_EQ(field_text(false), "SELECT 1");
  replace_field(false, select_content(word));
  // An emptied title is saved empty; nothing is filled in.
  t.app().read(*state().editing().query_editor()).focus_title(t.window(win), t.app());
  keys("cmd-a backspace");
  EXPECT_EQ(field_text(true), "");
  keys("escape");
  ASSERT_FALSE(state().editing().is_editing());
  EXPECT_FALSE(state().editing().query_editor().has_value());

  api::CellRecord record = stored(query);
  auto saved = QueryCellContent::from_json(record.content);
  ASSERT_TRUE(saved) << record.content;
  // The third value was stored as 5 and comes back as 100: the save does not carry the old one
  // over.
  EXPECT_EQ(*saved, (QueryCellContent{"", select_content(word), 100}));
  EXPECT_EQ(record.tags, (std::vector<std::string>{"work", "sql"}));
  EXPECT_EQ(state().editing().cell_version(query), 1u);

  // The changed query ran: its results are the query cell's rows.
  auto shown = state().rows().visible_rows();
  std::vector<Uuid> result_ids;
  for (const auto& row : shown)
    if (row.is_cell() && row.path.path.size() == 2) result_ids.push_back(row.cell_id);
  // The SQL has no ORDER BY, so the server may return the two hits in either order; both lists are
  // sorted before they are compared.
  std::sort(result_ids.begin(), result_ids.end());
  std::vector<Uuid> expected{hit1, hit2};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(result_ids, expected);
}

TEST_F(QueryCellsTest, AFailedSaveKeepsTheEditorOpenAndWritesNoTags) {
  Uuid query = put_query({"Title", "SELECT id FROM cells LIMIT 1", 100}, {"keep"});
  open({query});
  keys("i");
  ASSERT_TRUE(state().editing().query_editor().has_value());
  replace_field(true, "Changed");
  // The connection is cut only after the editor is open and changed, so the save on escape is the
  // step that fails.
  go_offline();
  keys("escape");
  EXPECT_TRUE(state().editing().is_editing());
  ASSERT_TRUE(state().editing().edit_error().has_value());
  EXPECT_EQ(field_text(true), "Changed");
  // A successful save raises the version from 0 to 1, as the test above shows; here it must stay
  // at 0.
  EXPECT_EQ(state().editing().cell_version(query), 0u);
  EXPECT_EQ(QueryCellContent::from_json(stored(query).content)->title, "Title");
}

TEST_F(QueryCellsTest, ContentThatIsNotQueryJsonOpensTheDefaultQuery) {
  for (const std::string content : {"", "not json", "[1, 2"}) {
    SCOPED_TRACE(content);
    Uuid query = put("query", std::nullopt, api::CellType::query());
    api::CellRecord record = stored(query);
    // `put_query` can only write valid query JSON, so the broken content is saved into the record
    // directly. No escape follows in this loop, so the edit is never saved and the server must
    // still hold the same text at the end of the pass.
    record.content = content;
    save(record);
    open({query});
    keys("i");
    ASSERT_TRUE(state().editing().query_editor().has_value());
    EXPECT_EQ(field_text(true), "New Query");
    EXPECT_EQ(field_text(false), "SELECT id, content FROM cells LIMIT 10");
    // The row shows the broken text until a save replaces it.
    EXPECT_EQ(stored(query).content, content);
  }
}

TEST_F(QueryCellsTest, SplitAndMergeDoNothingInAQueryCell) {
  Uuid before = put("before");
  Uuid query = put_query({"Title", "SELECT id FROM cells LIMIT 0", 100});
  open({before, query});
  // "i" edits the selected cell, so the query is selected explicitly. It is the second root, which
  // gives a merge a row above it to join.
  update([&](CellsEditor& e, auto&) { e.selection().select(PathIdentifier::root(query)); });
  keys("i");
  ASSERT_TRUE(state().editing().query_editor().has_value());
  keys("shift-enter");
  // Backspace at the start of the title: the merge finds no plain cell editor.
  t.app().read(*state().editing().query_editor()).focus_title(t.window(win), t.app());
  t.app().update(field(true), [](kit::editor::EditorView& view, auto&) {
    view.editor().set_selections({{0, 0}});
  });
  keys("backspace");
  EXPECT_TRUE(state().editing().is_editing());
  // A split would have added a root and a merge would have removed one or changed "before".
  EXPECT_EQ(roots(), (std::vector<std::string>{"before", "query"}));
  EXPECT_EQ(stored(before).content, "before");
  EXPECT_EQ(field_text(true), "Title");
}

TEST_F(QueryCellsTest, QueryCommandConvertsOnlyAMarkdownCellAndOpensItsEditor) {
  Uuid plain = put("plain");
  Uuid target = put("target");
  // The target is a Markdown cell, so refusing the reference shows that the cell's own type
  // counts, not that of the cell it points to.
  Uuid ref = put("ref", std::nullopt, api::CellType::ref(), target);
  open({plain, ref});

  // Selects a path and then runs the command in a window update, since the handler needs the
  // window as well as the editor's context. The result is carried out of the nested callbacks by
  // reference.
  auto run = [&](std::optional<PathIdentifier> selected) {
    update([&](CellsEditor& e, auto&) { e.selection().select(selected); });
    base::Result<void> result;
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
        result = e.editing().handle_query_command(e, w, cx);
      });
    });
    return result;
  };

  EXPECT_FALSE(run(std::nullopt));
  EXPECT_FALSE(run(PathIdentifier::root(ref)));
  EXPECT_EQ(stored(ref).type, api::CellType::ref());
  EXPECT_FALSE(state().editing().query_editor().has_value());

  ASSERT_TRUE(run(PathIdentifier::root(plain)));
  EXPECT_EQ(stored(plain).type, api::CellType::query());
  EXPECT_TRUE(state().editing().query_editor().has_value());
  EXPECT_EQ(field_text(false), "SELECT id, content FROM cells LIMIT 10");
  // Converting it again is refused and leaves it as it is.
  EXPECT_FALSE(run(PathIdentifier::root(plain)));
  EXPECT_EQ(stored(plain).type, api::CellType::query());
}

TEST_F(QueryCellsTest, BreadcrumbClickOpensTheResultOrTheClickedAncestorAsARoot) {
  Uuid top = put("top");
  Uuid middle = put("middle", top);
  Uuid result = put("result", middle);
  Uuid other_root = put("other");
  open({other_root});
  // Runs from the top ancestor down to the result itself, which is the last entry.
  const std::vector<Uuid> breadcrumb{top, middle, result};
  auto click = [&](std::size_t depth, bool command) {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(editor, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
        e.open_query_child_as_root(breadcrumb, depth, command, w, cx);
      });
    });
  };
  click(1, false);  // whichever item: the result itself, with its full path
  EXPECT_EQ(roots(), (std::vector<std::string>{"result", "other"}));
  EXPECT_EQ(path(t.app().read(state().model()).root_paths.at(result)), "top/middle/result");
  click(2, false);  // already shown: not added twice
  EXPECT_EQ(roots(), (std::vector<std::string>{"result", "other"}));
  // With command held, the depth counts entries from the top: 2 covers top and middle, so middle
  // is opened, not the entry at index 2, which is the result.
  click(2, true);
  EXPECT_EQ(roots(), (std::vector<std::string>{"middle", "result", "other"}));
}

TEST(QuerySqlHighlights, TheQueryCompilesAgainstTheGrammarAndColoursAStatement) {
  auto registry = query_sql_registry();
  auto grammar = registry->find("SQL");
  ASSERT_TRUE(grammar);
  EXPECT_TRUE(grammar->errors().empty());
  ASSERT_TRUE(grammar->highlights());
  const std::string text = "SELECT id FROM cells WHERE n = 12 AND x = 'a' -- note";
  kit::syntax::SyntaxTree tree(registry, "SQL");
  tree.parse(text);
  // Looking up a text that was never captured yields an empty string, so a missing highlight fails
  // its comparison below instead of passing unnoticed.
  std::map<std::string, std::string> captures;  // first capture of each text
  for (const auto& span : tree.highlights(text, {0, text.size()}))
    captures.emplace(text.substr(span.start, span.end - span.start), span.capture);
  EXPECT_EQ(captures["SELECT"], "keyword");
  EXPECT_EQ(captures["AND"], "keyword.operator");
  EXPECT_EQ(captures["'a'"], "string");
  EXPECT_EQ(captures["="], "operator");
  EXPECT_EQ(captures["-- note"], "comment");
  EXPECT_TRUE(registry->theme()->color_for("keyword").has_value());
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
