/*
 * Provides the two-field editor for a query cell and the SQL highlighting it uses. The highlight
 * query is assembled from word lists, and each node name is first tried against the SQL grammar,
 * so that one unknown name cannot spoil the whole query. query_sql_registry joins that query to
 * the grammar and the editing theme once, and every editor shares the result.
 * QueryCellEditor::create moves the cell's title and SQL into two CellEditor entities; from then
 * on they hold the text, and get_content reads it back from them.
 */
#include "src/ui/cells_editor/query_cell_editor.hpp"

#include <tree_sitter/api.h>

#include <sstream>
#include <string_view>

#include "src/languages/language_registry.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/one_dark_theme.hpp"

namespace ulvane::ui::cells_editor {

namespace {

// The defaults are real text that goes into a cell's content, while the placeholders below are
// only handed to the fields as their hints.
constexpr std::string_view kDefaultTitle = "New Query";
constexpr std::string_view kDefaultSql = "SELECT id, content FROM cells LIMIT 10";
constexpr std::string_view kTitlePlaceholder = "Query Title";
constexpr std::string_view kSqlPlaceholder = "SELECT id, content FROM cells WHERE ...";

// Words after "keyword_" in each group, in the order the captures are listed.
constexpr std::string_view kCallKeywords = "gist btree hash spgist gin brin array object_id";
// Adjacent literals are joined as they stand, so every line but the last must end in a space.
// Without it "auto_increment" and "default" would merge into one unknown name, which alternation()
// would drop without a word.
constexpr std::string_view kAttributeKeywords =
    "asc desc terminated escaped unsigned nulls last delimited replication auto_increment "
    "default collate concurrently engine always generated preceding following first "
    "current_timestamp immutable atomic parallel leakproof safe cost strict";
constexpr std::string_view kStorageKeywords =
    "materialized recursive temp temporary unlogged external parquet csv rcfile textfile orc "
    "avro jsonfile sequencefile volatile";
// "end" is listed with the statement keywords, so the closing word of a CASE expression is
// captured as @keyword; the theme gives both captures the same colour.
constexpr std::string_view kConditionalKeywords = "case when then else";
constexpr std::string_view kStatementKeywords =
    "select from where index join primary delete create show unload insert merge distinct "
    "replace update into overwrite matched values value attribute set left right outer inner "
    "full order partition group with without as having limit offset table tables key "
    "references foreign constraint force use for if exists column columns cross lateral "
    "natural alter drop add view end is using between window no data type rename to schema "
    "owner authorization all any some returning begin commit rollback transaction only like "
    "similar over change modify after before range rows groups exclude current ties others "
    "zerofill format fields row sort compute comment location cached uncached lines stored "
    "virtual partitioned analyze explain verbose truncate rewrite optimize vacuum cache "
    "language called conflict declare filter function input name oid oids precision regclass "
    "regnamespace regproc regtype restricted return returns separator setof stable support "
    "tblproperties trigger unsafe admin connection cycle database encrypted increment logged "
    "none owned password reset role sequence start restart tablespace until user valid action "
    "definer invoker security extension version out inout variadic ordinality session "
    "isolation level serializable repeatable read write committed uncommitted deferrable names "
    "zone immediate deferred constraints snapshot characteristics off follows precedes each "
    "instead of initially old new referencing statement execute procedure copy delimiter "
    "encoding escape force_not_null force_null force_quote freeze header match program quote "
    "stdin extended main plain storage compression duplicate";
constexpr std::string_view kQualifierKeywords =
    "restrict unbounded unique cascade delayed high_priority low_priority ignore nothing check "
    "option local cascaded wait nowait metadata incremental bin_pack noscan stats statistics "
    "maxvalue minvalue";
// Nodes of built-in types; `double` is a node of its own, not a keyword.
constexpr std::string_view kBuiltinTypeNodes =
    "keyword_int keyword_null keyword_boolean keyword_binary keyword_varbinary keyword_image "
    "keyword_bit keyword_inet keyword_character keyword_smallserial keyword_serial "
    "keyword_bigserial keyword_smallint keyword_mediumint keyword_bigint keyword_tinyint "
    "keyword_decimal keyword_float keyword_double keyword_numeric keyword_real double "
    "keyword_money keyword_smallmoney keyword_char keyword_nchar keyword_varchar "
    "keyword_nvarchar keyword_varying keyword_text keyword_string keyword_uuid keyword_json "
    "keyword_jsonb keyword_xml keyword_bytea keyword_enum keyword_date keyword_datetime "
    "keyword_time keyword_datetime2 keyword_datetimeoffset keyword_smalldatetime "
    "keyword_timestamp keyword_timestamptz keyword_geometry keyword_geography keyword_box2d "
    "keyword_box3d keyword_interval";
// Words are grouped one by one, not by clause: in ORDER BY, "order" is a statement keyword and
// "by" belongs here.
constexpr std::string_view kOperatorKeywords = "in and or not by on do union except intersect";

// Splits on any run of whitespace, so no empty words come out, and puts the prefix before each:
// "gist btree" with "keyword_" gives "keyword_gist" and "keyword_btree".
std::vector<std::string> words(std::string_view text, std::string_view prefix = {}) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(std::string(prefix) + word);
  return out;
}

// Null when the built-in grammars include no SQL; query_sql_highlights then returns an empty
// query.
const TSLanguage* sql_language() {
  for (const auto& info : kit::syntax::builtin_grammars())
    if (info.name == "sql") return info.language;
  return nullptr;
}

// Tree-sitter checks node and field names while it compiles a query, so a trial compile shows
// whether the grammar knows them. It does not run predicates such as #match?, so their regular
// expressions go unchecked here.
bool compiles(const TSLanguage* language, const std::string& pattern) {
  uint32_t offset = 0;
  // The API requires both output arguments, though only success or failure matters here.
  TSQueryError error = TSQueryErrorNone;
  TSQuery* query = ts_query_new(language, pattern.data(), static_cast<uint32_t>(pattern.size()),
                                &offset, &error);
  if (!query) return false;
  // The compiled query belongs to the caller and would leak if it were not deleted.
  ts_query_delete(query);
  return true;
}

// An alternation of the named nodes (or quoted tokens) the grammar has, with its capture; a
// name the grammar lacks would make the whole query fail, so it is left out.
std::string alternation(const TSLanguage* language, const std::vector<std::string>& names,
                        std::string_view capture, bool tokens = false) {
  // For keyword_true and keyword_false with @boolean the result is `[ (keyword_true)
  // (keyword_false) ] @boolean` and a newline.
  std::string out = "[";
  bool any = false;
  for (const auto& name : names) {
    // Named nodes go in parentheses and literal tokens in quotes. Nothing is escaped, so a token
    // must not contain a quote or a backslash.
    std::string node = tokens ? "\"" + name + "\"" : "(" + name + ")";
    // Each name is tried alone, so an unknown one costs only itself and not its whole group.
    if (!compiles(language, node)) continue;
    out += " " + node;
    any = true;
  }
  // Empty brackets are not a valid pattern, so a group with no known names adds nothing at all.
  if (!any) return {};
  return out + " ] " + std::string(capture) + "\n";
}

}  // namespace

