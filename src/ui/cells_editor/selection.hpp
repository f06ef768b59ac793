#pragma once
// The selection of a cells editor: the selected path, the collapsed paths and the scroll that
// brings the selected row into view, with the commands that move the selection through the
// rows and open and close nodes. A node is expanded unless its path is collapsed, so new
// cells appear expanded. Its functions that need the rest of the editor take it explicitly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/app.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::ui::cells_editor {

class CellsEditor;

class Selection {
 public:
  const std::optional<PathIdentifier>& selected() const { return selected_; }
  const CollapsedPaths& collapsed() const { return collapsed_; }
  bool is_collapsed(const PathIdentifier& path) const { return collapsed_.contains(path); }
  // The selected path for a command that needs one; logs why there is none.
  std::optional<PathIdentifier> selected_for(std::string_view command) const;

  // Plain changes of the state: no scroll, no save of an open edit, no redraw.
  void select(std::optional<PathIdentifier> path) { selected_ = std::move(path); }
  void clear() { selected_.reset(); }
  // The selected row's cell was replaced by `id` in its place (a cell turned into a link).
  void replace_selected_cell(const Uuid& id);
  void collapse(PathIdentifier path) { collapsed_.insert(std::move(path)); }
  // False when the path was not collapsed.
  bool expand(const PathIdentifier& path) { return collapsed_.erase(path) > 0; }
  void expand_all() { collapsed_.clear(); }
  void toggle_collapsed(const PathIdentifier& path);
  // Expands every proper ancestor of the path so its row can show.
  void expand_ancestors(const PathIdentifier& path);

  // Selects the path, after saving an open edit of another cell (nothing changes when that
  // fails), and has the next render bring its row into view, waiting a frame or two for a row
  // not laid out yet.
  void select_and_reveal(CellsEditor& editor, const PathIdentifier& path,
                         kit::Context<CellsEditor>& cx);
  // Has the next render bring the path's row into view; the selection stays.
  void request_scroll(const PathIdentifier& path);
  void clear_scroll_request();
  const std::optional<PathIdentifier>& pending_scroll_path() const { return pending_scroll_; }
  // Run by each render once the rows are built: scrolls to the pending path's row.
  void scroll_to_pending(CellsEditor& editor, kit::Window& window);

  // Movement through the visible rows and among siblings (a root's siblings are the other
  // roots); "j" and "k" without a selection select the first row.
  void move_down(CellsEditor& editor, kit::Context<CellsEditor>& cx);
  void move_up(CellsEditor& editor, kit::Context<CellsEditor>& cx);
  void go_to_sibling(CellsEditor& editor, bool next, kit::Context<CellsEditor>& cx);

  // Expansion.
  void toggle_expand_selected(CellsEditor& editor, kit::Context<CellsEditor>& cx);
  void set_node_expand_recursive(kit::App& app, const PathIdentifier& path, bool expanded);
  void toggle_all_children_recursive(kit::App& app, const PathIdentifier& path);
  void collapse_all_cells(const CellsEditor& editor, kit::App& app);
  // Selects the row of a search match, or goes to the top when the match shows no row.
  void reveal_search_match(CellsEditor& editor, const Uuid& id, kit::Context<CellsEditor>& cx);

  // The row to select once the selected cell (or the row of `id`) is deleted.
  std::optional<PathIdentifier> next_after_deleting_selected(const CellsEditor& editor) const;
  std::optional<PathIdentifier> next_after_deleting(const CellsEditor& editor,
                                                    const Uuid& id) const;

 private:
  bool select_first_when_nothing_selected(CellsEditor& editor, kit::Context<CellsEditor>& cx);

  std::optional<PathIdentifier> selected_;
  CollapsedPaths collapsed_;
  std::optional<PathIdentifier> pending_scroll_;
  std::uint8_t scroll_attempts_ = 0;
  std::size_t scrolled_row_ = 0;  // where the last scroll request found its row
};

}  // namespace ulvane::ui::cells_editor
