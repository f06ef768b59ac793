#pragma once
// A small floating panel over a cells editor that shows one cell's identifier, opened for the
// selected cell in the middle of the window (or, by the editor's hover handling, for the row
// under the mouse at the mouse position).

#include <optional>
#include <vector>

#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/geometry.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::cell_info {

using base::Uuid;
using cells_editor::CellsEditor;
using cells_editor::PathIdentifier;

class CellInfoPopover {
 public:
  CellInfoPopover(std::vector<Uuid> path, kit::Point origin)
      : path_(std::move(path)), origin_(origin) {}

  const std::vector<Uuid>& path() const { return path_; }
  kit::Point origin() const { return origin_; }
  kit::Element render(kit::Window& window, kit::Context<CellInfoPopover>& cx);

 private:
  std::vector<Uuid> path_;  // the cell shown is the last
  kit::Point origin_;
};

// "cells_editor::ShowCellInfo": the selected cell, centred in the window; nothing without a
// selection.
void show_cell_info(CellsEditor& editor, kit::Window& window, kit::Context<CellsEditor>& cx);
// Opens the panel for `path` at (x, y); nothing when that path is already shown.
void build_cell_info_popover(CellsEditor& editor, const PathIdentifier& path, float x, float y,
                             kit::Context<CellsEditor>& cx);
// Closes the panel, if one is open.
void close_cell_info_popover(CellsEditor& editor, kit::Context<CellsEditor>& cx);

// The mouse moved over the row of `path`: with Option held the panel shows that row's cell at
// the mouse, without it the panel closes.
void hover_row(CellsEditor& editor, const PathIdentifier& path, kit::Point position,
               const kit::Modifiers& modifiers, kit::Context<CellsEditor>& cx);

// The listener of "cells_editor::ShowCellInfo" and the open panel, on the editor's root.
void attach_cell_info(kit::Element& root, CellsEditor& editor, kit::Context<CellsEditor>& cx);

}  // namespace ulvane::ui::cell_info
