/*
 * Turns text into the forms a search compares and shows: a query into lower-cased tokens, a cell
 * into a relevance score, Markdown into one line of plain text. The functions keep no state
 * between calls. Scoring compares bytes and folds no case itself, so content, query and tokens
 * must arrive lower-cased, as the tokenizer leaves its tokens.
 */
#include "server/src/queries/search_text.hpp"

#include <cmark.h>

#include <memory>

namespace ulv_server::queries {

namespace {

using base::is_unicode_white_space;
using base::next_code_point;

// Other punctuation stays inside a token: "foo-bar" is one token, "foo.bar" two.
bool is_token_separator(std::int32_t c) {
  return is_unicode_white_space(c) || c == ',' || c == '.' || c == '!' || c == '?' || c == ';';
}

// Collapses every run of white space into one blank and trims both ends.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    std::int32_t c = next_code_point(text, pos);
    if (is_unicode_white_space(c)) {
      pending_space = true;
      continue;
    }
    // The blank waits for the next visible character, so leading and trailing runs leave nothing:
    // "  a \n b " gives "a b".
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

// Order and repeats are kept. In "Foo, bar" the comma closes "Foo", the blank closes an empty part
// that is dropped, and the end closes "bar", giving "foo" and "bar".
std::vector<std::string> tokenize_query(std::string_view query) {
  std::vector<std::string> tokens;
  size_t part_start = 0;
  size_t pos = 0;
  auto close_part = [&](size_t part_end) {
    std::string_view part =
        trim_unicode_whitespace(query.substr(part_start, part_end - part_start));
    if (!part.empty()) tokens.push_back(to_lower_unicode(part));
  };
  while (pos < query.size()) {
    size_t start = pos;
    std::int32_t c = next_code_point(query, pos);
    if (is_token_separator(c)) {
      close_part(start);
      part_start = pos;
    }
  }
  close_part(query.size());
  return tokens;
}

// Only the best of the three match tiers counts; the root and token bonuses add to it. For query
// "foo bar", a root holding "foo bar baz" gets 500 + 100 + 2 * 50 = 700.
int32_t smart_score(std::string_view content_lower, std::string_view query_lower, bool is_root,
                    const std::vector<std::string_view>& tokens) {
  int32_t score = 0;
  if (trim_unicode_whitespace(content_lower) == trim_unicode_whitespace(query_lower)) {
    score = 1000;
  } else if (content_lower.starts_with(query_lower)) {
    score = 500;
  } else if (content_lower.find(query_lower) != std::string_view::npos) {
    score = 200;
  }
  if (is_root) score += 100;
  if (tokens.size() >= 2) {
    for (std::string_view token : tokens) {
      if (content_lower.find(token) != std::string_view::npos) score += 50;
    }
  }
  return score;
}

std::string plain_text_from_markdown(std::string_view markdown) {
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  if (!document) return collapse_white_space(markdown);
  // Declared after the document so that it is freed first, while the tree it walks still exists.
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(document.get()),
                                                               &cmark_iter_free);
  std::string out;
  out.reserve(markdown.size() + 16);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
      case CMARK_NODE_ITEM:
        // A blank when the block opens and when it closes keeps neighbouring blocks apart.
        out.push_back(' ');
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        // Leaf nodes such as text and code raise only an enter event, so each literal is appended
        // once.
        if (const char* literal = cmark_node_get_literal(node)) out.append(literal);
        break;
      case CMARK_NODE_CODE_BLOCK:
        if (const char* literal = cmark_node_get_literal(node)) out.append(literal);
        out.push_back(' ');
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out.push_back(' ');
        break;
      // Raw HTML and link targets are dropped here; a link's label still arrives as text nodes.
      default:
        break;
    }
  }
  return collapse_white_space(out);
}

}  // namespace ulv_server::queries