backend::QueryCellContent default_query_content() {
  return {std::string(kDefaultTitle), std::string(kDefaultSql), kQueryMaxResults};
}

// The captures may overlap: the literal 42 matches both @string and @number, and -1.5 both @string
// and @float. In the raw strings `\\d` keeps both backslashes, which the query's own string syntax
// then reduces to the `\d` that the regular expression needs.
std::string query_sql_highlights() {
  const TSLanguage* language = sql_language();
  if (!language) return {};
  std::string query;
  // Structural patterns, each kept only when the grammar has its nodes and fields.
  for (std::string pattern : {
           "(object_reference name: (identifier) @type)",
           "(invocation (object_reference name: (identifier) @function.call))",
           "(relation alias: (identifier) @variable)",
           "(field name: (identifier) @field)",
           "(term alias: (identifier) @variable)",
           "(term value: (cast name: (keyword_cast) @function.call))",
           "(literal) @string",
           "(comment) @comment @spell",
           "(marginalia) @comment",
           R"(((literal) @number (#match? @number "^[-+]?\\d+$")))",
           R"(((literal) @float (#match? @float "^[-+]?\\d*\\.\\d*$")))",
           "(parameter) @parameter",
       }) {
    // A pattern the grammar cannot satisfy is skipped, and the rest still apply.
    if (compiles(language, pattern)) query += pattern + "\n";
    // Keeps the call keywords right after the invocation pattern in the query. They are added even
    // if that pattern itself was skipped.
    if (pattern.starts_with("(invocation"))
      query += alternation(language, words(kCallKeywords, "keyword_"), "@function.call");
  }
  query += alternation(language, {"keyword_true", "keyword_false"}, "@boolean");
  query += alternation(language, words(kAttributeKeywords, "keyword_"), "@attribute");
  query += alternation(language, words(kStorageKeywords, "keyword_"), "@storageclass");
  query += alternation(language, words(kConditionalKeywords, "keyword_"), "@conditional");
  query += alternation(language, words(kStatementKeywords, "keyword_"), "@keyword");
  query += alternation(language, words(kQualifierKeywords, "keyword_"), "@type.qualifier");
  // This list already holds full node names, because `double` has no "keyword_" form, so no prefix
  // is given.
  query += alternation(language, words(kBuiltinTypeNodes), "@type.builtin");
  query += alternation(language, words(kOperatorKeywords, "keyword_"), "@keyword.operator");
  // Operators and punctuation are matched as literal tokens, hence the final `true`; op_other and
  // op_unary_other are named nodes and go without it.
  query += alternation(language, words("+ - * / % ^ := = < <= != >= > <>"), "@operator", true);
  query += alternation(language, {"op_other", "op_unary_other"}, "@operator");
  query += alternation(language, {"(", ")"}, "@punctuation.bracket", true);
  query += alternation(language, {";", ",", "."}, "@punctuation.delimiter", true);
  return query;
}

