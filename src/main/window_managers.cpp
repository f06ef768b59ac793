#include "src/main/window_managers.hpp"

#include "src/ui/focus_window/manager.hpp"
#include "src/ui/main_window/manager.hpp"
#include "src/ui/popup/create_cell_popup_manager.hpp"

namespace ulvane::main {

void install_window_managers(app::state::GlobalState& fields, app::state::SharedState& state,
                             app::window::SelectedTextReader read_selection) {
  if (!fields.main_window_manager)
    fields.main_window_manager = std::make_shared<ui::main_window::MainWindowManager>();
  if (!fields.create_cell_popup_manager)
    fields.create_cell_popup_manager = std::make_shared<ui::create_cell_popup::CreateCellPopupManager>(
        state, std::move(read_selection));
  if (!fields.focus_window_manager)
    fields.focus_window_manager = ui::focus_window::make_focus_window_manager(state);
  // The settings window (fields.settings_window_manager) and the full-screen image window
  // (fields.fullscreen_image_window_manager) are made here once their managers exist.
}

}  // namespace ulvane::main
