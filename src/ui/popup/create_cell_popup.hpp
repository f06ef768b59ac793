#pragma once
// The quick-capture popup: a row of four buttons (Search, Copy, Focus, Add) acting on the text
// the user had selected in another application. It closes after any button has run, 5 s after
// opening when the pointer never came in, or 1 s after the pointer left. Results go to the log
// only; the popup never shows the text.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "kit/app.hpp"
#include "kit/element.hpp"
#include "kit/window.hpp"
#include "src/app/state/global_state.hpp"
#include "src/app/window/window.hpp"

namespace ulvane::ui::create_cell_popup {

inline constexpr const char* kLog = "ulvane::ui::create_cell_popup";
inline constexpr float kPopupWidth = 220;
inline constexpr float kPopupHeight = 28;

class CreateCellPopup {
 public:
  // `read_selection` is the synchronous read of the frontmost application's selected text,
  // used at most once, on the first pointer entry while no text has been delivered.
  CreateCellPopup(app::state::SharedState& state, app::window::SelectedTextReader read_selection)
      : state_(state), read_selection_(std::move(read_selection)) {}

  kit::Element render(kit::Window& window, kit::Context<CreateCellPopup>& cx);

  // The shell's delivery: replaces whatever the popup holds, also a text it read itself.
  void set_selected_text(std::string text, kit::Context<CreateCellPopup>& cx);
  const std::optional<std::string>& selected_text() const { return selected_text_; }

  void start_backup_timer(kit::AnyWindowHandle window, kit::Context<CreateCellPopup>& cx);
  void handle_mouse_enter(kit::Context<CreateCellPopup>& cx);
  void handle_mouse_leave(kit::AnyWindowHandle window, kit::Context<CreateCellPopup>& cx);

  // The buttons; each closes the window after it has run.
  void search(kit::Window& window, kit::Context<CreateCellPopup>& cx);
  void copy(kit::Window& window, kit::Context<CreateCellPopup>& cx);
  void focus(kit::Window& window, kit::Context<CreateCellPopup>& cx);
  void add(kit::Window& window, kit::Context<CreateCellPopup>& cx);

  // Finds a cell holding the text, or makes it a new root cell, and shows it in the focus
  // window once the current update is over.
  base::Result<void> create_and_focus_cell(kit::App& app);
  // A new root cell holding the untrimmed text.
  base::Result<base::Uuid> create_cell_from_text(kit::App& app);

 private:
  // The text to act on: an error when none has arrived or it is empty.
  base::Result<std::string> usable_text() const;
  // The first hit of the duplicate search, or none when the text is blank or nothing matched.
  base::Result<std::optional<base::Uuid>> find_existing_cell(const std::string& text,
                                                             kit::App& app) const;
  base::Result<base::Uuid> existing_or_new_cell(const std::string& text, bool for_append,
                                                kit::App& app);
  base::Result<void> append_to_focused_cell(const std::string& text, kit::App& app);

  app::state::SharedState& state_;
  app::window::SelectedTextReader read_selection_;
  std::optional<std::string> selected_text_;
  bool text_fetch_attempted_ = false;
  std::optional<kit::Task> hide_timer_;
  std::optional<kit::Task> backup_timer_;
};

}  // namespace ulvane::ui::create_cell_popup
