#include "src/backend/query_content.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmark.h>

#include "base/utf8.hpp"
#include "src/api/records.hpp"

namespace ulvane::backend {

namespace {

using api::Json;

base::Error parse_error(std::string_view message) {
  return base::fail(base::ErrorKind::invalid, "Failed to parse QueryCellContent JSON: {}", message);
}

std::optional<std::uint64_t> read_max(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number_unsigned()) throw api::DecodeError("invalid type for max_results");
  return value.get<std::uint64_t>();
}

std::string read_string(const Json& value, const char* name) {
  if (!value.is_string()) throw api::DecodeError(std::string("invalid type for ") + name);
  return value.get<std::string>();
}

}  // namespace

base::Result<std::string> QueryCellContent::to_json_string() const {
  try {
    Json json = {{"title", title}, {"sql", sql}};
    if (max_results) json["max_results"] = *max_results;
    return json.dump();
  } catch (const std::exception& e) {
    return base::fail("Failed to serialize QueryCellContent to JSON: {}", e.what());
  }
}

base::Result<QueryCellContent> QueryCellContent::from_json(std::string_view text) {
  auto json = api::parse_json(text);
  if (!json) return parse_error(json.error());
  try {
    QueryCellContent out;
    if (json->is_array()) {
      if (json->size() < 2) {
        return parse_error(fmt::format(
            "invalid length {}, expected struct QueryCellContent with 3 elements", json->size()));
      }
      if (json->size() > 3) return parse_error("trailing elements in array");
      out.title = read_string((*json)[0], "title");
      out.sql = read_string((*json)[1], "sql");
      if (json->size() == 3) out.max_results = read_max((*json)[2]);
      return out;
    }
    if (!json->is_object()) return parse_error("expected struct QueryCellContent");
    if (!json->contains("title")) return parse_error("missing field `title`");
    if (!json->contains("sql")) return parse_error("missing field `sql`");
    out.title = read_string(json->at("title"), "title");
    out.sql = read_string(json->at("sql"), "sql");
    if (json->contains("max_results")) out.max_results = read_max(json->at("max_results"));
    return out;
  } catch (const std::exception& e) {
    return parse_error(e.what());
  }
}

namespace {

// How a line's bytes bear on the shortcut below.
enum class ByteKind : unsigned char {
  plain,      // text as it is
  mark,       // "`" or "*": code spans and emphasis
  multibyte,  // the lead of a UTF-8 sequence, or a stray byte
  syntax,     // a control byte or syntax the shortcut leaves to the parser
};

constexpr std::array<ByteKind, 256> kByteKind = [] {
  std::array<ByteKind, 256> kinds{};
  for (int b = 0; b < 0x20; ++b) kinds[b] = ByteKind::syntax;
  kinds[0x7F] = ByteKind::syntax;
  for (char c : std::string_view("\\[]<&_"))
    kinds[static_cast<unsigned char>(c)] = ByteKind::syntax;
  kinds['`'] = kinds['*'] = ByteKind::mark;
  for (int b = 0x80; b < 0x100; ++b) kinds[b] = ByteKind::multibyte;
  return kinds;
}();

// ASCII punctuation, looked up rather than compared: the shortcut asks twice per run of "*".
constexpr std::array<bool, 128> kAsciiPunctuation = [] {
  std::array<bool, 128> punctuation{};
  for (int c = 0; c < 128; ++c)
    punctuation[c] = (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
                     (c >= '{' && c <= '~');
  return punctuation;
}();

// Whether a line holding only `text` opens a block other than a paragraph (a heading, a list
// item, a quote, a fence, a thematic break), or might: such lines go to the parser.
bool may_open_other_block(std::string_view text) {
  const char c = text.front();
  if (c == ' ' || c == '#' || c == '>' || c == '-' || c == '+' || c == '=' || c == '~') return true;
  if (c == '`') return text.starts_with("```");
  if (c == '*') {
    if (text.size() == 1 || text[1] == ' ') return true;            // a bullet
    return text.find_first_not_of("* ") == std::string_view::npos;  // a thematic break
  }
  if (c >= '0' && c <= '9') {
    std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == std::string_view::npos) return false;
    return digits <= 9 && (text[digits] == '.' || text[digits] == ')') &&
           (digits + 1 == text.size() || text[digits + 1] == ' ');
  }
  return false;
}

// A line with more "`" and "*" than this goes to the parser, so the shortcut's bookkeeping
// fits on the stack.
constexpr std::size_t kMaxMarks = 64;

// A byte range of the line.
struct Span {
  std::size_t from;
  std::size_t to;
  friend bool operator<(const Span& a, const Span& b) { return a.from < b.from; }
};

// Finds where each "`" and "*" of the line is, in order; false when the line holds a byte the
// shortcut leaves to the parser (a control byte, "\\", "[", "]", "<", "&", "_", invalid UTF-8)
// or more marks than `marks` has room for. Sixteen bytes at a time where it can: most of a
// cell's text is plain.
bool find_marks(std::string_view text, std::array<std::size_t, kMaxMarks>& marks,
                std::size_t& count) {
  const char* p = text.data();
  const std::size_t n = text.size();
  count = 0;
  // Looks at the byte at `i`, which is not plain; the next byte to look at goes to `i`.
  auto take = [&](std::size_t& i) {
    const ByteKind kind = kByteKind[static_cast<unsigned char>(p[i])];
    if (kind == ByteKind::mark) {
      if (count == kMaxMarks) return false;
      marks[count++] = i++;
      return true;
    }
    if (kind != ByteKind::multibyte) return false;
    const std::size_t run = base::utf8_multibyte_run(text, i);
    i += run;
    return run != 0;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i backtick = _mm_set1_epi8('`');
    const __m128i star = _mm_set1_epi8('*');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i open_bracket = _mm_set1_epi8('[');
    const __m128i close_bracket = _mm_set1_epi8(']');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i underscore = _mm_set1_epi8('_');
    // Two bit masks over the sixteen bytes at `at`: the marks, and the other bytes that are not
    // plain.
    auto classify = [&](std::size_t at, unsigned& mark_bits, unsigned& other_bits) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i mark = _mm_or_si128(_mm_cmpeq_epi8(v, backtick), _mm_cmpeq_epi8(v, star));
      // As signed bytes, control bytes and every byte from 0x80 on are below 0x20.
      __m128i other = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del));
      other = _mm_or_si128(
          other, _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, open_bracket)));
      other = _mm_or_si128(other,
                           _mm_or_si128(_mm_cmpeq_epi8(v, close_bracket), _mm_cmpeq_epi8(v, less)));
      other =
          _mm_or_si128(other, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, underscore)));
      mark_bits = static_cast<unsigned>(_mm_movemask_epi8(mark));
      other_bits = static_cast<unsigned>(_mm_movemask_epi8(other));
    };
    while (i < n) {
      // The block at `i`, or the line's last sixteen bytes without those already looked at.
      const std::size_t at = std::min(i, n - 16);
      const unsigned seen = (1u << (i - at)) - 1;
      unsigned mark_bits, other_bits;
      classify(at, mark_bits, other_bits);
      mark_bits &= ~seen;
      other_bits &= ~seen;
      // The marks before the block's first other byte (all of them when it has none).
      const unsigned before_other = other_bits ? (1u << std::countr_zero(other_bits)) - 1 : ~0u;
      unsigned taken = mark_bits & before_other;
      for (; taken != 0; taken &= taken - 1) {
        if (count == kMaxMarks) return false;
        marks[count++] = at + static_cast<std::size_t>(std::countr_zero(taken));
      }
      if (other_bits == 0) {
        i = at + 16;
        continue;
      }
      i = at + static_cast<std::size_t>(std::countr_zero(other_bits));
      if (!take(i)) return false;
    }
    return true;
  }
