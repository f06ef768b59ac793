#pragma once
// The cells editor's key map: the vim-like keys of visual and search-browse mode, the keys of
// edit mode, of the in-page search bar's input and of the completion menu.

#include <vector>

#include "kit/keymap.hpp"

namespace kit {
class App;
}

namespace ulvane::ui::cells_editor {

// Key contexts the editor reports, one per mode.
inline constexpr std::string_view kVisualContext = "CellsEditorVisual";
inline constexpr std::string_view kSearchBrowseContext = "CellsEditorSearchBrowse";
inline constexpr std::string_view kSearchFocusedContext = "CellsEditorSearchFocused";
inline constexpr std::string_view kEditingContext = "CellsEditorEditing";

// The bindings in the batches they are added in: the browsing keys in visual, then in
// search-browse mode, then the single-context batches.
std::vector<std::vector<kit::KeyBinding>> cells_editor_key_binding_batches();
// Adds every batch, in order, to the key map.
void add_cells_editor_key_bindings(kit::Keymap& keymap);
void init_cells_editor_key_bindings(kit::App& app);

}  // namespace ulvane::ui::cells_editor
