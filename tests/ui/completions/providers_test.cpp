// The completion providers' text rules, without a server: the slash rule and the command
// filter, the query of a cell link, the in-order filter, labels, snippets and link texts.

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/ui/completions/cell_link_completion.hpp"
#include "src/ui/completions/combined_completion.hpp"
#include "src/ui/completions/command_completion.hpp"
#include "src/ui/completions/completion_actions.hpp"

namespace ulvane::ui::completions {
namespace {

using kit::editor::TextEditor;

// `text` with "|" marking the caret.
struct Caret {
  std::string text;
  std::size_t at;
};
Caret caret(std::string_view marked) {
  const std::size_t at = marked.find('|');
  std::string text(marked);
  text.erase(at, 1);
  return {text, at};
}

TEST(SlashRule, FindsTheSlashAtTheStartOfTheCaretsLine) {
  struct Case {
    std::string_view marked;
    std::optional<std::string> query;
    std::size_t slash = 0;
  };
  const Case cases[] = {
      {"/|", "", 0},
      {"  \t/que|", "que", 3},
      {"/query cell|", "query cell", 0},
      {"first\n  /q|", "q", 8},
      {"\u3000/q|", "q", 3},  // ideographic space is white space too
      {"text /query|", std::nullopt},
      {"/query\nnext|", std::nullopt},  // a slash on an earlier line does not count
      {"   |", std::nullopt},
      {"|/query", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marked);
    auto [text, at] = caret(c.marked);
    auto found = find_slash_query(text, at);
    ASSERT_EQ(found.has_value(), c.query.has_value());
    if (!found) continue;
    EXPECT_EQ(found->query, *c.query);
    EXPECT_EQ(found->range.start, c.slash);
    EXPECT_EQ(found->range.end, at);
  }
}

TEST(CommandCompletion, FiltersByNameLabelOrDescription) {
  CommandCompletionProvider provider;
  for (std::string_view typed : {"/", "/q", "/QUERY", "/cell", "/sql", "/xyz"}) {
    SCOPED_TRACE(typed);
    TextEditor editor(kit::editor::EditorMode::AutoHeight, typed);
    auto response = provider.completions(editor, typed.size());
    EXPECT_TRUE(response.dynamic_width);
    EXPECT_FALSE(response.incomplete);
    if (typed == "/xyz") {
      EXPECT_TRUE(response.items.empty());
      continue;
    }
    ASSERT_EQ(response.items.size(), 1u);
    EXPECT_EQ(response.items[0].label, "Query Cell");
    EXPECT_EQ(response.items[0].new_text, "/query");
    EXPECT_EQ(response.items[0].replace_range.start, 0u);
    EXPECT_EQ(response.items[0].replace_range.end, typed.size());
    // Without a cells editor there is nothing to convert.
    EXPECT_FALSE(response.items[0].on_confirm);
  }
}

TEST(CombinedCompletion, TriggersOnAnyInputAndRoutesBySlash) {
  kit::TestApp t;
  auto combined = CombinedCompletionProvider::make(t.app());
  TextEditor plain(kit::editor::EditorMode::AutoHeight, "some text /query");
  EXPECT_TRUE(combined->is_completion_trigger(plain, plain.text().size(), "y"));
  TextEditor slash(kit::editor::EditorMode::AutoHeight, "x\n /qu");
  EXPECT_TRUE(combined->is_completion_trigger(slash, slash.text().size(), "u"));
  // A slash line never reaches the cell-link provider (which would need a cell manager).
  auto response = combined->completions(slash, slash.text().size());
  ASSERT_EQ(response.items.size(), 1u);
  EXPECT_EQ(response.items[0].label, "Query Cell");
  EXPECT_FALSE(combined->sort_completions());
  EXPECT_FALSE(combined->filter_completions());
}

TEST(LinkQuery, BracketsAndTheLastWord) {
  struct Case {
    std::string_view marked;
    std::string query;
    std::string replaced;  // the text the range covers
  };
  const Case cases[] = {
      {"see [pr|oj] now", "proj", "[proj]"},
      {"see [proj]| now", "proj", "[proj]"},
      {"[a] text|", "text", "text"},
      {"[[x|]]", "x", "[x]"},
      {"go [pro|", "[pro", "[pro"},
      {"【项|目】", "项目", "【项目】"},
      {"[项|目】 x", "[项", "[项"},  // a square bracket never pairs with a lenticular one
      {"word   |", "word", "word   "},
      {"  |", "", ""},
      {"|", "", ""},
      {"[  |]", "  ", "[  ]"},
      {"[|]", "", "[]"},
      {"[[|]]", "", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marked);
    auto [text, at] = caret(c.marked);
    auto query = extract_link_query(text, at);
    EXPECT_EQ(query.text, c.query);
    EXPECT_EQ(text.substr(query.range.start, query.range.end - query.range.start), c.replaced);
  }
}

TEST(LinkQuery, CaretInsideACharacterGivesAnEmptyQuery) {
  const std::string text = "ab é";
  auto query = extract_link_query(text, text.size() - 1);
  EXPECT_EQ(query.text, "");
  EXPECT_EQ(query.range.start, text.size() - 1);
}

TEST(LinkFilter, KeepsHitsHoldingTheQueryInOrder) {
  EXPECT_TRUE(matches_in_order("abc", "a-b-c"));
  EXPECT_FALSE(matches_in_order("abc", "cba"));
  EXPECT_TRUE(matches_in_order("AbC", "xaXbxc"));
  EXPECT_TRUE(matches_in_order("a c", "a b c"));  // white space counts as a character
  EXPECT_FALSE(matches_in_order("a c", "abc"));
  EXPECT_TRUE(matches_in_order("", "anything"));
  EXPECT_TRUE(matches_in_order("项目", "新项目计划"));
  // Lower-cased beyond ASCII, the Kelvin sign is "k" and U+0130 is "i" with a dot above.
  EXPECT_TRUE(matches_in_order("ok", "O\u212A"));
  EXPECT_TRUE(matches_in_order("\u212A", "ok"));
  EXPECT_TRUE(matches_in_order("in", "\u0130n"));
  EXPECT_FALSE(matches_in_order("ko", "O\u212A"));
}

TEST(LinkLabel, SnippetsAroundTheMatch) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += static_cast<char>('a' + i % 20);
  long_text += "NEEDLE";
  for (int i = 0; i < 100; ++i) long_text += 'z';
  // First occurrence at character 100: characters 60 to 139 with ellipses on both sides.
  EXPECT_EQ(link_label(long_text, "needle"), "..." + long_text.substr(60, 80) + "...");
  // Near the start: the first 80 characters and a trailing ellipsis.
  EXPECT_EQ(link_label(long_text, "abc"), long_text.substr(0, 80) + "...");
  // Near the end: the window reaches the end, so only a leading ellipsis.
  EXPECT_EQ(snippet_at(long_text, 205), "..." + long_text.substr(165));
  // Short texts are trimmed, line feeds become spaces.
  EXPECT_EQ(link_label("  two\nlines ", "line"), "two lines");
  EXPECT_EQ(link_label(" \n ", ""), " \n ");
  EXPECT_EQ(link_label("", "q"), "");
  // Characters, not bytes: 100 three-byte characters keep 80 of them.
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "项";
  EXPECT_EQ(snippet_at(cjk, 0), cjk.substr(0, 80 * 3) + "...");
}

TEST(LinkLabel, FuzzyPositionPrefersAFullMatchThenTheBestRun) {
  // No substring: the first start whose walk matches the whole query.
  // (a walk covers three times the query's length plus two characters).
  EXPECT_EQ(label_match_position("xxxxxxxxxx a-b-c", "abc"), 5u);
  // The query cannot be matched: the start with the best run wins, the earliest on ties.
  EXPECT_EQ(label_match_position("ab " + std::string(16, 'z') + " abc", "abcq"), 9u);
  EXPECT_EQ(label_match_position("text", ""), 0u);
}

TEST(LinkText, EscapesTheCharactersThatEndTheLabel) {
  const auto id = *base::Uuid::parse("0123abcd-0000-4000-8000-00000000beef");
  EXPECT_EQ(cell_link_text("plain", id),
            "[plain](ulvane://cell/0123abcd-0000-4000-8000-00000000beef) ");
  EXPECT_EQ(cell_link_text("a [b] c\\d", id),
            "[a \\[b\\] c\\\\d](ulvane://cell/0123abcd-0000-4000-8000-00000000beef) ");
  EXPECT_EQ(cell_link_text("", id), "[](ulvane://cell/0123abcd-0000-4000-8000-00000000beef) ");
  EXPECT_EQ(cell_link_text("]]\\", id),
            "[\\]\\]\\\\](ulvane://cell/0123abcd-0000-4000-8000-00000000beef) ");
}

TEST(LinkItem, StatusAndBreadcrumbMakeTheDocumentation) {
  api::SearchResultItem hit;
  hit.id = base::Uuid::generate_v4();
  hit.content = "ship it";
  hit.task_status = "in_progress";
  hit.breadcrumb =
      std::vector<api::BreadcrumbItem>{{base::Uuid::generate_v4(), "Projects"},
                                       {base::Uuid::generate_v4(), "Alpha team roadmap 2025"},
                                       {base::Uuid::generate_v4(), "Q3"},
                                       {base::Uuid::generate_v4(), "x"},
                                       {base::Uuid::generate_v4(), "y"}};
  auto item = link_item(hit, "ship", {2, 6});
  EXPECT_EQ(item.icon, "icons/todo_progress.svg");
  EXPECT_EQ(item.documentation, "[WIP] Projects > Alpha team ro.. > Q3...");
  EXPECT_EQ(item.label, "ship it");
  EXPECT_EQ(item.new_text, "[ship it](ulvane://cell/" + hit.id.to_string() + ") ");
  EXPECT_EQ(item.replace_range.start, 2u);

  hit.task_status = "someday";
  hit.breadcrumb.reset();
  item = link_item(hit, "", {0, 0});
  EXPECT_EQ(item.icon, "icons/todo_pending.svg");
  EXPECT_EQ(item.documentation, "[TODO] ");
  hit.task_status.reset();
  EXPECT_EQ(link_item(hit, "", {0, 0}).documentation, "");
  EXPECT_EQ(link_item(hit, "", {0, 0}).icon, "");
}

TEST(CellIdFromLink, TakesTheLastWellFormedLink) {
  const std::string a = "0123abcd-0000-4000-8000-00000000000a";
  const std::string b = "0123abcd-0000-4000-8000-00000000000b";
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"[A](ulvane://cell/" + a + ") [B](ulvane://cell/" + b + ") ", b},
      {"[A](ulvane://cell/" + a + ") [bad](ulvane://cell/not-a-uuid) ", a},
      {"[A](ulvane://cell/" + a, std::nullopt},  // no closing parenthesis
      {"[A](ulvane://cell/0123ABCD-0000-4000-8000-00000000000A) ", a},
      {"[A](ulvane://cell/{" + a + "}) ", a},
      {"[A](ulvane://cell/0123abcd000040008000" + a.substr(24) + ") ", a},
      {"[A](ulvane://cell/0123abcd-0000-4000-8000-00000000000) ", std::nullopt},
      {"no link", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = extract_cell_id_from_completion(c.text);
    ASSERT_EQ(id.has_value(), c.id.has_value());
    if (id) {
      EXPECT_EQ(id->to_string(), *c.id);
    }
  }
}

}  // namespace
}  // namespace ulvane::ui::completions