#endif
  while (i < n) {
    if (kByteKind[static_cast<unsigned char>(p[i])] == ByteKind::plain) {
      ++i;
    } else if (!take(i)) {
      return false;
    }
  }
  return true;
}

// The same text the parser gives, worked out without a parse, for one line whose only syntax
// is code spans and emphasis with "*" or "**"; none for any line outside that (several lines,
// escapes, links, HTML, entities, "_", longer runs of "*", emphasis next to non-ASCII text,
// runs of "*" that pair up unevenly). Most cells are such lines, and a copy of a large subtree
// spends its time here. The text is written at `to`, which has room for all of `text` (the
// plain text is never longer); the result is the end of what was written, or null for a line
// that needs the parser.
char* write_simple_line_plain_text(std::string_view text, char* to) {
  if (text.empty()) return to;
  std::array<std::size_t, kMaxMarks> marks;
  std::size_t mark_count = 0;
  if (!find_marks(text, marks, mark_count) || may_open_other_block(text)) return nullptr;
  if (mark_count == 0) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
  }
  // The length of the run of one mark character that starts at marks[k].
  auto run_at = [&](std::size_t k) {
    const std::size_t at = marks[k];
    const char c = text[at];
    std::size_t length = 1;
    while (k + length < mark_count && marks[k + length] == at + length && text[at + length] == c)
      ++length;
    return length;
  };

  // Start and end of the line count as white space beside a run of "*".
  auto before = [&](std::size_t i) -> int { return i == 0 ? ' ' : text[i - 1]; };
  auto after = [&](std::size_t i) -> int { return i >= text.size() ? ' ' : text[i]; };
  // Every run of marks is dropped, opened or made a code span at most once, so none of these
  // outgrows the marks.
  std::array<Span, kMaxMarks> open;   // runs of "*" that may still open emphasis
  std::array<Span, kMaxMarks> drop;   // byte ranges left out
  std::array<Span, kMaxMarks> codes;  // code span contents
  std::size_t open_count = 0, drop_count = 0, code_count = 0;
  for (std::size_t k = 0; k < mark_count;) {
    const std::size_t i = marks[k];
    const std::size_t length = run_at(k);
    const std::size_t end = i + length;
    if (text[i] == '`') {
      // The closer is the next run of exactly as many backticks.
      std::size_t closer = k + length;
      while (closer < mark_count) {
        if (text[marks[closer]] != '`') {
          ++closer;
          continue;
        }
        const std::size_t closer_length = run_at(closer);
        if (closer_length == length) break;
        closer += closer_length;
      }
      if (closer >= mark_count) {
        k += length;  // no closer: the backticks are text
        continue;
      }
      const std::size_t close = marks[closer];
      drop[drop_count++] = {i, end};
      codes[code_count++] = {end, close};
      drop[drop_count++] = {close, close + length};
      k = closer + length;
      continue;
    }
    const int prev = before(i), next = after(end);
    if (length > 2 || prev >= 0x80 || next >= 0x80 || prev < 0 || next < 0) return nullptr;
    const bool space_before = prev == ' ', space_after = next == ' ';
    const bool punct_before = kAsciiPunctuation[prev], punct_after = kAsciiPunctuation[next];
    const bool can_open = !space_after && (!punct_after || space_before || punct_before);
    const bool can_close = !space_before && (!punct_before || space_after || punct_after);
    if (can_close && open_count > 0) {
      const Span opener = open[--open_count];
      if (opener.to - opener.from != length) return nullptr;
      drop[drop_count++] = opener;
      drop[drop_count++] = {i, end};
    } else if (can_open) {
      open[open_count++] = {i, end};
    }
    k += length;
  }

  // Closed emphasis around a code span or other emphasis comes after what it holds.
  const auto dropped = std::span(drop.data(), drop_count);
  if (!std::is_sorted(dropped.begin(), dropped.end())) std::sort(dropped.begin(), dropped.end());
  auto put = [&](std::string_view piece) {
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  };
  std::size_t from = 0;
  std::size_t code = 0;
  for (const auto& [drop_from, drop_to] : dropped) {
    std::string_view kept = text.substr(from, drop_from - from);
    // A code span's content: one space off each end when both have one and it is not all
    // spaces.
    if (code < code_count && codes[code].from == from) {
      if (kept.size() >= 2 && kept.front() == ' ' && kept.back() == ' ' &&
          kept.find_first_not_of(' ') != std::string_view::npos)
        kept = kept.substr(1, kept.size() - 2);
      ++code;
    }
    put(kept);
    from = drop_to;
  }
  put(text.substr(from));
  return to;
}

}  // namespace

