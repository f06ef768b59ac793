// The plain text of simple one-line cells, worked out without a parse, is the parser's.

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/backend/query_content.hpp"

namespace ulvane::backend {
namespace {

// The line's plain text through the shortcut, trimmed as markdown_to_plain_text trims it, or
// none when the shortcut hands the line to the parser (and then leaves `out` as it was).
std::optional<std::string> shortcut(const std::string& line) {
  std::string out = "kept";
  if (!append_simple_line_plain_text(line, out)) {
    EXPECT_EQ(out, "kept") << "'" << line << "'";
    return std::nullopt;
  }
  EXPECT_TRUE(out.starts_with("kept")) << "'" << line << "'";
  out.erase(0, 4);
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return out.substr(first, out.find_last_not_of(' ') + 1 - first);
}

// Every way of converting `line` gives the parser's text, written in place at any indent.
void expect_agreement(const std::string& line) {
  const std::string plain = markdown_to_plain_text_by_parse(line);
  ASSERT_EQ(markdown_to_plain_text(line), plain) << "'" << line << "'";
  if (auto fast = shortcut(line)) {
    ASSERT_EQ(*fast, plain) << "'" << line << "'";
  }
  std::string out = "kept\n";
  append_plain_text(out, line, 2);
  ASSERT_EQ(out, "kept\n" + add_indent(plain, 2)) << "'" << line << "'";
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PlainTextShortcut, AgreesWithTheParserOnChosenLines) {
  struct Case {
    std::string in;
    std::string out;
    bool shortcut;  // whether the line is worked out without the parser
  };
  const Case cases[] = {
      // Plain text, code spans and emphasis: the shortcut's lines.
      {"", "", true},
      {"just words, digits 42 and (punctuation)!", "just words, digits 42 and (punctuation)!",
       true},
      {"a *cell* with some `code` and text 3", "a cell with some code and text 3", true},
      {"**bold** and *it* mixed", "bold and it mixed", true},
      {"a * b * c", "a * b * c", true},
      {"*open only", "*open only", true},
      {"close only*", "close only*", true},
      {"2 * 3 = 6", "2 * 3 = 6", true},
      {"*a **b** c*", "a b c", true},
      {"*a `*` b*", "a * b", true},
      {"`` a ` b ``", "a ` b", true},
      {"` `", "", true},
      {"`  two  `", "two", true},
      {"``unclosed` code", "``unclosed` code", true},
      {"`*not emphasis*` and `` `ticks` ``", "*not emphasis* and `ticks`", true},
      {"*x*,*y*.", "x,y.", true},
      {"1999 was a year", "1999 was a year", true},
      {"中文 `代码` 😀 and *x*", "中文 代码 😀 and x", true},
      {"a long line of plain text that spans several sixteen-byte blocks of bytes",
       "a long line of plain text that spans several sixteen-byte blocks of bytes", true},
      {"text before 中文和日本語のテキスト *after* it, and more",
       "text before 中文和日本語のテキスト after it, and more", true},
      {"emoji 😀👍🏽 across a block edge `code` *end*",
       "emoji 😀👍🏽 across a block edge code end", true},
      {"trailing spaces   ", "trailing spaces", true},
      {repeated("a*", 64), repeated("a", 64), true},
      // Everything else goes to the parser.
      {"# a heading", "a heading", false},
      {"* a bullet", "a bullet", false},
      {"- one\n- two", "one\ntwo", false},
      {"1. first", "first", false},
      {"2) second", "second", false},
      {"***", "", false},
      {"> quoted", "quoted", false},
      {"   indented", "indented", false},
      {"   ", "", false},
      {"title\n===", "title", false},
      {"line one\nline two", "line one\nline two", false},
      {"a\tb", "a\tb", false},
      {"[link text](http://x.example \"t\") after", "link text after", false},
      {"![alt text](image.png)", "alt text", false},
      {"<http://x.example>", "http://x.example", false},
      {"<b>html</b> text", "html text", false},
      {"a\\*b", "a*b", false},
      {"x &amp; y &copy;", "x & y ©", false},
      {"snake_case_name", "snake_case_name", false},
      {"_under_ score", "under score", false},
      {"***three***", "three", false},
      {"**中文**", "中文", false},
      {"é*x*é", "éxé", false},
      {"**uneven*", "*uneven", false},
      {"中文 *强调* 😀", "中文 强调 😀", false},
      {"#tag not a heading", "#tag not a heading", false},
      {"**a *b***", "a b", false},
      {repeated("a*", 65), repeated("a", 65) + "*", false},
  };
  for (const auto& [in, out, fast] : cases) {
    EXPECT_EQ(markdown_to_plain_text(in), out) << "'" << in << "'";
    EXPECT_EQ(markdown_to_plain_text_by_parse(in), out) << "'" << in << "'";
    const auto by_shortcut = shortcut(in);
    EXPECT_EQ(by_shortcut.has_value(), fast) << "'" << in << "'";
    if (by_shortcut) {
      EXPECT_EQ(*by_shortcut, out) << "'" << in << "'";
    }
  }
}

// Random lines over the characters the shortcut handles and those near its edges: short ones,
// and long ones that cross the shortcut's sixteen-byte blocks with plain runs and UTF-8.
TEST(PlainTextShortcut, AgreesWithTheParserOnRandomLines) {
  const std::vector<std::string> pieces{"a", "b",  " ", "  ", "*",  "**", "***", "`", "``",
                                        ",", ".",  "-", "#",  "1",  ")",  "!",   "é", "中",
                                        "(", "\"", "+", "~",  "\t", "\n", "_",   ">"};
  const std::vector<std::string> long_pieces{
      "abcdefghijklmno", "中文字符", "😀", "*", "**", "`", " ", "x", ".", "\xff"};
  std::mt19937 rng(20261218);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) line += pieces[rng() % pieces.size()];
    ASSERT_NO_FATAL_FAILURE(expect_agreement(line));
  }
  for (int i = 0; i < 5000; ++i) {
    std::string line;
    const int length = 4 + static_cast<int>(rng() % 24);
    for (int k = 0; k < length; ++k) line += long_pieces[rng() % long_pieces.size()];
    ASSERT_NO_FATAL_FAILURE(expect_agreement(line));
  }
}

}  // namespace
}  // namespace ulvane::backend
