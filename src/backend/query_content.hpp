#pragma once
// What a query cell stores in its content, as JSON text: a title and the SQL that selects its
// result cells. The web client reads the same JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ulvane::backend {

struct QueryCellContent {
  std::string title;
  std::string sql;
  std::optional<std::uint64_t> max_results;  // carried, not applied by the client's runs

  // Compact; "max_results" left out when it has no value.
  base::Result<std::string> to_json_string() const;
  // An object (extra keys skipped, duplicates refused) or an array [title, sql, max?].
  static base::Result<QueryCellContent> from_json(std::string_view text);
  friend bool operator==(const QueryCellContent&, const QueryCellContent&) = default;
};

// CommonMark (no extensions) reduced to its text, every block on lines of its own.
std::string markdown_to_plain_text(std::string_view markdown);
// The same through a full parse; markdown_to_plain_text takes a shortcut for simple lines.
std::string markdown_to_plain_text_by_parse(std::string_view markdown);
// That shortcut: the plain text of one line whose only syntax is code spans and emphasis with
// "*" or "**", appended to `out` without a parse; false (with `out` as it was) for a text that
// needs the parser.
bool append_simple_line_plain_text(std::string_view text, std::string& out);

// Four spaces per level before every line that is not blank; depth 0 leaves the text as is.
std::string add_indent(std::string_view text, std::size_t depth);
// add_indent's text appended to `out`.
void append_indented(std::string& out, std::string_view text, std::size_t depth);
// The plain text of `markdown` indented at `depth` (add_indent), appended to `out`.
void append_plain_text(std::string& out, std::string_view markdown, std::size_t depth);

}  // namespace ulvane::backend
