#include <gtest/gtest.h>

#include <tree_sitter/api.h>

#include "kit/syntax/syntax.hpp"

namespace kit::syntax {
namespace {

// The captures over exactly `piece` (its first occurrence) in `text`.
std::vector<std::string> captures_of(const std::vector<Span>& spans, std::string_view text,
                                     std::string_view piece) {
  size_t at = text.find(piece);
  std::vector<std::string> out;
  for (const auto& s : spans)
    if (s.start == at && s.end == at + piece.size()) out.push_back(s.capture);
  return out;
}

std::vector<Span> highlight(std::string_view language, std::string_view text) {
  SyntaxTree t(builtin_registry(), language);
  EXPECT_TRUE(t.has_grammar()) << language;
  t.parse(text);
  return t.highlights(text, {0, text.size()});
}

TEST(Syntax, EveryBuiltInQueryCompilesAndEveryGrammarLoads) {
  for (const auto& info : builtin_grammars()) {
    Grammar g(info);
    EXPECT_TRUE(g.errors().empty()) << info.name << ": " << g.errors().front();
    EXPECT_TRUE(g.highlights()) << info.name;
    EXPECT_LE(ts_language_version(info.language), unsigned{TREE_SITTER_LANGUAGE_VERSION});
  }
  auto r = builtin_registry();
  EXPECT_TRUE(r->find("Markdown"));
  EXPECT_TRUE(r->find("MD"));
  EXPECT_FALSE(r->find("klingon"));
}

TEST(Syntax, MarkdownBlockAndInlineCaptures) {
  struct Case {
    std::string text, piece, capture;
  };
  const Case cases[] = {
      {"# T\n", "#", "markup.heading.marker"},
      {"# T\n", "T", "markup.heading"},
      {"a **x** b\n", "**x**", "markup.strong"},
      {"a *y* b\n", "*y*", "markup.italic"},
      {"a `c` b\n", "`c`", "markup.raw"},
      {"- item\n", "- ", "markup.list.marker"},
      {"> quoted\n", "> ", "punctuation.special"},
      {"see [a](http://x.y)\n", "http://x.y", "markup.link.url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto spans = highlight("markdown", c.text);
    auto caps = captures_of(spans, c.text, c.piece);
    EXPECT_NE(std::find(caps.begin(), caps.end(), c.capture), caps.end());
  }
}

TEST(Syntax, CodeFencesAreHighlightedByTheirTagAndAnUnknownTagStaysLiteral) {
  std::string text = "```sql\nSELECT 1\n```\n\n```klingon\nSELECT 2\n```\n";
  auto spans = highlight("markdown", text);
  EXPECT_EQ(captures_of(spans, text, "SELECT"), (std::vector<std::string>{"keyword"}));
  EXPECT_EQ(captures_of(spans, text, "sql"), (std::vector<std::string>{"label"}));
  // Inside the unknown fence only the block itself is captured.
  size_t second = text.find("SELECT 2");
  for (const auto& s : spans)
    if (s.start >= second && s.end <= second + 8) ADD_FAILURE() << s.capture;
  // A fence tagged python has no python grammar yet: literal text, nothing aborts.
  std::string py = "```python\ndef f(): pass\n```\n";
  auto pys = highlight("markdown", py);
  EXPECT_FALSE(pys.empty());
  for (const auto& s : pys)
    EXPECT_TRUE(s.capture.starts_with("markup") || s.capture == "label" ||
                s.capture.starts_with("punctuation"))
        << s.capture;
}

TEST(Syntax, SqlKeywordsNumbersAndStrings) {
  std::string text = "SELECT 1, 'a' FROM t WHERE x = 2.5 -- note\n";
  auto spans = highlight("sql", text);
  EXPECT_EQ(captures_of(spans, text, "SELECT"), (std::vector<std::string>{"keyword"}));
  EXPECT_EQ(captures_of(spans, text, "1"), (std::vector<std::string>{"number"}));
  EXPECT_EQ(captures_of(spans, text, "'a'"), (std::vector<std::string>{"string"}));
  EXPECT_EQ(captures_of(spans, text, "2.5"), (std::vector<std::string>{"number"}));
  EXPECT_EQ(
      captures_of(spans, text, "-- note\n").size() + captures_of(spans, text, "-- note").size(),
      1u);
}

TEST(Syntax, AnEditInALongTextReparsesOnlyAroundIt) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += i % 10 == 0 ? "# Heading\n" : "some *text* here\n";
  SyntaxTree t(builtin_registry(), "markdown");
  t.parse(text);
  size_t at = text.size() / 2;
  at = text.find('\n', at) + 1;
  auto row = static_cast<uint32_t>(std::count(text.begin(), text.begin() + at, '\n'));
  textbuf::Edit e{at, "", "# New\n"};
  text.insert(at, e.new_text);
  t.edit(e, {row, 0}, text);
  EXPECT_LT(t.last_changed_bytes(), 1000u);
  // The tree agrees with a fresh parse, and the new heading highlights.
  SyntaxTree fresh(builtin_registry(), "markdown");
  fresh.parse(text);
  EXPECT_EQ(t.sexp(), fresh.sexp());
  auto spans = t.highlights(text, {at, at + 6});
  bool heading = std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
    return s.capture == "markup.heading" && s.start == at + 2;
  });
  EXPECT_TRUE(heading);
}

TEST(Syntax, ABrokenQueryOrMissingGrammarShowsUnhighlighted) {
  GrammarRegistry r;
  GrammarInfo bad = builtin_grammars()[2];
  bad.name = "broken";
  bad.highlights = "(no_such_node) @x";
  r.add(bad);
  r.add(GrammarInfo{"absent", nullptr, "", "", {}});
  auto shared = std::make_shared<GrammarRegistry>(std::move(r));
  EXPECT_FALSE(shared->find("broken")->errors().empty());
  SyntaxTree t(shared, "broken");
  t.parse("SELECT 1");
  EXPECT_TRUE(t.highlights("SELECT 1", {0, 8}).empty());
  SyntaxTree none(shared, "absent");
  EXPECT_FALSE(none.has_grammar());
  none.parse("x");
  EXPECT_TRUE(none.highlights("x", {0, 1}).empty());
}

}  // namespace
}  // namespace kit::syntax
