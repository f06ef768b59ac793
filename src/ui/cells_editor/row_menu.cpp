/*
 * Builds a row's context menu, giving its actions the cell's id. Conversions need a known cell
 * with a parent; the delete entries are added even without one.
 */
#include "src/ui/cells_editor/row_menu.hpp"

#include "src/ui/cells_editor/actions.hpp"

namespace ulvane::ui::cells_editor {

std::vector<RowMenuEntry> row_context_menu_entries(const base::Uuid& id,
                                                   const backend::Cell* cell) {
  std::vector<RowMenuEntry> entries;
  if (cell && cell->parent_id) {
    // A content cell gets both conversions, an embed only the one to reference, a reference only
    // the one to embed.
    bool to_embed = cell->is_content() || cell->is_ref();
    bool to_reference = cell->is_content() || cell->is_embed();
    if (to_embed)
      entries.push_back({"Convert to Embed", std::make_shared<ConvertToEmbedAction>(id)});
    if (to_reference)
      entries.push_back({"Convert to Reference", std::make_shared<ConvertToReferenceAction>(id)});
  }
  entries.push_back({"", nullptr});
  entries.push_back({"Delete Cell", std::make_shared<DeleteCellAction>(id)});
  entries.push_back({"Delete All", std::make_shared<DeleteAllAction>(id)});
  return entries;
}

}  // namespace ulvane::ui::cells_editor
