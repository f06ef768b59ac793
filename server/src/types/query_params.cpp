/*
 * Turns the query part of a request target into a typed options struct. Each parse function
 * supplies a list of names, a matching list of required flags and a setter that converts one value
 * by its index; decode_query does the walking, decoding and checking for all of them. The first
 * problem met ends the walk and comes back as an error with the common prefix. Members the query
 * does not mention keep the defaults of their struct. No state outlives a call.
 */
#include "server/src/types/query_params.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

namespace ulv_server::types {
namespace {

// Gives 0 to 15, for example 'b' is 1 + 10 = 11, or -1 for a character that is not a hex digit.
// form_urldecode uses the -1 to tell a real escape from a plain percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each maximal invalid UTF-8 subsequence by one U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  // char may be signed, and then a byte such as 0xC3 would be negative and fail the range tests
  // below.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    }
    std::size_t need;
    // The allowed range of the second byte. Some lead bytes narrow it below; later bytes may be
    // anything from 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      // After 0xE0 a smaller second byte would be an overlong form, and after 0xED a larger one
      // would encode a surrogate. Neither is valid UTF-8.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      // 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4 at most 0x8F to stay within
      // U+10FFFF.
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // Reached by stray continuation bytes, by 0xC0 and 0xC1, and by 0xF5 and above. None can
      // start a character, so one byte is replaced and skipped.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t k = 1;
    bool ok = true;
    for (; k <= need; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      const unsigned char b = byte(i + k);
      const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!in_range) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.data() + i, need + 1);
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // k is the number of bytes accepted so far, lead byte included. For E2 82 41 the loop stops
      // at k = 2, so E2 82 becomes one U+FFFD and 41 is read afresh as "A". Skipping need + 1
      // bytes would swallow that letter.
      i += k;  // the valid prefix counts as one fault
    }
  }
  return out;
}

// Error text of a refused query string.
Error rejection(std::string_view message) {
  return Error{fmt::format("{}{}", kQueryRejectionPrefix, message)};
}

// Member decoders return an error message, empty on success.
std::string parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return "cannot parse integer from empty string";
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') {
    if (s.size() == 1) return "invalid digit found in string";
    // Only a plus is dropped; a minus stays in digits and fails in the loop, so "-0" is refused as
    // well. In a query the plus must arrive as "%2B", because a bare "+" has already become a
    // space.
    if (s[0] == '+') digits = s.substr(1);
  }
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return "number too large to fit in target type";
    v = v * 10 + d;
  }
  // Written only on success, so a failed parse leaves out as it was.
  out = v;
  return {};
}

std::string parse_bool(std::string_view s, bool& out) {
  if (s == "true") {
    out = true;
  } else if (s == "false") {
    out = false;
  } else {
    return "provided string was not `true` or `false`";
  }
  return {};
}

std::string parse_format(std::string_view s, OutputFormat& out) {
  if (s == "json") {
    out = OutputFormat::Json;
  } else if (s == "text") {
    out = OutputFormat::Text;
  } else {
    return fmt::format("unknown variant `{}`, expected `json` or `text`", s);
  }
  return {};
}

// Text members take the value as it is.
template <typename Text>
std::string parse_text(std::string_view s, Text& out) {
  // Works for plain and optional strings. For an optional member an empty value, as in "since=",
  // makes it present with empty text, unlike leaving the key out.
  out = std::string(s);
  return {};
}

// Walks the pairs of the query into a fresh `Query`; `set(out, index, value)` converts one
// member and returns an error message or "". `names` lists the members; `required` says which
// must be present.
template <typename Query, std::size_t N, typename Set>
Result<Query> decode_query(std::string_view target, const std::array<std::string_view, N>& names,
                           const std::array<bool, N>& required, Set&& set) {
  Query out;
  const auto qpos = target.find('?');
  std::string_view query =
      qpos == std::string_view::npos ? std::string_view{} : target.substr(qpos + 1);
  std::array<bool, N> seen{};
  while (!query.empty()) {
    const auto amp = query.find('&');
    // The query is split at "&" and "=" before anything is decoded, so an escaped separator stays
    // part of the text: "q=a%26b" yields "a&b".
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Names are compared after decoding, so "%71=a" also sets q. Only the first "=" splits, and
    // "q=a=b" gives the value "a=b".
    const std::string key = form_urldecode(pair.substr(0, eq));
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    // Unknown names are skipped without decoding their value, and they may repeat.
    if (i == N) continue;
    // A second occurrence of a known name is an error even when both values are equal.
    if (seen[i]) return rejection(fmt::format("duplicate field `{}`", names[i]));
    seen[i] = true;
    // A name without "=" counts as present with an empty value. That satisfies a required text
    // member, but a number or boolean member then reports an error.
    const std::string value =
        eq == std::string_view::npos ? std::string{} : form_urldecode(pair.substr(eq + 1));
    std::string error = set(out, i, value);
    if (!error.empty()) return rejection(error);
  }
  // Runs after the walk, so a bad value is reported ahead of a missing field.
  for (std::size_t i = 0; i < N; ++i) {
    if (required[i] && !seen[i]) return rejection(fmt::format("missing field `{}`", names[i]));
  }
  return out;
}

}  // namespace

