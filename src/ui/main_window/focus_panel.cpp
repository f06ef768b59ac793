// The focus panel: the focused roots, which the floating focus window shows too, in a cells
// editor of the right dock. The panel keeps a model of its own, filled from the shared focus
// roots whenever the main window is brought up to date; roots that leave the panel are saved
// out of the focus roots at once.

#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/editor_factory.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/main_window.hpp"

namespace ulvane::ui::main_window {

using cells_editor::CellsEditorEvent;
using cells_editor::CellsEditorModel;
using kit::Context;
using kit::Window;

namespace {

std::vector<cells_editor::PathIdentifier> focus_root_paths(
    const app::state::FocusRootsModel* roots) {
  if (!roots) return {};
  return roots->root_paths();
}

CellsEditorModel model_of(const app::state::FocusRootsModel* roots) {
  CellsEditorModel model;
  model.focus_roots = true;
  model.set_root_paths(focus_root_paths(roots));
  return model;
}

// The panel's editor has already dropped the root; what is left of the focus roots is saved.
void on_panel_editor_event(const kit::WeakEntity<CellsEditor>& editor,
                           const kit::WeakEntity<MainWindow>& window, const CellsEditorEvent& event,
                           kit::App& app) {
  if (!editor.upgrade() || !window.upgrade()) return;
  auto saved = app::state::remove_cell_from_focus_panel(app::state::global_state(), event.id, app);
  if (!saved) {
    main_window_log()->error("Failed to persist focus panel root change of {}: {}",
                             event.id.to_string(), saved.error());
    return;
  }
  // The shared roots follow what was saved, so the next refresh of the panel does not bring
  // the root back.
  if (auto m = app::state::managers(app::state::global_state()); m && m->focus) {
    m->focus->reload_root_paths_from_config(app);
  }
}

// The panel's roots changed in the panel (a root replaced from the completion menu, say): the
// focus roots are saved as the panel shows them, so the next refresh keeps the change.
void persist_panel_roots(const kit::WeakEntity<CellsEditor>& editor, kit::App& app) {
  auto panel = editor.upgrade();
  if (!panel) return;
  auto m = app::state::managers(app::state::global_state());
  if (!m || !m->focus) return;
  const auto shown = app.read(app.read(*panel).model()).get_root_paths();
  if (shown == m->focus->get_or_init_focus_roots_model(app)->root_paths()) return;
  std::vector<std::vector<Uuid>> paths;
  for (const auto& path : shown) paths.push_back(path.path);
  if (auto saved = backend::global_cell_manager(app).save_focus_window_root_paths(paths); !saved) {
    main_window_log()->error("Failed to persist focus panel roots: {}", saved.error());
    return;
  }
  m->focus->reload_root_paths_from_config(app);
}

}  // namespace

void MainWindow::sync_focus_panel_roots(Context<MainWindow>& cx) {
  if (!focus_panel_editor_) return;
  auto fresh = focus_root_paths(focus_roots_.get());
  cx.app().update(*focus_panel_editor_, [&](CellsEditor& editor, Context<CellsEditor>& ecx) {
    bool changed = false;
    ecx.app().update(editor.model(), [&](CellsEditorModel& model, Context<CellsEditorModel>& mcx) {
      if (!model.set_root_paths(std::move(fresh))) return;
      changed = true;
      mcx.notify();
    });
    // A selection under a root that left goes with it.
    const auto& selected = editor.selection().selected();
    if (changed && selected && !selected->path.empty() &&
        !ecx.app().read(editor.model()).has_root(selected->path.front())) {
      editor.selection().clear();
    }
    ecx.notify();
  });
}

void MainWindow::update_focus_panel(std::shared_ptr<app::state::FocusRootsModel> roots,
                                    Window& window, Context<MainWindow>& cx) {
  (void)window;
  if (focus_panel_editor_) {
    if (roots) focus_roots_ = std::move(roots);
    sync_focus_panel_roots(cx);
    cx.notify();
    return;
  }
  auto log = main_window_log();
  log->debug("Creating focus panel editor on shared model");
  focus_roots_ = std::move(roots);
  auto model = cx.app().new_entity<CellsEditorModel>(
      [&](Context<CellsEditorModel>&) { return model_of(focus_roots_.get()); });
  auto editor = cells_editor::make_cells_editor(
      {.shared_model = model, .database = database_, .select_first_root = false}, cx.app());
  auto weak_editor = editor.downgrade();
  auto weak_window = cx.weak_entity();
  // Lasts as long as the editor.
  cx.app()
      .subscribe<CellsEditorEvent>(
          editor,
          [weak_editor, weak_window](const CellsEditorEvent& event, kit::App& app) {
            on_panel_editor_event(weak_editor, weak_window, event, app);
          })
      .detach();
  cx.app()
      .observe(model, [weak_editor](kit::App& app) { persist_panel_roots(weak_editor, app); })
      .detach();
  cx.app().update(editor, [](CellsEditor& e, Context<CellsEditor>& ecx) {
    auto ids = e.get_roots(ecx.app());
    if (!ids.empty())
      e.selection().select_and_reveal(e, cells_editor::PathIdentifier::root(ids.back()), ecx);
    ecx.notify();
  });
  focus_panel_editor_ = std::move(editor);
  log->debug("Focus panel editor created and set");
  cx.notify();
}

void MainWindow::select_focus_panel_root(const Uuid& id, Window& window, Context<MainWindow>& cx) {
  (void)window;
  if (!focus_panel_editor_) return;
  cx.app().update(*focus_panel_editor_, [&](CellsEditor& editor, Context<CellsEditor>& ecx) {
    // Only roots count, not cells deeper inside a root's tree.
    if (ecx.app().read(editor.model()).has_root(id)) {
      editor.selection().select_and_reveal(editor, cells_editor::PathIdentifier::root(id), ecx);
    }
    ecx.notify();
  });
  cx.notify();
}

}  // namespace ulvane::ui::main_window
