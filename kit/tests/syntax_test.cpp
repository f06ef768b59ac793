/*
 * Checks syntax highlighting: text goes into a SyntaxTree bound to one grammar of a registry, and
 * the capture spans it returns are compared by exact byte range or with a reference. The two small
 * helpers at the top serve the one-shot cases; the editing tests keep a tree alive and feed it
 * each change. For those, the string must already hold the new text when the tree is told of the
 * edit. Markdown, which the tree can parse in pieces, is also compared with the same grammar
 * parsing the document whole. The theme test stands apart and only maps capture names to colours.
 */
#include <gtest/gtest.h>

#include <tree_sitter/api.h>

#include <random>

#include "kit/syntax/syntax.hpp"

namespace kit::syntax {
namespace {

// The captures over exactly `piece` (its first occurrence) in `text`.
std::vector<std::string> captures_of(const std::vector<Span>& spans, std::string_view text,
                                     std::string_view piece) {
  // An absent piece gives npos, where no span starts, so the result is empty and the caller's
  // expectation fails. Callers must choose a piece whose first occurrence is the one they mean.
  size_t at = text.find(piece);
  std::vector<std::string> out;
  // Both ends must match, so a wider span around the piece, such as one over a whole code block,
  // does not count.
  for (const auto& s : spans)
    if (s.start == at && s.end == at + piece.size()) out.push_back(s.capture);
  return out;
}

std::vector<Span> highlight(std::string_view language, std::string_view text) {
  SyntaxTree t(builtin_registry(), language);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one.
  EXPECT_TRUE(t.has_grammar()) << language;
  t.parse(text);
  return t.highlights(text, {0, text.size()});
}

TEST(Syntax, EveryBuiltInQueryCompilesAndEveryGrammarLoads) {
  for (const auto& info : builtin_grammars()) {
    Grammar g(info);
    // The message is evaluated only when the expectation fails, so front() is never called on an
    // empty error list.
    EXPECT_TRUE(g.errors().empty()) << info.name << ": " << g.errors().front();
    EXPECT_TRUE(g.highlights()) << info.name;
    // Tree-sitter refuses a language whose ABI version is newer than the library's, so a grammar
    // generated by a later tool would fail here.
    EXPECT_LE(ts_language_version(info.language), unsigned{TREE_SITTER_LANGUAGE_VERSION});
  }
  auto r = builtin_registry();
  // Lookup ignores case and accepts aliases as well as names; an unknown name gives a result that
  // tests false.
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
      // A last line without its line break: a cell's text usually ends so.
      {"# T", "T", "markup.heading"},
      {"# T", "#", "markup.heading.marker"},
      {"body\n## T", "T", "markup.heading"},
      {"a **x**", "**x**", "markup.strong"},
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
    // Looks for the capture among those found instead of comparing the whole list, since several
    // captures may cover the same range.
    EXPECT_NE(std::find(caps.begin(), caps.end(), c.capture), caps.end());
  }
}

TEST(Syntax, EditsAtTheEndKeepALastHeadingWhetherOrNotItsLineIsEnded) {
  SyntaxTree t(builtin_registry(), "markdown");
  std::string text = "# Ti";
  t.parse(text);
  // Typed on, a line break typed and taken back, a line added and removed, all at the end.
  const std::vector<std::pair<size_t, std::string>> steps = {
      {4, "tle"}, {7, "\n"}, {7, ""}, {7, "\nnext"}, {7, ""}, {1, " big"}};
  // The text goes from "# Ti" to "# Title", gains and loses "\n", gains and loses "\nnext", and
  // ends as "# big Title". One tree lives through all of it, so an error left by one step shows in
  // the next.
  for (const auto& [at, typed] : steps) {
    textbuf::Edit e;
    e.offset = at;
    // An empty `typed` stands for deleting everything from `at` to the end. The removed text has
    // to be taken before the replace below destroys it.
    e.old_text = typed.empty() ? text.substr(at) : "";
    e.new_text = typed;
    text.replace(at, e.old_text.size(), typed);
    t.edit(e, {0, 0}, text);
    SCOPED_TRACE(text);
    auto spans = t.highlights(text, {0, text.size()});
    // The title is what follows "# " up to the line break. substr takes a length, hence the 2
    // subtracted: in "# Title\nnext" the break is at 7, giving 5 bytes, "Title".
    const std::string title = text.substr(2, text.find('\n') == std::string::npos
                                                  ? std::string::npos
                                                  : text.find('\n') - 2);
    auto caps = captures_of(spans, text, title);
    EXPECT_NE(std::find(caps.begin(), caps.end(), "markup.heading"), caps.end());
    // The deletions shorten the text, so a span kept from before one of them would reach past the
    // end.
    for (const auto& s : spans) EXPECT_LE(s.end, text.size());
  }
}

TEST(Syntax, CodeFencesAreHighlightedByTheirTagAndAnUnknownTagStaysLiteral) {
  std::string text = "```sql\nSELECT 1\n```\n\n```klingon\nSELECT 2\n```\n";
  auto spans = highlight("markdown", text);
  // Comparing the full list also proves that the range is captured just once. The first "SELECT"
  // is the one in the sql fence.
  EXPECT_EQ(captures_of(spans, text, "SELECT"), (std::vector<std::string>{"keyword"}));
  EXPECT_EQ(captures_of(spans, text, "sql"), (std::vector<std::string>{"label"}));
  // Inside the unknown fence only the block itself is captured.
  size_t second = text.find("SELECT 2");
  // "SELECT 2" is 8 bytes long. A span on the word or the number fits inside and fails, while the
  // block's own span reaches further and passes.
  for (const auto& s : spans)
    if (s.start >= second && s.end <= second + 8) ADD_FAILURE() << s.capture;
  // A fence tagged python is highlighted as Python.
  std::string py = "```python\ndef go(): return 1\n```\n";
  auto pys = highlight("markdown", py);
  EXPECT_EQ(captures_of(pys, py, "def"), (std::vector<std::string>{"keyword"}));
  EXPECT_EQ(captures_of(pys, py, "go"), (std::vector<std::string>{"function"}));
}

TEST(Syntax, CodeGrammarsCaptureTheirCommonTokens) {
  struct Case {
    std::string language, text, piece, capture;
  };
  const Case cases[] = {
      {"json", "{\"k\": 1, \"b\": true}", "\"k\"", "property"},
      {"json", "{\"k\": 1}", "1", "number"},
      {"yaml", "key: 'v' # c\n", "key", "property"},
      {"yaml", "key: 'v' # c\n", "# c", "comment"},
      {"toml", "[t]\nx = 1\n", "x", "property"},
      {"css", "a.b { color: #fff; }", "color", "property"},
      {"html", "<p class=\"x\">hi</p>", "p", "tag"},
      {"html", "<script>let x = 1;</script>", "let", "keyword"},
      {"bash", "if true; then echo \"hi\"; fi\n", "echo", "function"},
      {"python", "import os\nx = 'a'\n", "import", "keyword"},
      {"python", "import os\nx = 'a'\n", "'a'", "string"},
      {"javascript", "const f = () => g(2);", "const", "keyword"},
      {"javascript", "const f = () => g(2);", "g", "function.call"},
      {"typescript", "let n: number = 1;", "number", "type.builtin"},
      {"tsx", "const a = <div/>;", "const", "keyword"},
      {"rust", "fn main() { let s = \"x\"; }", "main", "function"},
      {"c", "int main(void) { return 0; }", "int", "type.builtin"},
      {"cpp", "namespace n { class C {}; }", "class", "keyword"},
  };
  // The html row with a script expects a JavaScript keyword, so it covers a language embedded in
  // another one too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + ": " + c.text);
    auto spans = highlight(c.language, c.text);
    auto caps = captures_of(spans, c.text, c.piece);
    EXPECT_NE(std::find(caps.begin(), caps.end(), c.capture), caps.end());
  }
  auto r = builtin_registry();
  // An alias and a differently cased name must lead to the same grammar, not merely to some
  // grammar. The extension lookup takes a path, and one without an extension gives null.
  EXPECT_EQ(r->find("py"), r->find("Python"));
  EXPECT_EQ(r->for_extension("src/a.rs"), r->find("rust"));
  EXPECT_EQ(r->for_extension("README"), nullptr);
}

