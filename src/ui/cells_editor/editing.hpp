#pragma once
// Editing a cell in place: edit mode, the path whose text the open editor holds, the text or
// query editor itself, the last failure shown to the user, the cells' edit versions, and the
// functions that enter and leave edit mode, split and merge cells and turn a cell into a
// query. Its functions that need the rest of the editor take it explicitly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "kit/app.hpp"
#include "kit/window.hpp"
#include "src/backend/cell_manager.hpp"
#include "src/ui/cells_editor/cell_editor.hpp"
#include "src/ui/cells_editor/query_cell_editor.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::ui::cells_editor {

class CellsEditor;

class Editing {
 public:
  bool is_editing() const { return active_; }
  // Mode flags as a test or a half-finished start sets them; no editor opens or closes.
  void set_editing(bool editing) { active_ = editing; }
  void set_path_editing(bool editing) { path_editing_ = editing; }
  // Edit mode with the selected path being the edited one.
  bool is_path_editing() const { return path_editing_; }
  // The path whose text the open editor holds, while editing it.
  std::optional<PathIdentifier> editing_path() const;
  const std::optional<PathIdentifier>& opened_path() const { return editing_path_; }
  const std::optional<kit::Entity<CellEditor>>& cell_editor() const { return cell_editor_; }
  const std::optional<kit::Entity<QueryCellEditor>>& query_editor() const { return query_editor_; }

  // The last editing failure shown to the user; cleared when an edit succeeds.
  const std::optional<std::string>& edit_error() const { return edit_error_; }
  void clear_error() { edit_error_.reset(); }

  std::uint64_t cell_version(const Uuid& id) const {
    auto it = cell_versions_.find(id);
    return it == cell_versions_.end() ? 0 : it->second;
  }
  // Counts a change announced for the cell from outside; returns the new version.
  std::uint64_t increment_cell_version(const Uuid& id) { return ++cell_versions_[id]; }
  // Forgets every version (a full refresh).
  void clear_cell_versions() { cell_versions_.clear(); }

  // The path the next render opens for editing (after a split or a merge), taken once.
  std::optional<PathIdentifier> take_pending_edit() {
    return std::exchange(pending_edit_path_, std::nullopt);
  }
  void clear_pending_edit() { pending_edit_path_.reset(); }
  // Whether the editor takes the keyboard back at its next render, after an edit left
  // without a window; taken once.
  bool take_refocus() { return std::exchange(refocus_after_edit_, false); }

  base::Result<void> start_editing_by_path(CellsEditor& editor, const PathIdentifier& path,
                                           kit::Window& window, kit::Context<CellsEditor>& cx);
  base::Result<void> save_and_exit_edit(CellsEditor& editor, kit::Window& window,
                                        kit::Context<CellsEditor>& cx);
  // Saves and leaves the edit before the selection goes to `next` (anywhere, when none); false
  // when the text could not be saved, and the selection must stay on the edited cell.
  bool leave_edit_before_moving(CellsEditor& editor, const std::optional<PathIdentifier>& next,
                                kit::Window* window, kit::Context<CellsEditor>& cx);
  // Stores a split of the edited cell: `before` stays, `after` becomes the next cell.
  void store_split(CellsEditor& editor, const CellSplitEvent& split, kit::Context<CellsEditor>& cx);
  void merge_with_previous(CellsEditor& editor, const std::string& current_text,
                           kit::Context<CellsEditor>& cx);

  // "/query": turns the selected Markdown cell into a query cell and edits it.
  base::Result<void> handle_query_command(CellsEditor& editor, kit::Window& window,
                                          kit::Context<CellsEditor>& cx);
  base::Result<void> start_editing_query_cell(CellsEditor& editor, const Uuid& id,
                                              kit::Window& window, kit::Context<CellsEditor>& cx);

 private:
  // Without a window the focus comes back to the editor at its next render.
  base::Result<void> save_and_exit_edit_in(CellsEditor& editor, kit::Window* window,
                                           kit::Context<CellsEditor>& cx);
  base::Result<void> save_query_cell(CellsEditor& editor, const Uuid& id, kit::Window* window,
                                     kit::Context<CellsEditor>& cx);
  void complete_edit_exit(CellsEditor& editor, kit::Window* window, kit::Context<CellsEditor>& cx);
  void leave_edit_mode();
  // The row that shows a cell made from the edited cell at `path` (the next root after a
  // root, which this adds to the roots).
  static PathIdentifier show_after_edited(CellsEditor& editor, const PathIdentifier& path,
                                          const Uuid& new_id, bool is_root,
                                          kit::Context<CellsEditor>& cx);

  bool active_ = false;
  // The selected path is the one being edited (set when editing starts, cleared on leaving).
  bool path_editing_ = false;
  // The path whose text the open editor holds, fixed when editing starts.
  std::optional<PathIdentifier> editing_path_;
  std::optional<PathIdentifier> pending_edit_path_;
  std::optional<std::size_t> pending_cursor_position_;
  std::optional<kit::Entity<CellEditor>> cell_editor_;
  std::optional<kit::Entity<QueryCellEditor>> query_editor_;
  std::optional<std::string> edit_error_;
  std::unordered_map<Uuid, std::uint64_t> cell_versions_;
  bool refocus_after_edit_ = false;
};

}  // namespace ulvane::ui::cells_editor
