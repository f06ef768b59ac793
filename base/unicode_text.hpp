#pragma once
// Unicode text helpers shared by the server's searches and the desktop: full lower-casing,
// White_Space trimming, ASCII case-insensitive comparison, and the code-point step both are
// built on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

namespace detail {
std::int32_t next_code_point_slow(std::string_view text, std::size_t& pos);
bool is_non_ascii_white_space(std::int32_t c);
}  // namespace detail

// Decodes the code point at `pos` and advances past it. Bytes that are not valid UTF-8 come
// back as a negative value and are stepped over one at a time.
inline std::int32_t next_code_point(std::string_view text, std::size_t& pos) {
  // Search scores walk every candidate's text: ASCII skips the decoder.
  if (static_cast<unsigned char>(text[pos]) < 0x80) return static_cast<std::int32_t>(text[pos++]);
  return detail::next_code_point_slow(text, pos);
}

// The Unicode White_Space property; false for the negative values of invalid bytes.
inline bool is_unicode_white_space(std::int32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return detail::is_non_ascii_white_space(c);
}

// Full Unicode lower case (language-independent rules, final sigma included).
std::string to_lower_unicode(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// Whether `text` equals `lower` when its ASCII capitals are lowered; `lower` is lower case.
inline bool iequals_ascii(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace base
