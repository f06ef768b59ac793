#pragma once
// Breadcrumbs: a row of short texts, one per cell of a chain of ancestors, separated by
// chevrons. The cells editor draws them above a root that shows a descendant and above rows
// of query results (both clickable); the search panel draws them under a hit (inert).

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/element.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::breadcrumb {

using base::Uuid;
using cells_editor::CellsEditor;
using cells_editor::PathIdentifier;

struct CellBreadcrumbData {
  std::vector<Uuid> ids;           // ancestors first
  std::vector<std::string> texts;  // parallel to `ids`

  // At most `max_chars` characters (code points): a longer text keeps its first
  // max_chars - 3 and ends in "...".
  static std::string truncate_text(std::string_view text, std::size_t max_chars);
  // The text of the first crumb of `id`, or "[Unknown]".
  std::string text_of(const Uuid& id) const;
};

// The text a crumb shows for a cell: plain text of Markdown, a reference's or embed's target
// as stored, a query's title.
std::string get_cell_breadcrumb_content(const Uuid& id, kit::App& app);

// Crumbs of every cell of `path` but the last, with their texts.
CellBreadcrumbData breadcrumb_data_for(const PathIdentifier& path, kit::App& app);

// Plain click cuts the row's root back to the clicked cell; Cmd+Click opens it as a new root.
std::vector<kit::Element> render_clickable_breadcrumb(const CellBreadcrumbData& data,
                                                      std::size_t max_chars,
                                                      kit::WeakEntity<CellsEditor> editor,
                                                      const PathIdentifier& full_path);
// Crumbs of a query result's own location (`full_path` ends in the result): a plain click
// opens the result with its full path as a new root, Cmd+Click the clicked cell alone.
std::vector<kit::Element> render_query_child_breadcrumb(const CellBreadcrumbData& data,
                                                        std::size_t max_chars,
                                                        kit::WeakEntity<CellsEditor> editor,
                                                        const PathIdentifier& full_path);
// The crumbs of a search hit; they react to nothing unless `interactive`.
std::vector<kit::Element> render_search_result_breadcrumb(
    const std::vector<Uuid>& ids, const std::unordered_map<Uuid, std::string>& texts,
    std::size_t max_chars, bool interactive);

// With Cmd, the cell at depth - 1 becomes a new root; otherwise the root showing the path's
// last cell is cut back to the path's first `depth` cells.
void open_breadcrumb_cell_as_root(CellsEditor& editor, const std::vector<Uuid>& path,
                                  std::size_t depth, bool cmd, kit::Context<CellsEditor>& cx);

}  // namespace ulvane::ui::breadcrumb