TEST(SyntaxTheme, CapturesFallBackAlongTheirDottedNames) {
  std::vector<std::string> skipped;
  auto theme = SyntaxTheme::from_json(
      R"({"markup": "#000001", "markup.heading": "#00000A", "keyword": "#c678dd",
          "bad": "red", "short": "#fff", "num": 3})",
      &skipped);
  // Only six-digit hex strings are taken: a colour name, the three-digit form and a number are
  // skipped. Their keys are reported in document order, not sorted.
  EXPECT_EQ(skipped, (std::vector<std::string>{"bad", "short", "num"}));
  EXPECT_EQ(theme.color_for("markup.heading.marker"), rgb(0x00000a));
  EXPECT_EQ(theme.color_for("markup.raw"), rgb(0x000001));
  EXPECT_EQ(theme.color_for("keyword"), rgb(0xc678dd));
  // Fallback drops whole dotted parts: "markup.heading.marker" tries "markup.heading" next.
  // "keywords" merely begins with "keyword", so it gets no colour.
  EXPECT_FALSE(theme.color_for("keywords"));
  EXPECT_FALSE(theme.color_for("string"));
  EXPECT_TRUE(SyntaxTheme::from_json("not json").entries().empty());
  // A theme that names markup the common way colours our captures.
  auto common = SyntaxTheme::from_json(R"({"title": "#d07277", "emphasis.strong": "#c678dd"})");
  EXPECT_EQ(common.color_for("markup.heading.marker"), rgb(0xd07277));
  EXPECT_EQ(common.color_for("markup.strong"), rgb(0xc678dd));
  EXPECT_FALSE(common.color_for("markup.italic"));
}

