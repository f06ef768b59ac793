/*
 * Finds a query in a text as byte ranges, by one of two routes that build() chooses once from the
 * query's bytes. An ASCII query becomes a lower-cased needle that find_all() compares byte by
 * byte; any other query becomes an ICU pattern, whose UTF-16 offsets find_all() turns back into
 * bytes. Which route applies is told by pattern_ alone: null means the needle.
 */
#include "src/ui/search_bar/text_search.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace ulvane::ui::search_bar {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both "\r\n" and a lone "\r" become one "\n": "a\r\nb\rc" gives "a\nb\nc".
std::string normalise_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

struct TextSearchQuery::Pattern {
  std::unique_ptr<icu::RegexPattern> regex;
};

// These are defined here because unique_ptr<Pattern> needs the complete Pattern, which the header
// only declares.
TextSearchQuery::~TextSearchQuery() = default;
TextSearchQuery::TextSearchQuery(TextSearchQuery&&) noexcept = default;
TextSearchQuery& TextSearchQuery::operator=(TextSearchQuery&&) noexcept = default;

base::Result<TextSearchQuery> TextSearchQuery::build(std::string_view text) {
  TextSearchQuery query;
  std::string normalised = normalise_line_endings(text);
  // An empty query passes this test too and leaves an empty needle, for which find_all() returns
  // nothing.
  if (std::all_of(normalised.begin(), normalised.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::transform(normalised.begin(), normalised.end(), normalised.begin(), ascii_lower);
    query.needle_ = std::move(normalised);
    return query;
  }
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  // UREGEX_LITERAL makes characters such as "." and "*" in the query stand for themselves.
  std::unique_ptr<icu::RegexPattern> regex(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(normalised),
                                 UREGEX_CASE_INSENSITIVE | UREGEX_LITERAL, parse_error, status));
  if (U_FAILURE(status) || !regex)
    return base::fail("cannot search for '{}': {}", normalised, u_errorName(status));
  query.pattern_ = std::make_unique<Pattern>(Pattern{std::move(regex)});
  return query;
}

std::vector<std::pair<std::size_t, std::size_t>> TextSearchQuery::find_all(
    std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  if (!pattern_) {
    if (needle_.empty() || text.size() < needle_.size()) return found;
    for (std::size_t at = 0; at + needle_.size() <= text.size();) {
      bool equal = true;
      for (std::size_t k = 0; k < needle_.size(); ++k) {
        if (ascii_lower(text[at + k]) != needle_[k]) {
          equal = false;
          break;
        }
      }
      if (equal) {
        found.emplace_back(at, at + needle_.size());
        // Going on after the match keeps ranges apart: "aa" in "aaa" gives only (0, 2).
        at += needle_.size();
      } else {
        ++at;
      }
    }
    return found;
  }
  // ICU works in UTF-16: map its offsets back to the text's bytes.
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // One entry for each UTF-16 unit and one for the end. For "aé😀" the table is 0, 1, 3, 3, 7: both
  // halves of the surrogate pair point to the emoji's first byte.
  std::vector<std::size_t> byte_at(static_cast<std::size_t>(wide.length()) + 1, text.size());
  {
    std::size_t byte = 0;
    for (int32_t i = 0; i < wide.length();) {
      byte_at[static_cast<std::size_t>(i)] = byte;
      const UChar32 c = wide.char32At(i);
      const int32_t units = U16_LENGTH(c);
      if (units == 2) byte_at[static_cast<std::size_t>(i) + 1] = byte;
      byte += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      i += units;
    }
    byte_at[static_cast<std::size_t>(wide.length())] = std::min(byte, text.size());
  }
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to wide without copying it, so wide must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->regex->matcher(wide, status));
  if (U_FAILURE(status)) return found;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (end <= start) continue;
    found.emplace_back(byte_at[static_cast<std::size_t>(start)],
                       byte_at[static_cast<std::size_t>(end)]);
  }
  return found;
}

}  // namespace ulvane::ui::search_bar
