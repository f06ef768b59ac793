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

// The same, a cell at a time, for a tree too large to hold: which cell comes on which line, from
// the cells' ids and parents alone (in the order of the tree's cells), and each cell's lines.
struct CellLink {
  base::Uuid id;
  std::optional<base::Uuid> parent_id;
};
struct HierarchyLine {
  std::size_t index;  // into the cells given
  std::size_t depth;
};
std::vector<HierarchyLine> hierarchy_order(const std::vector<CellLink>& cells,
                                           const base::Uuid& root_id);
void append_cell_lines(std::string& out, std::string_view content, std::size_t depth);

// Number of Unicode scalar values in UTF-8 text.
std::size_t count_chars(std::string_view utf8);

}  // namespace ulv_server::http
