/*
 * Moves the selection through the visible tree and turns each move into a scroll that a later
 * render carries out. A movement command asks the tree walks for a target, given the collapsed
 * paths, and passes it to select_and_reveal, which leaves an open edit, stores the path and
 * records a pending scroll. scroll_to_pending has to run after the rows are built, because it
 * looks the path up among them. Functions that only change the collapsed paths ask for no redraw,
 * so their callers must.
 */
#include "src/ui/cells_editor/selection.hpp"

#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/navigation.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

// Frames a reveal waits for its row to be measured before it scrolls on what it knows.
constexpr std::uint8_t kRevealWaitFrames = 2;

}  // namespace

// Returns a copy, so a command can go on using the path after it has changed the selection.
std::optional<PathIdentifier> Selection::selected_for(std::string_view command) const {
  if (!selected_) {
    editor_log()->debug("No cell selected for {}", command);
    return std::nullopt;
  }
  if (selected_->path.empty()) {
    editor_log()->debug("Selected path has no current_id");
    return std::nullopt;
  }
  return *selected_;
}

// Only the last id changes: [A, B, C] becomes [A, B, X]. Collapsed paths and a pending scroll that
// name the old cell are left as they are.
void Selection::replace_selected_cell(const Uuid& id) {
  if (selected_ && !selected_->path.empty()) selected_->path.back() = id;
}

void Selection::toggle_collapsed(const PathIdentifier& path) {
  // erase tells whether the path was there; if it removed nothing, the node was expanded and is
  // now collapsed.
  if (!collapsed_.erase(path)) collapsed_.insert(path);
}

// For [R, A, B] this erases [R] and then [R, A]. The path itself is not touched, so a collapsed
// target stays collapsed, and a root has nothing to expand.
void Selection::expand_ancestors(const PathIdentifier& path) {
  for (std::size_t n = 1; n < path.path.size(); ++n) {
    collapsed_.erase(
        PathIdentifier{{path.path.begin(), path.path.begin() + static_cast<std::ptrdiff_t>(n)}});
  }
}

// --- Revealing the selection ---------------------------------------------------------------

void Selection::select_and_reveal(CellsEditor& editor, const PathIdentifier& path,
                                  Context<CellsEditor>& cx) {
  // Out of edit mode, with nothing else changed since the last frame, the rows keep their
  // elements but for the two whose selection changed: their keys hold it.
  const bool only_selection =
      !editor.editing().is_editing() && editor.rows().unchanged_since_frame(cx.app());
  // Stands before any change, so a refused move leaves the old selection and the old scroll
  // request in place.
  if (!editor.editing().leave_edit_before_moving(editor, path, nullptr, cx)) return;
  selected_ = path;
  if (!path.path.empty()) editor.rows().note_cell_read(editor, path.path.back(), cx);
  request_scroll(path);
  cx.notify();
  // Relies on the check made at the top, before this call changed anything; after an edit or
  // another change the rows are not told that they can keep their elements.
  if (only_selection) editor.rows().note_keyed_change(cx.app());
}

// Replaces an earlier request and resets the count, so the new target gets its full wait.
void Selection::request_scroll(const PathIdentifier& path) {
  pending_scroll_ = path;
  scroll_attempts_ = 0;
}

void Selection::clear_scroll_request() {
  pending_scroll_.reset();
  scroll_attempts_ = 0;
}

void Selection::scroll_to_pending(CellsEditor& editor, Window& window) {
  if (!pending_scroll_) return;
  const auto& rows = editor.rows().visible_rows();
  kit::ListState& list = *editor.list_state();
  // A path without a row (inside a collapsed node) is selected but not scrolled to.
  auto index = row_index_of_path_near(rows, *pending_scroll_, scrolled_row_);
  // With a limit of 2, the first two renders without a height wait and the third scrolls
  // regardless, so a row that is never measured cannot hold the request forever.
  if (index && !list.item_height(*index) && scroll_attempts_ < kRevealWaitFrames) {
    // A row just added has no height until a frame lays it out, and revealing a row of
    // unknown height puts it at the top. Wait a frame: a row near the view gets measured.
    ++scroll_attempts_;
    // The request stays pending, and asking for a frame makes sure there is a next render to take
    // it up.
    window.request_frame();
    return;
  }
  if (index) {
    list.scroll_to_reveal_item(*index);
    // Kept as the starting hint for the next lookup near this row.
    scrolled_row_ = *index;
  }
  // Also reached when the path has no row, so that the list does not jump later when its node is
  // opened.
  clear_scroll_request();
}

// --- Movement ------------------------------------------------------------------------------

bool Selection::select_first_when_nothing_selected(CellsEditor& editor, Context<CellsEditor>& cx) {
  // True means the key press is used up, even when there was no first node to select. The callers
  // then return and never dereference an empty selection.
  if (selected_) return false;
  ManagerNodes nodes(manager(cx.app()));
  if (auto first = find_first_visible_node(nodes, editor.get_roots(cx.app())))
    select_and_reveal(editor, *first, cx);
  return true;
}

