#pragma once
// The cells editor's side of the in-page search bar: opening and closing it, stepping
// through matches while the editor (not the bar) has the focus, and leaving search mode when
// the bar is dismissed.

#include "kit/element.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/search_bar/cells_search_bar.hpp"

namespace ulvane::ui::search_bar {

// Opens the bar (making it on first use) and focuses its query; with the query focused,
// closes it and gives the focus back to the editor.
void toggle_search(cells_editor::CellsEditor& editor, kit::Window& window,
                   kit::Context<cells_editor::CellsEditor>& cx);

// The search listeners of the cells editor's root element, and the bar itself above the rows
// while search mode is on. Out of search mode the bar is not drawn, so its query gives the
// keys back to the editor if it still has them.
void attach_search(kit::Element& root, cells_editor::CellsEditor& editor, kit::Window& window,
                   kit::Context<cells_editor::CellsEditor>& cx);

}  // namespace ulvane::ui::search_bar