std::string form_urldecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // A "%" without two hex digits after it is not an error; it is kept as it stands, so "100%"
      // comes out unchanged.
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Checked once all bytes are collected, because one character can span several escapes: "%C3%A9"
  // is two bytes but a single letter.
  return utf8_lossy(bytes);
}

Result<SearchQuery> parse_search_query(std::string_view target) {
  static constexpr std::array<std::string_view, 6> kNames = {"q",      "search_type", "limit",
                                                             "offset", "breadcrumb",  "deleted"};
  static constexpr std::array<bool, 6> kRequired = {true, false, false, false, false, false};
  // The cases follow the order of kNames. The default is the last name, since decode_query calls
  // the setter only with an index inside the table.
  auto set = [](SearchQuery& out, std::size_t i, const std::string& v) {
    switch (i) {
      case 0:
        return parse_text(v, out.q);
      case 1:
        return parse_text(v, out.search_type);
      case 2:
        return parse_u64(v, out.limit);
      case 3:
        return parse_u64(v, out.offset);
      case 4:
        return parse_bool(v, out.breadcrumb);
      default:
        return parse_bool(v, out.deleted);
    }
  };
  return decode_query<SearchQuery>(target, kNames, kRequired, set);
}

Result<ListCellsQuery> parse_list_cells_query(std::string_view target) {
  static constexpr std::array<std::string_view, 4> kNames = {"q", "format", "limit", "offset"};
  static constexpr std::array<bool, 4> kRequired = {true, false, false, false};
  auto set = [](ListCellsQuery& out, std::size_t i, const std::string& v) {
    switch (i) {
      case 0:
        return parse_text(v, out.q);
      case 1:
        return parse_format(v, out.format);
      case 2:
        return parse_u64(v, out.limit);
      default:
        return parse_u64(v, out.offset);
    }
  };
  return decode_query<ListCellsQuery>(target, kNames, kRequired, set);
}

Result<RecentQuery> parse_recent_query(std::string_view target) {
  static constexpr std::array<std::string_view, 4> kNames = {"limit", "breadcrumb", "since",
                                                             "until"};
  static constexpr std::array<bool, 4> kRequired = {false, false, false, false};
  auto set = [](RecentQuery& out, std::size_t i, const std::string& v) {
    switch (i) {
      case 0: {
        // parse_u64 needs a plain integer to write to, while limit is optional; it stays unset
        // when the text is not a number.
        std::uint64_t limit = 0;
        std::string error = parse_u64(v, limit);
        if (error.empty()) out.limit = limit;
        return error;
      }
      case 1:
        return parse_bool(v, out.breadcrumb);
      case 2:
        return parse_text(v, out.since);
      default:
        return parse_text(v, out.until);
    }
  };
  return decode_query<RecentQuery>(target, kNames, kRequired, set);
}

Result<FormatQuery> parse_format_query(std::string_view target) {
  static constexpr std::array<std::string_view, 1> kNames = {"format"};
  static constexpr std::array<bool, 1> kRequired = {false};
  // With a single name the index can only be 0, so it is ignored.
  auto set = [](FormatQuery& out, std::size_t, const std::string& v) {
    return parse_format(v, out.format);
  };
  return decode_query<FormatQuery>(target, kNames, kRequired, set);
}

Result<RootCellsPageQuery> parse_root_cells_page_query(std::string_view target) {
  static constexpr std::array<std::string_view, 3> kNames = {"offset", "limit", "after"};
  static constexpr std::array<bool, 3> kRequired = {false, false, false};
  auto set = [](RootCellsPageQuery& out, std::size_t i, const std::string& v) {
    switch (i) {
      case 0:
        return parse_u64(v, out.offset);
      case 1:
        return parse_u64(v, out.limit);
      default:
        return parse_text(v, out.after);
    }
  };
  return decode_query<RootCellsPageQuery>(target, kNames, kRequired, set);
}

}  // namespace ulv_server::types