TEST(Syntax, SqlKeywordsNumbersAndStrings) {
  std::string text = "SELECT 1, 'a' FROM t WHERE x = 2.5 -- note\n";
  auto spans = highlight("sql", text);
  EXPECT_EQ(captures_of(spans, text, "SELECT"), (std::vector<std::string>{"keyword"}));
  EXPECT_EQ(captures_of(spans, text, "1"), (std::vector<std::string>{"number"}));
  EXPECT_EQ(captures_of(spans, text, "'a'"), (std::vector<std::string>{"string"}));
  EXPECT_EQ(captures_of(spans, text, "2.5"), (std::vector<std::string>{"number"}));
  // The comment's span may or may not include the line break. Either end is accepted, and the sum
  // of 1 demands exactly one such capture.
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
  // Moves from the middle to the start of the next line, so the inserted heading begins a line.
  // The text has 163000 bytes, so this goes from 81500 to 81510, which is row 5001.
  at = text.find('\n', at) + 1;
  auto row = static_cast<uint32_t>(std::count(text.begin(), text.begin() + at, '\n'));
  textbuf::Edit e{at, "", "# New\n"};
  text.insert(at, e.new_text);
  t.edit(e, {row, 0}, text);
  // This bounds the work, and the comparison with a fresh tree below bounds the error: reparsing
  // too little would pass here but fail there.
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

// The registry with a second Markdown grammar that parses the document whole, the reference
// for the piecewise parse.
std::shared_ptr<GrammarRegistry> registry_with_whole_markdown() {
  auto r = builtin_registry();
  // A copy, so the changes below leave the registered grammar alone. The aliases are cleared so
  // that they do not name two grammars; split_blocks is the one setting that alters parsing.
  GrammarInfo whole = r->find("markdown")->info();
  whole.name = "markdown_whole";
  whole.aliases.clear();
  whole.split_blocks = false;
  r->add(whole);
  return r;
}

std::vector<Span> whole_parse_spans(const std::shared_ptr<GrammarRegistry>& r,
                                    std::string_view text, textbuf::Range range) {
  // A new tree on each call, so the reference carries no state over from earlier edits.
  SyntaxTree whole(r, "markdown_whole");
  whole.parse(text);
  return whole.highlights(text, range);
}

// Random edits with the constructs that run across blank lines or headings (fences, HTML
// blocks, front matter, indented code, lists): after each, the piecewise tree highlights
// exactly like a whole parse of the same text.
TEST(Syntax, PiecewiseMarkdownHighlightsLikeAWholeParseUnderRandomEdits) {
  // Common lines, and the rarer ones that open blocks running on past blank lines.
  const std::vector<std::string> common = {"# Title",
                                           "## Sub *it*",
                                           "plain **strong** `code` text",
                                           "",
                                           "",
                                           "",
                                           "- item *a*",
                                           "  continued",
                                           "> quote",
                                           "1. first",
                                           "text with [link](http://a.b)",
                                           "#######"};
  const std::vector<std::string> rare = {
      "```python", "```",          "~~~", "```sql", "SELECT 1",  "<!--",      "-->",
      "<div>",     "    indented", "---", "+++",    "| a | b |", "|---|---|", "[ref]: http://x.y"};
  const std::vector<std::string> bits = {"\n", "\n\n", "#", " ", "`", "```", "*", "x", "-", "<"};
  auto r = registry_with_whole_markdown();
  // Short texts compared whole after every edit; a long one around each edit.
  struct Run {
    unsigned seed;
    int lines, steps;
  };
  for (Run run : {Run{1, 80, 120}, Run{2, 80, 120}, Run{3, 80, 120}, Run{4, 2000, 50}}) {
    const unsigned seed = run.seed;
    const bool whole = run.lines < 1000;
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // mt19937's output is fixed by the standard, so with a plain modulo a seed replays the same
    // run on every platform. Adding or reordering calls changes what each seed tests. `n` must not
    // be 0.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto line = [&] {
      const auto& from = pick(8) == 0 ? rare : common;
      return from[pick(from.size())] + "\n";
    };
    std::string text;
    for (int i = 0; i < run.lines; ++i) text += line();
    SyntaxTree t(r, "markdown");
    t.parse(text);
    size_t most_pieces = 0;
    for (int step = 0; step < run.steps; ++step) {
      textbuf::Edit e;
      e.offset = pick(text.size() + 1);
      // One step in three removes up to 11 bytes; substr cuts that short at the end of the text.
      // The text is all ASCII, so a byte offset cannot split a character.
      if (pick(3) == 0) e.old_text = text.substr(e.offset, pick(12));
      e.new_text = pick(2) ? line() : bits[pick(bits.size())];
      // One step in four inserts nothing, which leaves a pure deletion, or an edit that changes
      // nothing if no text was removed either.
      if (pick(4) == 0) e.new_text.clear();
      // Counted before the replace, while the iterators still refer to the text the offset was
      // picked in.
      auto row = static_cast<uint32_t>(std::count(text.begin(), text.begin() + e.offset, '\n'));
      text.replace(e.offset, e.old_text.size(), e.new_text);
      t.edit(e, {row, 0}, text);
      SyntaxTree reference(r, "markdown_whole");
      reference.parse(text);
      if (whole) {
        ASSERT_EQ(t.highlights(text, {0, text.size()}),
                  reference.highlights(text, {0, text.size()}))
            << "step " << step << "\n"
            << text;
      }
      // Offsets are unsigned: without the test, an edit at 120 would wrap to a huge start instead
      // of 0.
      size_t near = e.offset > 300 ? e.offset - 300 : 0;
      textbuf::Range around{near, std::min(text.size(), e.offset + 300)};
      ASSERT_EQ(t.highlights(text, around), reference.highlights(text, around)) << "step " << step;
      // A range of up to 199 bytes, possibly empty, whose ends can fall inside a construct or a
      // piece. ASSERT stops at the first mismatch, since later steps build on the same tree.
      size_t a = pick(text.size() + 1), b = std::min(text.size(), a + pick(200));
      ASSERT_EQ(t.highlights(text, {a, b}), reference.highlights(text, {a, b}))
          << "step " << step << " range " << a << ".." << b;
      auto pieces = t.pieces();
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(pieces.back().end, text.size());
      // Keeps the peak. With a single piece the comparisons above would say nothing about joining
      // pieces, so the check after the loop needs at least six at some step.
      most_pieces = std::max(most_pieces, pieces.size());
    }
    // The text was split for much of the run, so the pieces were put to the test.
    EXPECT_GT(most_pieces, 5u);
    std::printf("seed %u: up to %zu pieces\n", seed, most_pieces);
  }
}

