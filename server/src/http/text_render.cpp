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

struct OptionalUuidHash {
  std::size_t operator()(const std::optional<base::Uuid>& id) const noexcept {
    return id ? std::hash<base::Uuid>{}(*id) : 0x51ed270b;
  }
};

using ByParent = std::unordered_map<std::optional<base::Uuid>, std::vector<const types::CellRecord*>,
                                    OptionalUuidHash>;

void subtree_to_text(const base::Uuid& id,
                     const std::unordered_map<base::Uuid, const types::CellRecord*>& by_id,
                     const ByParent& children_by_parent, std::size_t depth,
                     std::unordered_set<base::Uuid>& rendered, std::string& out) {
  auto found = by_id.find(id);
  if (found == by_id.end()) return;
  // Parent links that form a cycle would recurse forever; each cell is rendered once.
  if (!rendered.insert(id).second) return;
  std::string indent(depth * 4, ' ');
  std::string text = markdown_to_text(found->second->content);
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
  auto children = children_by_parent.find(std::optional<base::Uuid>(id));
  if (children == children_by_parent.end()) return;
  for (const auto* child : children->second)
    subtree_to_text(child->id, by_id, children_by_parent, depth + 1, rendered, out);
}

}  // namespace

std::string markdown_to_text(std::string_view markdown) {
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), cmark_node_free);
  std::string out;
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

std::string cells_to_text_with_hierarchy(const std::vector<types::CellRecord>& cells,
                                         const base::Uuid& root_id) {
  std::unordered_map<base::Uuid, const types::CellRecord*> by_id;
  ByParent children_by_parent;
  for (const auto& cell : cells) {
    by_id[cell.id] = &cell;
    children_by_parent[cell.parent_id].push_back(&cell);
  }
  std::unordered_set<base::Uuid> rendered;
  std::string out;
  subtree_to_text(root_id, by_id, children_by_parent, 0, rendered, out);
  return out;
}

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace ulv_server::http