void Selection::move_down(CellsEditor& editor, Context<CellsEditor>& cx) {
  if (select_first_when_nothing_selected(editor, cx)) return;
  ManagerNodes nodes(manager(cx.app()));
  PathIdentifier selected = *selected_;
  // The walk stays within the tree of one root; when it runs out, the model supplies the next root
  // in the editor's order.
  if (auto next = find_next_visible_node(nodes, collapsed_, selected)) {
    select_and_reveal(editor, *next, cx);
  } else if (auto root = cx.app().read(editor.model()).find_next_root_for_path(selected)) {
    select_and_reveal(editor, *root, cx);
  }
}

void Selection::move_up(CellsEditor& editor, Context<CellsEditor>& cx) {
  if (select_first_when_nothing_selected(editor, cx)) return;
  ManagerNodes nodes(manager(cx.app()));
  PathIdentifier selected = *selected_;
  if (auto previous = find_previous_visible_node(nodes, collapsed_, selected)) {
    select_and_reveal(editor, *previous, cx);
  } else if (auto root = cx.app().read(editor.model()).find_previous_root_for_path(selected)) {
    // Moving up into the previous root lands on its last visible row. If R1 is open with children
    // A and B, going up from R2 selects B; if R1 is collapsed, it selects R1.
    select_and_reveal(editor, find_rightmost_visible_descendant(nodes, collapsed_, *root), cx);
  }
}

void Selection::go_to_sibling(CellsEditor& editor, bool next, Context<CellsEditor>& cx) {
  if (!selected_) return;
  const PathIdentifier selected = *selected_;
  ManagerNodes nodes(manager(cx.app()));
  const auto& model = cx.app().read(editor.model());
  // A root's siblings are the other roots, in the editor's order.
  auto found = selected.path.size() == 1 ? (next ? model.find_next_root_for_path(selected)
                                                 : model.find_previous_root_for_path(selected))
                                         : (next ? find_next_sibling_path(nodes, selected)
                                                 : find_previous_sibling_path(nodes, selected));
  // Without a sibling on that side the command becomes a plain step down or up, so it can leave
  // the parent.
  if (found)
    select_and_reveal(editor, *found, cx);
  else if (next)
    move_down(editor, cx);
  else
    move_up(editor, cx);
}

// --- Expansion -----------------------------------------------------------------------------

void Selection::toggle_expand_selected(CellsEditor& editor, Context<CellsEditor>& cx) {
  if (!selected_) return;
  const PathIdentifier path = *selected_;
  toggle_collapsed(path);
  select_and_reveal(editor, path, cx);
}

void Selection::set_node_expand_recursive(kit::App& app, const PathIdentifier& path,
                                          bool expanded) {
  ManagerNodes nodes(manager(app));
  // The qualified name is needed: inside the class the bare name would find this member and not
  // the free function.
  cells_editor::set_node_expand_recursive(nodes, collapsed_.edit(), path, expanded);
}

void Selection::toggle_all_children_recursive(kit::App& app, const PathIdentifier& path) {
  ManagerNodes nodes(manager(app));
  if (!cells_editor::toggle_all_children_recursive(nodes, collapsed_.edit(), path))
    editor_log()->debug("🌲 zr: 当前节点没有子节点");
}

// Only adds paths, so nodes that were already collapsed stay so. The selection is not moved, even
// if its row ends up inside a collapsed node.
void Selection::collapse_all_cells(const CellsEditor& editor, kit::App& app) {
  auto children = [&](const Uuid& cell) { return children_from_manager(app, cell); };
  for (const auto& root : editor.get_roots(app)) {
    for (auto& path : collect_expandable_paths(children, PathIdentifier::root(root)))
      collapsed_.insert(std::move(path));
  }
}

void Selection::reveal_search_match(CellsEditor& editor, const Uuid& id,
                                    Context<CellsEditor>& cx) {
  const auto& rows = editor.rows().visible_rows();
  if (auto index = row_index_of_cell(rows, id)) {
    select_and_reveal(editor, rows[*index].path, cx);
    return;
  }
  // The match has no row to select, so the selection stays and only the list moves.
  editor.list_state()->scroll_to({0, 0});
  cx.notify();
}

// --- Rows around a deletion ----------------------------------------------------------------

std::optional<PathIdentifier> Selection::next_after_deleting_selected(
    const CellsEditor& editor) const {
  // Has to be asked before the deletion, while the rows still hold the row. It searches by path,
  // so with a cell shown twice it starts from the selected row.
  if (!selected_) return std::nullopt;
  const auto& rows = editor.rows().visible_rows();
  auto index = row_index_of_path(rows, *selected_);
  if (!index) return std::nullopt;
  return next_path_after_deletion(rows, *index);
}

// Searches by cell id, for a deletion that need not concern the selected row.
std::optional<PathIdentifier> Selection::next_after_deleting(const CellsEditor& editor,
                                                             const Uuid& id) const {
  const auto& rows = editor.rows().visible_rows();
  auto index = row_index_of_cell(rows, id);
  if (!index) return std::nullopt;
  return next_path_after_deletion(rows, *index);
}

}  // namespace ulvane::ui::cells_editor
