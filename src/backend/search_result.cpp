/*
 * Builds a single line of text from a hit's ancestors, measuring length in UTF-8 characters rather
 * than bytes so that a cut never splits a character.
 */
#include "src/backend/search_result.hpp"

#include "base/unicode_text.hpp"

namespace ulvane::backend {

namespace {

// Byte offsets of the first `count` characters' ends; the whole text when it is shorter.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. For "éab" and count 1,
    // the result is 2, the offset of "a".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string breadcrumb_display(const api::SearchResultItem& item, std::size_t max_items,
                               std::size_t max_chars) {
  if (!item.breadcrumb || item.breadcrumb->empty()) return {};
  const auto& crumbs = *item.breadcrumb;
  std::string out;
  for (std::size_t i = 0; i < std::min(max_items, crumbs.size()); ++i) {
    if (i > 0) out += " > ";
    std::string_view text = base::trim_unicode_whitespace(crumbs[i].content);
    if (char_count(text) > max_chars) {
      // The two dots count towards the limit: with max_chars 10, a 12-character text keeps 8.
      // Below 2 nothing is kept, which also stops the unsigned subtraction from wrapping.
      out.append(text.substr(0, prefix_bytes(text, max_chars < 2 ? 0 : max_chars - 2)));
      out += "..";
    } else {
      out.append(text);
    }
  }
  if (crumbs.size() > max_items) out += "...";
  return out;
}

}  // namespace ulvane::backend
