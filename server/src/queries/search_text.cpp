#include "server/src/queries/search_text.hpp"

#include <cmark.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace ulv_server::queries {

namespace {

// Decodes the code point at `pos` and advances past it. Bytes that are not valid UTF-8
// come back as a negative value and are stepped over one at a time.
UChar32 next_code_point(std::string_view text, size_t& pos) {
  // Scores walk every candidate's text: ASCII skips the decoder.
  if (static_cast<unsigned char>(text[pos]) < 0x80) return static_cast<UChar32>(text[pos++]);
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<size_t>(i);
  return c;
}

bool is_white_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(c);
}

bool is_token_separator(UChar32 c) {
  return is_white_space(c) || c == ',' || c == '.' || c == '!' || c == '?' || c == ';';
}

// Collapses every run of white space into one blank and trims both ends.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    UChar32 c = next_code_point(text, pos);
    if (is_white_space(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // Plain ASCII is by far the common case and needs no round trip through UTF-16.
  bool ascii = true;
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  size_t end = begin;
  size_t pos = begin;
  while (pos < text.size()) {
    UChar32 c = next_code_point(text, pos);
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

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
    UChar32 c = next_code_point(query, pos);
    if (is_token_separator(c)) {
      close_part(start);
      part_start = pos;
    }
  }
  close_part(query.size());
  return tokens;
}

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
      default:
        break;
    }
  }
  return collapse_white_space(out);
}

}  // namespace ulv_server::queries
