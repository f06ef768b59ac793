#include "src/backend/query_content.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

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

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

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

// The plain text of one line of Markdown whose only syntax is code spans and emphasis with "*"
// or "**", worked out without a parse: the same text the parser gives, or none for any line
// outside that (several lines, escapes, links, HTML, entities, "_", longer runs of "*",
// emphasis next to non-ASCII text, runs of "*" that pair up unevenly). Most cells are such
// lines, and a copy of a large subtree spends its time here. The text is appended to `out`;
// false (with `out` as it was) for a line that needs the parser.
bool append_simple_line_plain_text(std::string_view text, std::string& out) {
  if (text.empty()) return true;
  // Where each "`" or "*" is: the walk below goes from one to the next.
  thread_local std::vector<std::size_t> marks;
  marks.clear();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const ByteKind kind = kByteKind[b];
    if (kind == ByteKind::plain) {
      ++i;
    } else if (kind == ByteKind::mark) {
      marks.push_back(i++);
    } else if (kind == ByteKind::multibyte) {
      const std::size_t run = base::utf8_multibyte_run(text, i);
      if (run == 0) return false;
      i += run;
    } else {
      return false;
    }
  }
  if (may_open_other_block(text)) return false;
  if (marks.empty()) {
    out.append(text);
    return true;
  }
  std::size_t next_mark = 0;
  auto skip_to_mark = [&](std::size_t i) {
    while (next_mark < marks.size() && marks[next_mark] < i) ++next_mark;
    return next_mark < marks.size() ? marks[next_mark] : text.size();
  };

  // Start and end of the line count as white space beside a run of "*".
  auto before = [&](std::size_t i) -> int { return i == 0 ? ' ' : text[i - 1]; };
  auto after = [&](std::size_t i) -> int { return i >= text.size() ? ' ' : text[i]; };
  struct Run {
    std::size_t at;
    std::size_t length;
  };
  // Kept from call to call: a copy of a large subtree calls this once per cell.
  thread_local std::vector<Run> open;                                   // may still open emphasis
  thread_local std::vector<std::pair<std::size_t, std::size_t>> drop;   // byte ranges left out
  thread_local std::vector<std::pair<std::size_t, std::size_t>> codes;  // code span contents
  open.clear();
  drop.clear();
  codes.clear();
  for (std::size_t i = skip_to_mark(0); i < text.size(); i = skip_to_mark(i)) {
    const char c = text[i];
    if (c == '`') {
      std::size_t ticks = text.find_first_not_of('`', i);
      if (ticks == std::string_view::npos) ticks = text.size();
      const std::size_t length = ticks - i;
      // The closer is the next run of exactly as many backticks.
      std::size_t close = ticks;
      for (;;) {
        close = text.find('`', close);
        if (close == std::string_view::npos) break;
        std::size_t end = text.find_first_not_of('`', close);
        if (end == std::string_view::npos) end = text.size();
        if (end - close == length) break;
        close = end;
      }
      if (close == std::string_view::npos) {
        i = ticks;  // no closer: the backticks are text
        continue;
      }
      drop.emplace_back(i, ticks);
      codes.emplace_back(ticks, close);
      drop.emplace_back(close, close + length);
      i = close + length;
      continue;
    }
    std::size_t end = text.find_first_not_of('*', i);
    if (end == std::string_view::npos) end = text.size();
    const std::size_t length = end - i;
    const int prev = before(i), next = after(end);
    if (length > 2 || prev >= 0x80 || next >= 0x80 || prev < 0 || next < 0) return false;
    const bool space_before = prev == ' ', space_after = next == ' ';
    const bool punct_before = is_ascii_punctuation(static_cast<char>(prev));
    const bool punct_after = is_ascii_punctuation(static_cast<char>(next));
    const bool can_open = !space_after && (!punct_after || space_before || punct_before);
    const bool can_close = !space_before && (!punct_before || space_after || punct_after);
    if (can_close && !open.empty()) {
      if (open.back().length != length) return false;
      drop.emplace_back(open.back().at, open.back().at + length);
      drop.emplace_back(i, end);
      open.pop_back();
    } else if (can_open) {
      open.push_back({i, length});
    }
    i = end;
  }

  std::sort(drop.begin(), drop.end());
  out.reserve(out.size() + text.size());
  std::size_t from = 0;
  std::size_t code = 0;
  for (const auto& [start, end] : drop) {
    // A code span's content: one space off each end when both have one and it is not all
    // spaces.
    if (code < codes.size() && codes[code].first == from) {
      std::string_view content = text.substr(from, start - from);
      if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
          content.find_first_not_of(' ') != std::string_view::npos)
        content = content.substr(1, content.size() - 2);
      out.append(content);
      ++code;
    } else {
      out.append(text.substr(from, start - from));
    }
    from = end;
  }
  out.append(text.substr(from));
  return true;
}

}  // namespace

std::string markdown_to_plain_text(std::string_view markdown) {
  std::string out;
  append_plain_text(out, markdown, 0);
  return out;
}

void append_plain_text(std::string& out, std::string_view markdown, std::size_t depth) {
  const std::size_t start = out.size();
  // A simple line is written in place behind its indent: its only white space is spaces, so
  // it is blank exactly when nothing is left once they are trimmed.
  out.append(4 * depth, ' ');
  const std::size_t text_start = out.size();
  if (append_simple_line_plain_text(markdown, out)) {
    const std::size_t last = out.find_last_not_of(' ');
    if (last == std::string::npos || last < text_start) {
      out.resize(start);
      return;
    }
    out.resize(last + 1);
    out.erase(text_start, out.find_first_not_of(' ', text_start) - text_start);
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
