/*
 * Turns cell Markdown into plain text, alone, as a joined list or as an indented tree. The other
 * renderers get their text from markdown_to_text, which walks the cmark node tree and collects
 * literals. For a tree, hierarchy_order first fixes the sequence and depth of the cells from ids
 * and parents alone, then append_cell_lines writes one cell at a time, so a caller can load
 * contents one by one between the two.
 */
#include "server/src/http/text_render.hpp"

#include <cmark.h>

#include <memory>
#include <unordered_set>

#include "server/src/queries/search_text.hpp"

namespace ulv_server::http {

namespace {

void newline_unless_fresh(std::string& out) {
  if (!out.empty() && out.back() != '\n') out += '\n';
}

// Lets cells without a parent share one map key. The constant only picks a bucket: an id with the
// same hash stays a separate key, because the map still compares with ==.
struct OptionalUuidHash {
  std::size_t operator()(const std::optional<base::Uuid>& id) const noexcept {
    return id ? std::hash<base::Uuid>{}(*id) : 0x51ed270b;
  }
};

}  // namespace

// Containers are visited on entry and exit, leaves on entry only. "# A\n\nb" gives "A", a line
// feed as the heading closes, "b", and a last line feed that the trim removes: "A\nb". Node types
// under default add nothing themselves, so raw HTML is dropped, while a link keeps its text and
// loses its address.
std::string markdown_to_text(std::string_view markdown) {
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), cmark_node_free);
  std::string out;
  // Declared after doc so that it is destroyed first, while the nodes it walks still exist.
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(doc.get()),
                                                               cmark_iter_free);
  for (auto ev = cmark_iter_next(iter.get()); ev != CMARK_EVENT_DONE; ev = cmark_iter_next(iter.get())) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    bool enter = ev == CMARK_EVENT_ENTER;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
        if (enter) {
          if (const char* literal = cmark_node_get_literal(node)) out += literal;
        }
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out += '\n';
        break;
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
      case CMARK_NODE_LIST:
        newline_unless_fresh(out);
        break;
      case CMARK_NODE_ITEM:
        if (!enter && (out.empty() || out.back() != '\n')) out += '\n';
        break;
      default:
        break;
    }
  }
  return std::string(queries::trim_unicode_whitespace(out));
}

std::string search_results_to_text(const std::vector<types::CellRecord>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += "\n\n---\n\n";
    out += markdown_to_text(cells[i].content);
  }
  return out;
}

// At depth 2 the text "a\nb" becomes two lines with eight blanks each. Blank inner lines keep
// their indent, and a cell with empty text adds no line at all.
void append_cell_lines(std::string& out, std::string_view content, std::size_t depth) {
  std::string indent(depth * 4, ' ');
  std::string text = markdown_to_text(content);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    auto line = rest.substr(0, eol);
    if (!line.empty() && line.back() == '\r' && eol != std::string_view::npos) line.remove_suffix(1);
    out += indent;
    out += line;
    out += '\n';
    if (eol == std::string_view::npos) break;
    rest.remove_prefix(eol + 1);
  }
}

// With root R, its children A and B, and C below A, the result is R at 0, A at 1, C at 2, B at 1.
// A root that is not among the cells gives an empty order.
std::vector<HierarchyLine> hierarchy_order(const std::vector<CellLink>& cells,
                                           const base::Uuid& root_id) {
  std::unordered_map<base::Uuid, std::size_t> by_id;
  std::unordered_map<std::optional<base::Uuid>, std::vector<std::size_t>, OptionalUuidHash>
      children_by_parent;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    by_id[cells[i].id] = i;
    children_by_parent[cells[i].parent_id].push_back(i);
  }
  std::vector<HierarchyLine> order;
  std::unordered_set<base::Uuid> rendered;
  // Depth first, children in the order given; parent links that form a cycle would go round
  // forever, so each cell is rendered once.
  std::vector<std::pair<base::Uuid, std::size_t>> stack{{root_id, 0}};
  while (!stack.empty()) {
    // Copied, not referenced, since pop_back destroys the element.
    auto [id, depth] = stack.back();
    stack.pop_back();
    auto found = by_id.find(id);
    if (found == by_id.end() || !rendered.insert(id).second) continue;
    order.push_back({found->second, depth});
    auto children = children_by_parent.find(std::optional<base::Uuid>(id));
    if (children == children_by_parent.end()) continue;
    // Pushed in reverse because the stack hands back the last one first.
    for (auto it = children->second.rbegin(); it != children->second.rend(); ++it)
      stack.emplace_back(cells[*it].id, depth + 1);
  }
  return order;
}

std::string cells_to_text_with_hierarchy(const std::vector<types::CellRecord>& cells,
                                         const base::Uuid& root_id) {
  std::vector<CellLink> links;
  links.reserve(cells.size());
  for (const auto& cell : cells) links.push_back({cell.id, cell.parent_id});
  std::string out;
  for (const auto& line : hierarchy_order(links, root_id))
    append_cell_lines(out, cells[line.index].content, line.depth);
  return out;
}

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9 count as one
  // character. The count holds for valid UTF-8 only.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace ulv_server::http
