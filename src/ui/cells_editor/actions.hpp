#pragma once
// Actions of the cells editor: the key commands (unit actions, registered by name), the
// in-page search bar's three commands, and the actions that carry a cell or a root order
// (dispatched by code only, never registered).

#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "kit/action.hpp"

namespace ulvane::ui::cells_editor {

#define ULV_CELLS_EDITOR_ACTIONS(X) \
  X(MoveSelectionUp)                \
  X(MoveSelectionDown)              \
  X(JumpToFirst)                    \
  X(JumpToLast)                     \
  X(GoToNextSibling)                \
  X(GoToPreviousSibling)            \
  X(GoToParent)                     \
  X(GoToRoot)                       \
  X(FocusOnCell)                    \
  X(JumpToTarget)                   \
  X(JumpBackward)                   \
  X(JumpForward)                    \
  X(ActivateCell)                   \
  X(StartEditingMode)               \
  X(SplitCellAtCursor)              \
  X(MergeCellWithPrevious)          \
  X(ShowCompletions)                \
  X(InsertCellAbove)                \
  X(InsertCellBelow)                \
  X(CreateNewRootCell)              \
  X(CellIndent)                     \
  X(IndentNode)                     \
  X(CellOutdent)                    \
  X(OutdentNode)                    \
  X(MoveNodeUp)                     \
  X(MoveNodeDown)                   \
  X(DetachNode)                     \
  X(DeleteCell)                     \
  X(DeleteAll)                      \
  X(ReplaceRootWithFocusedCell)     \
  X(AddToFloatingWindow)            \
  X(CopyText)                       \
  X(CopyRaw)                        \
  X(CopyTextWithChildren)           \
  X(CopyRawWithChildren)            \
  X(CopyTextWithVisibleChildren)    \
  X(CopyReference)                  \
  X(CopyEmbed)                      \
  X(CopyId)                         \
  X(PasteAbove)                     \
  X(PasteBelow)                     \
  X(ToggleExpand)                   \
  X(ToggleExpandRecursive)          \
  X(CollapseAll)                    \
  X(CycleTaskStatus)                \
  X(ToggleMark)                     \
  X(ManageDependencies)             \
  X(ShowCellInfo)                   \
  X(ToggleSearch)                   \
  X(ToggleFullscreenImage)

// The search bar's commands share the editor's prefix; the bar (src/ui/search_bar/) handles them.
#define ULV_CELLS_SEARCH_BAR_ACTIONS(X) \
  X(DismissSearch)                      \
  X(SelectNextMatch)                    \
  X(SelectPreviousMatch)

#define ULV_CELLS_EDITOR_DECLARE(Name)                                      \
  struct Name : kit::ActionOf<Name> {                                       \
    static constexpr std::string_view action_name = "cells_editor::" #Name; \
  };
ULV_CELLS_EDITOR_ACTIONS(ULV_CELLS_EDITOR_DECLARE)
ULV_CELLS_SEARCH_BAR_ACTIONS(ULV_CELLS_EDITOR_DECLARE)
#undef ULV_CELLS_EDITOR_DECLARE

// Registers every key command of the editor and of its search bar by name.
void register_cells_editor_actions(kit::ActionRegistry& registry);
// The registered names of the editor's own key commands, in declaration order.
std::vector<std::string_view> cells_editor_action_names();

// Actions that carry their payload; they compare by it.
#define ULV_CELL_PAYLOAD_ACTION(Name)                                     \
  struct Name : kit::ActionOf<Name> {                                     \
    static constexpr std::string_view action_name = #Name;                \
    base::Uuid cell_id;                                                   \
    Name() = default;                                                     \
    explicit Name(base::Uuid id) : cell_id(id) {}                         \
    bool operator==(const Name& o) const { return cell_id == o.cell_id; } \
  };
ULV_CELL_PAYLOAD_ACTION(DeleteCellAction)
ULV_CELL_PAYLOAD_ACTION(DeleteAllAction)
ULV_CELL_PAYLOAD_ACTION(ConvertToEmbedAction)
ULV_CELL_PAYLOAD_ACTION(ConvertToReferenceAction)
#undef ULV_CELL_PAYLOAD_ACTION

struct RootCellsOrderChanged : kit::ActionOf<RootCellsOrderChanged> {
  static constexpr std::string_view action_name = "RootCellsOrderChanged";
  std::vector<base::Uuid> root_ids;
  RootCellsOrderChanged() = default;
  explicit RootCellsOrderChanged(std::vector<base::Uuid> ids) : root_ids(std::move(ids)) {}
  bool operator==(const RootCellsOrderChanged& o) const { return root_ids == o.root_ids; }
};

// Unit actions named without a prefix.
#define ULV_PLAIN_UNIT_ACTION(Name)                        \
  struct Name : kit::ActionOf<Name> {                      \
    static constexpr std::string_view action_name = #Name; \
  };

// Confirming a completion in a special way; bound in the completion menu, never registered.
ULV_PLAIN_UNIT_ACTION(ConfirmCompletionAsEmbed)
ULV_PLAIN_UNIT_ACTION(ConfirmCompletionAsReference)
ULV_PLAIN_UNIT_ACTION(ConfirmCompletionReplaceWithEmbed)

#undef ULV_PLAIN_UNIT_ACTION

}  // namespace ulvane::ui::cells_editor
