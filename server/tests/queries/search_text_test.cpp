/*
 * Checks the text helpers of cell search against tables of inputs and expected results: splitting
 * a query into tokens, scoring content against a query, and reducing Markdown to plain text. The
 * scoring test runs helpers in sequence: it lower-cases the query, tokenizes it, and hands both to
 * the scorer together with lower-cased content.
 */
#include "server/src/queries/search_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace q = ulv_server::queries;

TEST(SearchText, TokenizeQuery) {
  struct Case {
    std::string query;
    std::vector<std::string> tokens;
  };
  // Tokens come out lower-cased, in query order and with duplicates kept. Input made only of
  // separators gives an empty list, not empty strings.
  const std::vector<Case> cases = {
      {"hello world", {"hello", "world"}},
      {"  Hello,World!  ", {"hello", "world"}},
      {"a.b?c;d!e,f", {"a", "b", "c", "d", "e", "f"}},
      {"Dup dup DUP", {"dup", "dup", "dup"}},
      {"key:value", {"key:value"}},            // colon stays inside
      {"中文，标点", {"中文，标点"}},          // CJK comma is not a separator
      {"ПРИВЕТ\u3000Мир", {"привет", "мир"}},  // ideographic space splits
      {"tab\tand\nnewline\u00a0nbsp", {"tab", "and", "newline", "nbsp"}},
      {" , . ! ? ; ", {}},
      {"", {}},
      {"ΟΔΟΣ", {"οδος"}},  // final sigma
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q::tokenize_query(c.query), c.tokens) << "query: '" << c.query << "'";
  }
}

TEST(SearchText, SmartScore) {
  struct Case {
    std::string content;  // as stored
    std::string query;
    bool root;
    int score;
  };
  // The rows fit 1000 for equality, 500 for a prefix, 200 for a match elsewhere, 100 for a root
  // and 50 per matching token once there are several: "hello hello" gives 1000 + 2 * 50 = 1100,
  // while the single token of "  Hello  " adds nothing.
  const std::vector<Case> cases = {
      {"Hello world", "hello", true, 600},          // prefix + root
      {"say hello", "hello", false, 200},           // contains
      {"Hello world", "hello world", true, 1200},   // equal + root + 2 tokens
      {"world, hello", "hello world", false, 100},  // tokens only
      {"  Hello  ", "hello", false, 1000},          // trimmed equality
      {"nothing", "hello", false, 0},
      {"hello hello", "hello hello", false, 1100},  // duplicate tokens both count
  };
  for (const Case& c : cases) {
    std::string query_lower = q::to_lower_unicode(c.query);
    std::vector<std::string> tokens = q::tokenize_query(query_lower);
    // The views point into the strings of tokens, so tokens must stay alive and unchanged until
    // the score is computed.
    std::vector<std::string_view> views(tokens.begin(), tokens.end());
    EXPECT_EQ(q::smart_score(q::to_lower_unicode(c.content), query_lower, c.root, views), c.score)
        << c.content << " / " << c.query;
  }
}

TEST(SearchText, PlainTextFromMarkdown) {
  struct Case {
    std::string markdown;
    std::string plain;
  };
  // Block and line breaks become single spaces, while inline markers vanish without one, so
  // "**bold**text" stays one word. An HTML block is dropped whole, but inline tags leave their
  // text behind.
  const std::vector<Case> cases = {
      {"# Title\n\nSome *text* here\n\n- a\n- b", "Title Some text here a b"},
      {"**bold**text", "boldtext"},
      {"**Done** item", "Done item"},
      {"## Project *X*", "Project X"},
      {"[link text](http://example.com \"title\")", "link text"},
      {"![alt words](img.png)", "alt words"},
      {"line one\nline two  \nline three", "line one line two line three"},
      {"```\ncode  block\n```\nafter", "code block after"},
      {"    indented code\n\npara", "indented code para"},
      {"<div>html</div>\n\ntext <b>x</b>", "text x"},
      {"a\n\n***\n\nb", "a b"},
      {"> quoted", "quoted"},
      {"&amp; \\*not emphasis\\*", "& *not emphasis*"},
      {"`inline code`", "inline code"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "| a | b | |---|---| | 1 | 2 |"},  // no tables
      {"~~strike~~", "~~strike~~"},
      {"", ""},
      {"   \n\t  ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q::plain_text_from_markdown(c.markdown), c.plain) << c.markdown;
  }
}
