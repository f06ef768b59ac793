/*
 * Enters the application's action types in a registry, expanding one compile-time list into a
 * separate add call per type.
 */
#include "src/app/actions/actions.hpp"

namespace ulvane::actions {

namespace {

template <typename... A>
void add_all(kit::ActionRegistry& registry) {
  (registry.add<A>(), ...);
}

}  // namespace

void register_application_actions(kit::ActionRegistry& registry) {
  // An action type declared in the header but missing from this list is not entered here.
  add_all<OpenMainWindow, CloseCellEditor, CloseMainWindow, SaveAndExitEdit, ToggleInspector,
          CloseFocusWindow, OpenSearchWindow, SearchSelectNext, ShowTaskOverview, CloseSearchWindow,
          OpenSettingsWindow, SearchOpenSelected, CloseSettingsWindow, SearchCreateNewCell,
          SearchSelectPrevious, ShowPageTaskOverview, ShowRootTaskOverview,
          ToggleFocusWindowTransparency>(registry);
}

}  // namespace ulvane::actions
