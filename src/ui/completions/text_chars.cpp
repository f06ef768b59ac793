/*
 * Handles UTF-8 text by character while keeping byte offsets, so that results can be cut straight
 * out of the original string. Counting, offsets and boundary tests look only at whether a byte is
 * a continuation byte (binary 10xxxxxx), while splitting needs the decoded code points. The
 * functions that return views point into the caller's text, which must outlive them.
 */
#include "src/ui/completions/text_chars.hpp"

#include "base/unicode_text.hpp"
#include "base/utf8.hpp"

namespace ulvane::ui::completions {

std::vector<TextChar> text_chars(std::string_view text) {
  std::vector<TextChar> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // A length of 0 marks a byte that starts no valid sequence; it is kept with its raw value as
    // the code, so the loop still advances.
    std::size_t len = b0 < 0x80 ? 1 : base::utf8_sequence_length(text, i);
    char32_t code = b0;
    if (len == 0) {
      len = 1;
    } else if (len > 1) {
      // The mask strips the length bits from the lead byte, then each continuation byte adds six
      // bits. For C3 A9: 0x03 shifted by 6, or 0x29, gives 0xE9.
      code = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
      for (std::size_t k = 1; k < len; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back({code, i, len});
    i += len;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t char_offset(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested before counting, so index 0 is the first character. In "aéb" index 2 gives byte 3,
    // because "é" takes two bytes.
    if (seen == index) return i;
    ++seen;
  }
  return text.size();
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_whitespace(std::string_view text) {
  return base::trim_unicode_whitespace(text);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (const TextChar& c : text_chars(text)) {
    if (is_unicode_whitespace(c.code)) {
      // `npos` in `start` means no word is open, so runs of white space yield no empty words. A
      // word that reaches the end of the text is added after the loop.
      if (start != std::string_view::npos) words.push_back(text.substr(start, c.offset - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = c.offset;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string to_lower(std::string_view text) {
  return base::to_lower_unicode(text);
}

std::string_view char_prefix(std::string_view text, std::size_t max_chars) {
  return text.substr(0, char_offset(text, max_chars));
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return offset == text.size();
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

}  // namespace ulvane::ui::completions
