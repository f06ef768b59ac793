#pragma once
// The cells editor's side of the dependency picker: "t d" on a task opens it over the trees of
// the editor's roots; its dismissal hands the focus back to the editor.

#include "kit/element.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::dependency_picker {

void manage_dependencies(cells_editor::CellsEditor& editor, kit::Window& window,
                         kit::Context<cells_editor::CellsEditor>& cx);

// The listener of "cells_editor::ManageDependencies" and the open picker over the editor.
void attach_dependency_picker(kit::Element& root, cells_editor::CellsEditor& editor,
                              kit::Context<cells_editor::CellsEditor>& cx);

}  // namespace ulvane::ui::dependency_picker
