/*
 * Strips Unicode white space from both ends of a UTF-8 text, one scan from each side, and returns
 * the rest as a new string; a blank text gives an empty one.
 */
#include "src/ui/main_window/trim.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ulvane::ui::main_window {

std::string trim_white_space(std::string_view text) {
  std::int32_t length = static_cast<std::int32_t>(text.size()), begin = 0, end = length;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(text.data(), next, length, c);
    // A negative code point means ill-formed bytes, which end the scan and stay in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(text.data(), 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace ulvane::ui::main_window
