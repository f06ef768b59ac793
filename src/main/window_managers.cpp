/*
 * Fills the empty manager slots of the global state. Each slot is tested by itself, so a second
 * call replaces nothing, and a state that already holds one manager gets just the other four.
 */
#include "src/main/window_managers.hpp"

#include "src/ui/focus_window/manager.hpp"
#include "src/ui/fullscreen_image_window/fullscreen_image_window.hpp"
#include "src/ui/main_window/manager.hpp"
#include "src/ui/popup/create_cell_popup_manager.hpp"
#include "src/ui/settings_window/settings_window_manager.hpp"

namespace ulvane::main {

// `fields` is the already locked content that gets written, while `state` is the shared handle
// passed on to the managers that take it.
void install_window_managers(app::state::GlobalState& fields, app::state::SharedState& state,
                             app::window::SelectedTextReader read_selection,
                             std::uint16_t local_port) {
  if (!fields.main_window_manager)
    fields.main_window_manager = std::make_shared<ui::main_window::MainWindowManager>();
  // The selection reader is moved only in this branch; if a popup manager is already present, the
  // reader goes unused.
  if (!fields.create_cell_popup_manager)
    fields.create_cell_popup_manager =
        std::make_shared<ui::create_cell_popup::CreateCellPopupManager>(state,
                                                                        std::move(read_selection));
  if (!fields.focus_window_manager)
    fields.focus_window_manager = ui::focus_window::make_focus_window_manager(state);
  if (!fields.settings_window_manager)
    fields.settings_window_manager =
        ui::settings_window::make_settings_window_manager(state, local_port);
  if (!fields.fullscreen_image_window_manager)
    fields.fullscreen_image_window_manager =
        ui::fullscreen_image_window::make_fullscreen_image_window_manager(state);
}

}  // namespace ulvane::main
