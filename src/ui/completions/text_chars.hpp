#pragma once
// Character-level helpers of the completion providers: code points by byte offset, Unicode
// white space, trimming and lower-casing.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane::ui::completions {

// One code point of a text and where it starts.
struct TextChar {
  char32_t code = 0;
  std::size_t offset = 0;
  std::size_t length = 1;
};

// The code points of `text` in order; a byte that starts no valid sequence counts as one.
std::vector<TextChar> text_chars(std::string_view text);
std::size_t char_count(std::string_view text);
// Byte offset of the start of character `index`; the text's length past the last one.
std::size_t char_offset(std::string_view text, std::size_t index);
bool is_unicode_whitespace(char32_t c);
std::string_view trim_whitespace(std::string_view text);
std::vector<std::string_view> split_whitespace(std::string_view text);
std::string to_lower(std::string_view text);
// At most the first `max_chars` characters.
std::string_view char_prefix(std::string_view text, std::size_t max_chars);
bool is_char_boundary(std::string_view text, std::size_t offset);

}  // namespace ulvane::ui::completions