std::shared_ptr<const kit::syntax::GrammarRegistry> query_sql_registry() {
  // Built on the first call and kept for the life of the program, since assembling the query means
  // a trial compile for every candidate name. Initialisation of a local static is thread-safe, and
  // later calls only copy the pointer.
  static const std::shared_ptr<const kit::syntax::GrammarRegistry> registry = [] {
    auto r = std::make_shared<kit::syntax::GrammarRegistry>();
    for (const auto& info : kit::syntax::builtin_grammars()) {
      if (info.name != "sql") continue;
      // Works on a copy, so the built-in grammar entry keeps its own highlights for other users.
      kit::syntax::GrammarInfo sql = info;
      sql.highlights = query_sql_highlights();
      r->add(std::move(sql));
    }
    // The theme's entries are what give the query's capture names their colours.
    r->set_theme(create_one_dark_pro_syntax_theme());
    return r;
  }();
  return registry;
}

QueryCellEditor QueryCellEditor::create(backend::QueryCellContent content,
                                        std::vector<std::string> tags,
                                        kit::Context<QueryCellEditor>& cx) {
  // The default constructor is private and leaves the fields unset, so create() is the only way to
  // get an editor that is ready to use.
  QueryCellEditor editor;
  editor.tags_ = std::move(tags);
  editor.focus_handle_ = kit::FocusHandle::create();
  // The text is moved out of `content`, which was taken by value. The result limit in it is not
  // kept, because get_content always supplies the fixed one.
  CellEditorConfig sql{.text = std::move(content.sql),
                       .placeholder = std::string(kSqlPlaceholder),
                       .language_name = "SQL",
                       .registry = query_sql_registry(),
                       .single_line = false,
                       .auto_close_brackets = true};
  // The lambda refers to the local config, so it has to run before create() returns.
  editor.sql_editor_ = cx.app().new_entity<CellEditor>(
      [&](kit::Context<CellEditor>& ecx) { return CellEditor::create(sql, ecx); });
  // The title uses the shared Markdown registry and, unlike the SQL field, is held to a single
  // line.
  CellEditorConfig title{.text = std::move(content.title),
                         .placeholder = std::string(kTitlePlaceholder),
                         .language_name = "Markdown",
                         .registry = markdown_language_registry(),
                         .single_line = true,
                         .auto_close_brackets = true};
  editor.title_editor_ = cx.app().new_entity<CellEditor>(
      [&](kit::Context<CellEditor>& ecx) { return CellEditor::create(title, ecx); });
  return editor;
}

// Reads the fields as they are at the time of the call. The limit is always kQueryMaxResults, so a
// cell that came in with another limit is saved with 100. Tags are not part of this result; the
// caller takes them from tags().
backend::QueryCellContent QueryCellEditor::get_content(kit::App& app) const {
  return {app.read(title_editor_).content(app), app.read(sql_editor_).content(app),
          kQueryMaxResults};
}

void QueryCellEditor::focus_title(kit::Window& window, kit::App& app) const {
  app.read(title_editor_).focus(window, app);
}

void QueryCellEditor::focus_sql(kit::Window& window, kit::App& app) const {
  app.read(sql_editor_).focus(window, app);
}

bool QueryCellEditor::contains_focus(const kit::Window& window, kit::App& app) const {
  for (const auto* field : {&title_editor_, &sql_editor_}) {
    // Focus sits on the text view inside each CellEditor, so the check goes one level down to that
    // view's handle.
    const auto& view = app.read(*field).editor();
    if (app.read(view).focus_handle().contains_focused(window)) return true;
  }
  return focus_handle_.contains_focused(window);
}

kit::Element QueryCellEditor::render(kit::Window&, kit::Context<QueryCellEditor>&) {
  // The label and border greys are fixed here and do not follow the syntax theme.
  const kit::Hsla label_color = kit::hsla_deg(0, 0, 40, 1);
  auto label = [&](std::string_view text) {
    return kit::text(std::string(text)).text_size(11).text_color(label_color);
  };
  kit::Element title_row = kit::div().flex_col().gap(kit::rems(0.25f));
  title_row.child(label("Title:"));
  // The key context wraps the title alone, so key bindings can treat the title differently from
  // the SQL field below it.
  title_row.child(kit::div().key_context("QueryTitleEditor").child(kit::view(title_editor_)));
  kit::Element sql_row = kit::div().flex_col().gap(kit::rems(0.25f));
  sql_row.child(label("SQL Query:"));
  sql_row.child(kit::view(sql_editor_));
  return kit::div()
      .id("query-cell-editor")
      .flex_col()
      .w_full()
      .p(kit::rems(0.5f))
      .gap(kit::rems(0.5f))
      .border(1, kit::hsla_deg(0, 0, 80, 1))
      .rounded(4)
      .child(title_row)
      .child(sql_row);
}

}  // namespace ulvane::ui::cells_editor
