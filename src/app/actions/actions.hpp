#pragma once
// The application-wide actions: commands that open, close and switch the windows and drive
// the search window and the task overview. Their names are bare ("OpenMainWindow"); each is a
// type without fields, so every instance equals every other of its type.

#include <string_view>

#include "kit/action.hpp"

namespace ulvane::actions {

// A unit action type registered under `full_name`.
#define ULVANE_NAMED_ACTION(Type, full_name)                   \
  struct Type : kit::ActionOf<Type> {                          \
    static constexpr std::string_view action_name = full_name; \
  }
#define ULVANE_ACTION(Name) ULVANE_NAMED_ACTION(Name, #Name)

ULVANE_ACTION(OpenMainWindow);
ULVANE_ACTION(CloseCellEditor);
ULVANE_ACTION(CloseMainWindow);
ULVANE_ACTION(SaveAndExitEdit);
ULVANE_ACTION(ToggleInspector);
ULVANE_ACTION(CloseFocusWindow);
ULVANE_ACTION(OpenSearchWindow);
ULVANE_ACTION(SearchSelectNext);
ULVANE_ACTION(ShowTaskOverview);
ULVANE_ACTION(CloseSearchWindow);
ULVANE_ACTION(OpenSettingsWindow);
ULVANE_ACTION(SearchOpenSelected);
ULVANE_ACTION(CloseSettingsWindow);
ULVANE_ACTION(SearchCreateNewCell);
ULVANE_ACTION(SearchSelectPrevious);
ULVANE_ACTION(ShowPageTaskOverview);
ULVANE_ACTION(ShowRootTaskOverview);
ULVANE_ACTION(ToggleFocusWindowTransparency);

#undef ULVANE_ACTION

// Enters every application action in the registry, so key maps and commands build them by
// name; each is built from any JSON, which it ignores.
void register_application_actions(kit::ActionRegistry& registry);

}  // namespace ulvane::actions