bool append_simple_line_plain_text(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* end = write_simple_line_plain_text(text, out.data() + start);
  out.resize(end ? static_cast<std::size_t>(end - out.data()) : start);
  return end != nullptr;
}

std::string markdown_to_plain_text(std::string_view markdown) {
  std::string out;
  append_plain_text(out, markdown, 0);
  return out;
}

void append_plain_text(std::string& out, std::string_view markdown, std::size_t depth) {
  const std::size_t start = out.size();
  const std::size_t indent = 4 * depth;
  // A simple line is written in place behind its indent: its only white space is spaces, so
  // it is blank exactly when nothing is left once they are trimmed.
  out.resize(start + indent + markdown.size());
  char* const text_start = out.data() + start + indent;
  if (char* end = write_simple_line_plain_text(markdown, text_start)) {
    const char* first = text_start;
    while (first < end && *first == ' ') ++first;
    while (end > first && end[-1] == ' ') --end;
    if (first == end) {
      out.resize(start);
      return;
    }
    std::memset(out.data() + start, ' ', indent);
    if (first != text_start) std::memmove(text_start, first, static_cast<std::size_t>(end - first));
    out.resize(start + indent + static_cast<std::size_t>(end - first));
    return;
  }
  out.resize(start);
  append_indented(out, markdown_to_plain_text_by_parse(markdown), depth);
}

std::string markdown_to_plain_text_by_parse(std::string_view markdown) {
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), &cmark_node_free);
  std::string out;
  if (!document) return out;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(document.get()),
                                                               &cmark_iter_free);
  auto block_break = [&out] {
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  };
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
      case CMARK_NODE_LIST:
        block_break();
        break;
      case CMARK_NODE_ITEM:
        if (event == CMARK_EVENT_EXIT && (out.empty() || out.back() != '\n')) out.push_back('\n');
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
        if (const char* literal = cmark_node_get_literal(node)) out.append(literal);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out.push_back('\n');
        break;
      default:
        break;
    }
  }
  auto is_space = [](char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t begin = 0, end = out.size();
  while (begin < end && is_space(out[begin])) ++begin;
  while (end > begin && is_space(out[end - 1])) --end;
  return out.substr(begin, end - begin);
}

std::string add_indent(std::string_view text, std::size_t depth) {
  std::string out;
  append_indented(out, text, depth);
  return out;
}

void append_indented(std::string& out, std::string_view text, std::size_t depth) {
  if (depth == 0) {
    out.append(text);
    return;
  }
  const std::size_t indent = 4 * depth;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    if (!first) out.push_back('\n');
    first = false;
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) out.append(indent, ' ');
    out.append(line);
    pos = next;
  }
}

}  // namespace ulvane::backend
