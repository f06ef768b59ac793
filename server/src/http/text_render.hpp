#pragma once
// Plain-text answers for format=text: one cell's Markdown as text, a flat list of cells, and
// a tree of cells indented by depth.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/src/types/cell.hpp"

namespace ulv_server::http {

// CommonMark without extensions, reduced to its text: blocks one per line, code blocks with
// their inner lines, no markup; white space trimmed at both ends.
std::string markdown_to_text(std::string_view markdown);

// Each cell's text, joined by "\n\n---\n\n".
std::string search_results_to_text(const std::vector<types::CellRecord>& cells);

// The subtree below `root_id` as lines indented by four blanks per level, every line ending in
// a line feed. Cells whose parent chain does not reach `root_id` are left out.
std::string cells_to_text_with_hierarchy(const std::vector<types::CellRecord>& cells,
                                         const base::Uuid& root_id);

// Number of Unicode scalar values in UTF-8 text.
std::size_t count_chars(std::string_view utf8);

}  // namespace ulv_server::http
