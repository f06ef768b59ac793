#pragma once
// The application's key map: the other subsystems' binders in a fixed order, then the
// application-wide window keys.

#include <functional>
#include <string_view>

#include "kit/action.hpp"
#include "kit/app.hpp"
#include "src/app/actions/actions.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/main_window/sidebar.hpp"

namespace ulvane::key_bindings {

// Actions of other parts that the application's key map binds; their owners act on them.
namespace cells_editor = ui::cells_editor;
namespace sidebar = ui::main_window::sidebar;

// Each subsystem adds its own bindings; one left empty adds none.
struct Binders {
  using Binder = std::function<void(kit::App&)>;
  Binder editor;
  Binder cells_editor;
  Binder search_panel;
  Binder settings_window;
  Binder task_overview_popover;
  Binder dependency_picker;
  Binder sidebar;
  Binder main_window;
};

// "CellFocusWindow && !CellsEditorEditing && !Editor": the focus window while no cell is being
// edited and no text field (its search, the in-page search, a picker's filter) has the keys.
std::string_view focus_window_browse_context();

void init_key_bindings(kit::App& app, const Binders& binders);

}  // namespace ulvane::key_bindings
