// Row paths, the query cell's JSON and the plain-text helpers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/backend/path.hpp"
#include "src/backend/query_content.hpp"

namespace ulvane::backend {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// A path lists ids from the root down. Neither a one-id path nor an empty one has a parent, and
// parent undoes child_of.
TEST(PathIdentifier, ParentChildAndDebugText) {
  auto a = base::Uuid::generate_v4(), b = base::Uuid::generate_v4();
  auto root = PathIdentifier::root(a);
  EXPECT_FALSE(root.parent());
  EXPECT_FALSE(PathIdentifier{}.parent());
  EXPECT_EQ(root.child_of(b).parent(), root);
  EXPECT_EQ(PathIdentifier{}.to_debug_string(), "[]");
  EXPECT_EQ(root.to_debug_string(), "[" + a.to_string() + "]");
  EXPECT_EQ(root.child_of(b).to_debug_string(), "[" + a.to_string() + " -> " + b.to_string() + "]");
}

// A proper prefix leaves out the path itself: a, b, c expands a and a, b but not the full path,
// and a root path adds nothing.
TEST(PathBasedState, ExpandAncestorsAddsEveryProperPrefix) {
  auto a = base::Uuid::generate_v4(), b = base::Uuid::generate_v4(), c = base::Uuid::generate_v4();
  PathBasedState state;
  state.expand_ancestors(PathIdentifier::root(a));
  EXPECT_TRUE(state.expanded_paths.empty());
  state.expand_ancestors(PathIdentifier{{a, b, c}});
  EXPECT_THAT(state.expanded_paths,
              UnorderedElementsAre(PathIdentifier{{a}}, PathIdentifier{{a, b}}));
}

TEST(QueryCellContent, JsonForms) {
  const QueryCellContent without_max{"T", "SELECT 1", std::nullopt};
  const QueryCellContent with_max{"T", "S", 10};
  // An unset max_results is left out of the text altogether, not written as null. The comparison
  // is exact, so key order and spacing count too.
  EXPECT_EQ(*without_max.to_json_string(), R"({"title":"T","sql":"SELECT 1"})");
  EXPECT_EQ(*with_max.to_json_string(), R"({"title":"T","sql":"S","max_results":10})");

  struct Case {
    const char* json;
    std::optional<QueryCellContent> expected;
    const char* error_part;
  };
  // Reading is looser than writing: unknown keys are skipped, null counts as unset, and an array
  // is read by position as title, sql, max_results. A repeated key, a short array, text after the
  // value and a negative maximum are refused.
  const Case cases[] = {
      {R"( {"title":"T","sql":"S","other":[1]} )", QueryCellContent{"T", "S", std::nullopt}, ""},
      {R"({"title":"T","sql":"S","max_results":null})", QueryCellContent{"T", "S", std::nullopt},
       ""},
      {R"(["T","S",5])", QueryCellContent{"T", "S", 5}, ""},
      {R"({"title":"T"})", std::nullopt, "missing field"},
      {R"({"title":"T","sql":"S","sql":"X"})", std::nullopt, "duplicate field"},
      {R"(["T"])", std::nullopt, "expected struct QueryCellContent with 3 elements"},
      {R"({"title":"T","sql":"S"} x)", std::nullopt, ""},
      {R"({"title":"T","sql":"S","max_results":-1})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto parsed = QueryCellContent::from_json(c.json);
    if (c.expected) {
      ASSERT_TRUE(parsed.ok()) << c.json << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.json;
      // Each failure carries the same prefix, with the parser's own reason after it.
      EXPECT_THAT(parsed.error(), StartsWith("Failed to parse QueryCellContent JSON: ")) << c.json;
      EXPECT_THAT(parsed.error(), HasSubstr(c.error_part)) << c.json;
    }
  }
}

// The blank line between blocks disappears, so a heading and its paragraph end up on adjacent
// lines, while a line break inside a paragraph is kept. Code fences go but the code stays.
TEST(MarkdownToPlainText, BlocksOnTheirOwnLinesWithoutMarkup) {
  const std::pair<const char*, const char*> cases[] = {
      {"# Title\n\nSome words", "Title\nSome words"},
      {"- one\n- two", "one\ntwo"},
      {"a **strong** and `code` here", "a strong and code here"},
      {"", ""},
      {"[link text](http://x.example \"t\") <b>html</b>", "link text html"},
      {"line one\nline two", "line one\nline two"},
      {"```\ncode block\n```\nafter", "code block\nafter"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(markdown_to_plain_text(in), out) << in;
}

TEST(AddIndent, IndentsLinesWithTextOnly) {
  // One level is four spaces, so level 2 puts eight before a and b, and the empty line between
  // them gets none.
  EXPECT_EQ(add_indent("a\n\nb", 2), "        a\n\n        b");
  // At a level above zero the text is rebuilt line by line: the final newline is dropped, and CRLF
  // comes out as a plain newline.
  EXPECT_EQ(add_indent("a\n", 1), "    a");
  EXPECT_EQ(add_indent("a\r\nb", 1), "    a\n    b");
  // A line of spaces only counts as having no text: it keeps its own two spaces and gains no
  // indent.
  EXPECT_EQ(add_indent("a\n  \nb", 1), "    a\n  \n    b");
  // Level zero returns the text as it came, including the final newline that other levels drop.
  EXPECT_EQ(add_indent("unchanged\n", 0), "unchanged\n");
  EXPECT_EQ(add_indent("", 3), "");
}

}  // namespace
}  // namespace ulvane::backend
