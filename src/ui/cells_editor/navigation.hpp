#pragma once
// Navigation in a cells editor: the jump history and the commands that jump (to the first or
// last row, back and forward, to a cell, its root, its parent or a link's target), adding the
// cell as a root when no row shows it. Its functions that need the rest of the editor take it
// explicitly.

#include <optional>
#include <string_view>
#include <vector>

#include "kit/app.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/jump_history.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::ui::cells_editor {

class CellsEditor;

// The cell's path from the top of its tree, read from the client's cells.
std::vector<Uuid> resolve_to_root(kit::App& app, const Uuid& id);
// The children a walk down from the cell meets: an embed's or a query's own list, else the
// store's.
std::vector<Uuid> children_from_manager(kit::App& app, const Uuid& id);
std::optional<PathIdentifier> find_path_in_subtree(kit::App& app, const Uuid& id,
                                                   const PathIdentifier& start);

class Navigation {
 public:
  const JumpHistory& history() const { return history_; }
  // Saves the editor's selection as a position to come back to.
  void push_jump_history(const CellsEditor& editor);
  void jump_backward(CellsEditor& editor, kit::Window* window, kit::Context<CellsEditor>& cx);
  void jump_forward(CellsEditor& editor, kit::Window* window, kit::Context<CellsEditor>& cx);
  void jump_to_first(CellsEditor& editor, kit::Window* window, kit::Context<CellsEditor>& cx);
  void jump_to_last(CellsEditor& editor, kit::Window* window, kit::Context<CellsEditor>& cx);
  // Selects the cell where the editor's trees show it, else adds it as a root.
  void jump_to_cell(CellsEditor& editor, const Uuid& id, kit::Window* window,
                    kit::Context<CellsEditor>& cx);
  // The first path below the editor's roots that ends at the cell.
  static std::optional<PathIdentifier> find_cell_path(const CellsEditor& editor, kit::App& app,
                                                      const Uuid& id);

  void go_to_root(CellsEditor& editor, kit::Context<CellsEditor>& cx);
  void go_to_parent(CellsEditor& editor, kit::Window* window, kit::Context<CellsEditor>& cx);
  // Makes the selected cell a root of its own.
  void focus_on_cell(CellsEditor& editor, kit::Window* window, kit::Context<CellsEditor>& cx);
  void jump_to_target(CellsEditor& editor, kit::Window* window, kit::Context<CellsEditor>& cx);

 private:
  void restore_position(CellsEditor& editor, const JumpEntry& entry, kit::Window* window,
                        kit::Context<CellsEditor>& cx);
  static void add_root_and_select(CellsEditor& editor, const Uuid& id, std::string_view what,
                                  kit::Window* window, kit::Context<CellsEditor>& cx);

  JumpHistory history_;
};

}  // namespace ulvane::ui::cells_editor