TEST(Syntax, AnOpenedFenceTakesInTheFollowingPiecesUntilItCloses) {
  auto r = registry_with_whole_markdown();
  std::string text = "# A\n\ntext *x*\n\n# B\n\nmore *y*\n";
  SyntaxTree t(r, "markdown");
  t.parse(text);
  size_t pieces = t.pieces().size();
  auto apply = [&](textbuf::Edit e) {
    text.replace(e.offset, e.old_text.size(), e.new_text);
    t.edit(e, {0, 0}, text);
  };
  // With no closing fence the code block runs to the end of the text and swallows the "# B"
  // section, so fewer pieces remain.
  apply({text.find("text"), "", "```\n"});
  EXPECT_LT(t.pieces().size(), pieces);
  auto spans = t.highlights(text, {0, text.size()});
  EXPECT_EQ(spans, whole_parse_spans(r, text, {0, text.size()}));
  // "*y*" is code now, not emphasis.
  size_t y = text.find("*y*");
  // Checked directly as well, because equality with the reference would also hold if both trees
  // were wrong.
  for (const auto& s : spans) EXPECT_FALSE(s.start == y && s.capture == "markup.italic");
  apply({text.find("# B"), "", "```\n"});
  // The second fence closes the first just above "# B", so the heading starts a piece again and
  // the count returns to its first value.
  EXPECT_EQ(t.pieces().size(), pieces);
  EXPECT_EQ(t.highlights(text, {0, text.size()}), whole_parse_spans(r, text, {0, text.size()}));

  // Blocks that run on past blank lines and headings, typed in or there from the start.
  for (std::string fixture : {"---\ntitle: x\n\nmore: *y*\n---\n\n# H\n\ntext\n",
                              "<!--\n\n# not a heading\n\n-->\n\n# H\n",
                              "- ```\n  code\n\n  # more code\n\n  ```\n\n# H\n",
                              "~~~\n\n# in the fence\n\n~~~\n\n**x**\n"}) {
    SCOPED_TRACE(fixture);
    SyntaxTree fresh(r, "markdown");
    fresh.parse(fixture);
    EXPECT_EQ(fresh.highlights(fixture, {0, fixture.size()}),
              whole_parse_spans(r, fixture, {0, fixture.size()}));
    // Front matter counts only at the very top, so under this prefix the first fixture's "---"
    // opens none. Deleting the 5 bytes must make the tree see it anew.
    std::string edited = "# A\n\n" + fixture;
    SyntaxTree typed(r, "markdown");
    typed.parse(edited);
    edited.erase(0, 5);  // the fixture's first line comes to the top
    typed.edit({0, "# A\n\n", ""}, {0, 0}, edited);
    EXPECT_EQ(typed.highlights(edited, {0, edited.size()}),
              whole_parse_spans(r, edited, {0, edited.size()}));
  }

  // Closing front matter far below its start turns everything above into front matter.
  std::string front = "---\ntitle: *x*\n\n# H\n\ntext *y*\n\nmore\n";
  SyntaxTree t2(r, "markdown");
  t2.parse(front);
  // The insertion is at byte 31 but changes the meaning of everything from byte 0, so reparsing
  // only around the edit would miss it. The offset is found before the insert moves "more".
  textbuf::Edit close{front.find("more"), "", "---\n"};
  front.insert(close.offset, close.new_text);
  t2.edit(close, {0, 0}, front);
  EXPECT_EQ(t2.highlights(front, {0, front.size()}),
            whole_parse_spans(r, front, {0, front.size()}));
}

TEST(Syntax, ABrokenQueryOrMissingGrammarShowsUnhighlighted) {
  GrammarRegistry r;
  GrammarInfo bad = builtin_grammars()[2];
  bad.name = "broken";
  // A query that names a node type the grammar lacks does not compile. The grammar is still
  // registered and found, with the failure kept in its error list.
  bad.highlights = "(no_such_node) @x";
  r.add(bad);
  GrammarInfo absent;
  absent.name = "absent";
  r.add(absent);
  // `r` is moved from here, so both grammars must be added before this and lookups go through
  // `shared`.
  auto shared = std::make_shared<GrammarRegistry>(std::move(r));
  EXPECT_FALSE(shared->find("broken")->errors().empty());
  SyntaxTree t(shared, "broken");
  t.parse("SELECT 1");
  EXPECT_TRUE(t.highlights("SELECT 1", {0, 8}).empty());
  SyntaxTree none(shared, "absent");
  EXPECT_FALSE(none.has_grammar());
  // Without a grammar, parse and highlights must still be callable and yield no spans, so a caller
  // need not check has_grammar() first.
  none.parse("x");
  EXPECT_TRUE(none.highlights("x", {0, 1}).empty());
}

}  // namespace
}  // namespace kit::syntax
