/*
 * Registers the application's keys in one pass at start-up. The subsystems' binders run in a fixed
 * sequence with this code's own batches placed between and after them, so moving a call changes
 * the order in which bindings reach the app. A binding with a third value is limited to that key
 * context; one without it has no context.
 */
#include "src/key_bindings/key_bindings.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit/markdown/markdown_element.hpp"
#include "kit/menu.hpp"
#include "src/app/actions/actions.hpp"
#include "src/logging/logging.hpp"

namespace ulvane::key_bindings {

namespace {

constexpr std::string_view kFocusWindowContext = "CellFocusWindow";
constexpr std::string_view kCellsEditorEditingContext = "CellsEditorEditing";
constexpr std::string_view kTextFieldContext = "Editor";

// Calling an empty std::function would throw std::bad_function_call, so a binder left unset is
// skipped.
void run(const Binders::Binder& binder, kit::App& app) {
  if (binder) binder(app);
}

std::vector<kit::KeyBinding> batch(std::initializer_list<kit::KeyBinding> bindings) {
  return std::vector<kit::KeyBinding>(bindings);
}

}  // namespace

std::string_view focus_window_browse_context() {
  // Static, so the returned view stays valid after the call; the text is formatted once, on first
  // use.
  static const std::string context =
      fmt::format("{} && !{} && !{}", kFocusWindowContext, kCellsEditorEditingContext,
                  kTextFieldContext);
  return context;
}

void init_key_bindings(kit::App& app, const Binders& binders) {
  using namespace ulvane::actions;
  run(binders.editor, app);
  run(binders.cells_editor, app);
  run(binders.search_panel, app);
  app.bind_keys(batch({
      {"escape", cells_editor::ToggleFullscreenImage{}, "FullscreenImageWindow"},
      {"enter", cells_editor::ToggleFullscreenImage{}, "FullscreenImageWindow"},
  }));
  run(binders.settings_window, app);
  run(binders.task_overview_popover, app);
  run(binders.dependency_picker, app);
  run(binders.sidebar, app);
  run(binders.main_window, app);
  app.bind_keys(batch({{"cmd-c", kit::markdown::Copy{}, kit::markdown::kKeyContext}}));
  // "cmd-w" appears twice: without a context it closes the main window, and within the focus
  // window's context it closes that one. "t w" is made of plain letters, so its context excludes
  // cell editing and text fields, where those letters are typed as text.
  app.bind_keys(batch({
      {"cmd-shift-w", CloseCellEditor{}},
      {"cmd-k", OpenSearchWindow{}},
      {"cmd-,", OpenSettingsWindow{}},
      {"cmd-shift-m", OpenMainWindow{}},
      {"cmd-w", CloseMainWindow{}},
      {"cmd-w", CloseFocusWindow{}, kFocusWindowContext},
      {"t w", ToggleFocusWindowTransparency{}, focus_window_browse_context()},
  }));
  // Limited to the "menu" context, since arrows, enter and escape have other uses elsewhere.
  app.bind_keys(batch({
      {"escape", kit::menu::Cancel{}, "menu"},
      {"down", kit::menu::SelectNext{}, "menu"},
      {"up", kit::menu::SelectPrevious{}, "menu"},
      {"enter", kit::menu::Confirm{}, "menu"},
  }));
  app.bind_keys(batch({
      {"cmd-n", sidebar::NewPage{}},
      {"cmd-shift-n", sidebar::NewFolder{}},
  }));
  ULV_DEBUG("ulvane::key_bindings", "Application key bindings initialized");
}

}  // namespace ulvane::key_bindings
