#pragma once
// Opens the quick-capture popup just above the pointer and keeps at most one: a new popup
// first closes the one before it.

#include <optional>
#include <string>

#include "kit/window.hpp"
#include "src/app/state/global_state.hpp"
#include "src/app/window/window.hpp"
#include "src/ui/popup/create_cell_popup.hpp"

namespace ulvane::ui::create_cell_popup {

// Where a popup opens for the pointer at `pointer`: centred on it horizontally, its bottom
// edge 20 px above it, so the pointer starts outside. Not clamped to the screen.
kit::Bounds popup_bounds(kit::Point pointer);
kit::WindowOptions popup_window_options(kit::Point pointer);

class CreateCellPopupManager : public app::state::CreateCellPopupManager {
 public:
  CreateCellPopupManager(app::state::SharedState& state,
                         app::window::SelectedTextReader read_selection)
      : state_(state), read_selection_(std::move(read_selection)) {}

  base::Result<app::state::PopupHandle> show_loading_popup(kit::Point position,
                                                           kit::App& app) override;
  void set_selected_text(const app::state::PopupHandle& popup, std::string text,
                         kit::App& app) override;
  void close_current_popup(kit::App& app);

  // May name a popup that has since closed by itself.
  const std::optional<kit::WindowHandle<CreateCellPopup>>& current_popup() const {
    return current_popup_;
  }

 private:
  app::state::SharedState& state_;
  app::window::SelectedTextReader read_selection_;
  std::optional<kit::WindowHandle<CreateCellPopup>> current_popup_;
};

}  // namespace ulvane::ui::create_cell_popup
