#pragma once
// The structure of a cells editor's trees: where a new cell goes, inserting cells and links
// next to the selection, cutting a cell out of its tree, moving it among its siblings,
// indenting and outdenting, and the editor's roots: adding, removing and replacing them, new
// root cells, and the roots' stored order. Its functions that need the rest of the editor take
// it explicitly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/app.hpp"
#include "kit/window.hpp"
#include "src/backend/cell_manager.hpp"
#include "src/ui/cells_editor/tree_walks.hpp"

namespace ulvane::ui::cells_editor {

class CellsEditor;

class Structure {
 public:
  struct InsertionPosition {
    std::optional<Uuid> parent;
    std::optional<Uuid> previous_sibling;
  };
  // Which child of a root a new cell becomes when it is put next to the root's row.
  enum class RootChild : std::uint8_t { First, Last };

  // --- Where new cells go ---
  // Where a new cell, or a cut cell pasted back, goes next to the row at `reference`: every
  // insertion and paste next to a row asks here. Next to an inner row: right before or after
  // the row's cell in the cell's own parent, read from the cell and not from the path, so a
  // query's result or an embed's child gets its sibling in the tree it really belongs to
  // (not_found when the cell has no parent). On a root row: the root's first child above and
  // its last child below, unless `on_root` says which; an embed's children are its target's,
  // and a query root takes none (conflict). A cut cell goes to the place as it is
  // (CellManager::move_cell_to_position); a new cell to its position_at.
  static base::Result<backend::MovePosition> insertion_place(
      const CellsEditor& editor, const PathIdentifier& reference, bool above, kit::App& app,
      std::optional<RootChild> on_root = std::nullopt);
  // The parent and previous sibling a new cell at `place` is created with, read from the
  // client's cells (a parent's last child from its children as a walk meets them).
  static InsertionPosition position_at(const backend::MovePosition& place, kit::App& app);
  // insertion_place as the new cell's parent and previous sibling.
  static base::Result<InsertionPosition> calculate_insertion_position(
      const CellsEditor& editor, const PathIdentifier& reference, bool above, kit::App& app,
      std::optional<RootChild> on_root = std::nullopt);
  // The row that shows cell `id` once it was put next to the row at `reference`: under a
  // root, its child; else the row's sibling. None when the row's parent is unknown.
  static std::optional<PathIdentifier> row_of_inserted(const CellsEditor& editor,
                                                       const PathIdentifier& reference,
                                                       const Uuid& id, kit::App& app);
  // Where a cell made from the edited cell `id` goes (a split's second half, a query written
  // into it): right after it in its own parent; a root with a parent in the store stays where
  // it is and the new cell becomes a top-level cell.
  static InsertionPosition position_after_edited(const backend::CellHandle& node, const Uuid& id,
                                                 bool is_root, kit::App& app);

  // --- Inserting next to the selection ---
  // A new empty cell above or below the selection, opened for editing; under a root, its
  // last child.
  base::Result<void> insert_cell_relative(CellsEditor& editor, bool above, kit::Window& window,
                                          kit::Context<CellsEditor>& cx);
  // A new reference or embed of `target` above or below the selection.
  base::Result<void> paste_ref_cell_internal(CellsEditor& editor, const Uuid& target, bool above,
                                             kit::Context<CellsEditor>& cx);
  base::Result<void> paste_embed_cell_internal(CellsEditor& editor, const Uuid& target, bool above,
                                               kit::Context<CellsEditor>& cx);

  // --- Cutting, moving, indenting ---
  // Takes the selected cell out of its parent (a root only out of this editor); it stays in
  // the store with its children.
  void detach_cell(CellsEditor& editor, const Uuid& id, kit::Window& window,
                   kit::Context<CellsEditor>& cx);
  base::Result<void> indent_node_by_path(CellsEditor& editor, const PathIdentifier& path,
                                         kit::Context<CellsEditor>& cx);
  base::Result<void> unindent_node_by_path(CellsEditor& editor, const PathIdentifier& path,
                                           kit::Context<CellsEditor>& cx);

  // --- Roots ---
  // Adds the cell (or the path) as the first root, or selects it when it is one already.
  base::Result<PathIdentifier> add_root(CellsEditor& editor, std::optional<Uuid> cell_id,
                                        std::optional<PathIdentifier> path, kit::Window* window,
                                        kit::Context<CellsEditor>& cx);
  bool remove_root_cell(CellsEditor& editor, const Uuid& id, kit::Context<CellsEditor>& cx);
  bool replace_root_with_deduplication(CellsEditor& editor, std::size_t index,
                                       const PathIdentifier& new_path, bool extend_from_root_path,
                                       kit::Context<CellsEditor>& cx);
  // The selected inner cell takes its root's place.
  void replace_root_with_focused_cell_action(CellsEditor& editor, kit::Context<CellsEditor>& cx);
  // Inserts a new top-level cell into the roots at `index` (past the end: last) and registers
  // it with the page.
  void add_new_root(CellsEditor& editor, const Uuid& id, std::size_t index,
                    kit::Context<CellsEditor>& cx);
  void create_new_root_cell(CellsEditor& editor, kit::Window& window,
                            kit::Context<CellsEditor>& cx);
  void create_new_root_cell_with_content(CellsEditor& editor, std::string content,
                                         kit::Window& window, kit::Context<CellsEditor>& cx);
  // Persists the roots' order after the current update, so it includes every change made in
  // it; goes straight to the persisting code, as an editor that has just started editing
  // listens for no root-order action.
  void announce_root_order(kit::Context<CellsEditor>& cx);

  // The listeners of the structure keys, on the editor's root element.
  static void attach_listeners(kit::Element& root, kit::Context<CellsEditor>& cx);

 private:
  void on_detach_node(CellsEditor& editor, kit::Window& window, kit::Context<CellsEditor>& cx);
  void on_activate_cell(CellsEditor& editor, kit::Window& window, kit::Context<CellsEditor>& cx);
  void on_indent_or_outdent(CellsEditor& editor, bool indent, bool needs_edit_path,
                            kit::Context<CellsEditor>& cx);
  void move_node(CellsEditor& editor, const PathIdentifier& path, bool up,
                 kit::Context<CellsEditor>& cx);
  void persist_root_order(const CellsEditor& editor, const std::vector<Uuid>& root_ids,
                          kit::Context<CellsEditor>& cx);
};

}  // namespace ulvane::ui::cells_editor
