#pragma once
// What the cells editor does with a cell-link completion: opens the menu with the selection
// as its query, turns the confirmed link into an embed or a reference cell (or swaps the
// edited cell for the chosen one), and converts a cell into an embed or reference of itself.

#include <optional>
#include <string_view>

#include "kit/element.hpp"
#include "kit/window.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::completions {

using base::Uuid;
using cells_editor::CellsEditor;

// The identifier of the last well-formed cell link in `text`.
std::optional<Uuid> extract_cell_id_from_completion(std::string_view text);

void show_completions_action(CellsEditor& editor, kit::Window& window,
                             kit::Context<CellsEditor>& cx);
// Confirms the menu's entry and makes an embed (or a reference) of its cell above the edited
// cell, or in place of the edited root.
void confirm_completion_as_cell(CellsEditor& editor, bool embed, kit::Window& window,
                                kit::Context<CellsEditor>& cx);
// Confirms the menu's entry and puts its cell where the edited cell was.
void confirm_completion_replace_with_embed_action(CellsEditor& editor, kit::Window& window,
                                                  kit::Context<CellsEditor>& cx);
// The edited root replaced, at its place among the roots, by a new embed or reference.
void create_cell_from_completion(CellsEditor& editor, const Uuid& root, const Uuid& target,
                                 bool embed, kit::Window& window, kit::Context<CellsEditor>& cx);
void convert_cell_action(CellsEditor& editor, const Uuid& id, bool embed,
                         kit::Context<CellsEditor>& cx);

// The listeners of the actions above, on the cells editor's root element.
void attach_completion_listeners(kit::Element& root, kit::Context<CellsEditor>& cx);

}  // namespace ulvane::ui::completions
