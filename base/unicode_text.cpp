/*
 * Lowercases text and trims white space by Unicode rules, with ICU doing the character work.
 * Lowercasing takes a short path for ASCII and otherwise converts to UTF-16 and back. Trimming
 * walks forward by code points and returns a view into the caller's text, which must outlive it.
 */
#include "base/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace base {

namespace detail {

std::int32_t next_code_point_slow(std::string_view text, std::size_t& pos) {
  std::int32_t i = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  // Moves i past one code point; malformed bytes yield a negative value.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i,
          static_cast<std::int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c;
}

bool is_non_ascii_white_space(std::int32_t c) {
  return u_isUWhiteSpace(c);
}

}  // namespace detail

std::string to_lower_unicode(std::string_view text) {
  // Plain ASCII is by far the common case and needs no round trip through UTF-16.
  bool ascii = true;
  for (char ch : text) {
    // char may be signed, so without the cast bytes from 0x80 up could compare as negative.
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
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    std::int32_t c = next_code_point(text, pos);
    // end follows the last character that is not white space, so inner spaces stay and trailing
    // ones are cut. If there is none, end equals begin and the view is empty.
    if (!is_unicode_white_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace base
