// The plain text of simple one-line cells, worked out without a parse, is the parser's.

#include <random>

#include <gtest/gtest.h>

#include "src/backend/query_content.hpp"

namespace ulvane::backend {
namespace {

TEST(PlainTextShortcut, AgreesWithTheParserOnChosenLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"a *cell* with some `code` and text 3", "a cell with some code and text 3"},
      {"**bold** and *it* mixed", "bold and it mixed"},
      {"a * b * c", "a * b * c"},
      {"*open only", "*open only"},
      {"close only*", "close only*"},
      {"2 * 3 = 6", "2 * 3 = 6"},
      {"*a **b** c*", "a b c"},
      {"**a *b***", "a b"},
      {"*a `*` b*", "a * b"},
      {"`` a ` b ``", "a ` b"},
      {"` `", ""},
      {"`  two  `", "two"},
      {"``unclosed` code", "``unclosed` code"},
      {"*x*,*y*.", "x,y."},
      {"#tag not a heading", "#tag not a heading"},
      {"# a heading", "a heading"},
      {"* a bullet", "a bullet"},
      {"***", ""},
      {"1. first", "first"},
      {"1999 was a year", "1999 was a year"},
      {"   indented", "indented"},
      {"中文 *强调* 😀", "中文 强调 😀"},
      {"é*x*é", "éxé"},
      {"snake_case_name", "snake_case_name"},
      {"a\\*b", "a*b"},
      {"x &amp; y", "x & y"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(markdown_to_plain_text(in), out) << in;
    EXPECT_EQ(markdown_to_plain_text(in), markdown_to_plain_text_by_parse(in)) << in;
  }
}

// Random short lines over the characters the shortcut handles and those near its edges.
TEST(PlainTextShortcut, AgreesWithTheParserOnRandomLines) {
  const std::vector<std::string> pieces{"a", "b",  " ", "  ", "*",  "**", "***", "`", "``",
                                        ",", ".",  "-", "#",  "1",  ")",  "!",   "é", "中",
                                        "(", "\"", "+", "~",  "\t", "\n", "_",   ">"};
  std::mt19937 rng(20261218);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) line += pieces[rng() % pieces.size()];
    const std::string plain = markdown_to_plain_text_by_parse(line);
    ASSERT_EQ(markdown_to_plain_text(line), plain) << "'" << line << "'";
    // Written in place behind what is already there, indented as add_indent would.
    std::string out = "kept\n";
    append_plain_text(out, line, 2);
    ASSERT_EQ(out, "kept\n" + add_indent(plain, 2)) << "'" << line << "'";
  }
}

}  // namespace
}  // namespace ulvane::backend
