// The reference pane: cells opened for reference (a followed cell link, for instance) in a
// cells editor of the left dock, the newest on top. Its roots belong to no page and are saved
// nowhere; they live as long as the window.

#include "src/ui/cells_editor/editor_factory.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/main_window.hpp"

namespace ulvane::ui::main_window {

using kit::Context;
using kit::Window;

void MainWindow::open_in_reference_pane(const Uuid& id, Window& window, Context<MainWindow>& cx) {
  if (!reference_editor_) {
    reference_editor_ = cells_editor::make_cells_editor({.database = database_}, cx.app());
  }
  auto added =
      cx.app().update(*reference_editor_, [&](CellsEditor& editor, Context<CellsEditor>& ecx) {
        return editor.structure().add_root(editor, id, std::nullopt, &window, ecx);
      });
  if (!added) {
    main_window_log()->error("Failed to add cell {} to reference pane: {}", id.to_string(),
                             added.error());
  }
  // The tab turns even after a failure: the pane shows what it held.
  left_dock_tab_ = LeftDockTab::Reference;
  cx.notify();
}

}  // namespace ulvane::ui::main_window
