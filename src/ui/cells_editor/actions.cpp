/*
 * Expands the header's action lists into registry calls and a name list, so an action added to the
 * editor's list there reaches both functions unaided.
 */
#include "src/ui/cells_editor/actions.hpp"

namespace ulvane::ui::cells_editor {

void register_cells_editor_actions(kit::ActionRegistry& registry) {
#define ULV_REGISTER(Name) registry.add<Name>();
  ULV_CELLS_EDITOR_ACTIONS(ULV_REGISTER)
  ULV_CELLS_SEARCH_BAR_ACTIONS(ULV_REGISTER)
#undef ULV_REGISTER
}

std::vector<std::string_view> cells_editor_action_names() {
  return {
#define ULV_NAME(Name) Name::action_name,
      ULV_CELLS_EDITOR_ACTIONS(ULV_NAME)
#undef ULV_NAME
  };
}

}  // namespace ulvane::ui::cells_editor
