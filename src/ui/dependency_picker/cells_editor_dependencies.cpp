/*
 * Opens the dependency picker for the selected task and wires it into the cells editor. The
 * records of all root trees that load are reduced to candidates, the picker entity is created
 * around them, and the overlays then hold both the picker and its dismissal subscription. From
 * there `attach_dependency_picker` draws it for as long as the overlays have one.
 */
#include "src/ui/dependency_picker/cells_editor_dependencies.hpp"

#include "kit/menu.hpp"
#include "src/api/log.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/dependency_picker/dependency_picker.hpp"

namespace ulvane::ui::dependency_picker {

using cells_editor::CellsEditor;
using kit::Context;
using kit::Window;

void manage_dependencies(CellsEditor& editor, Window& window, Context<CellsEditor>& cx) {
  auto log = api::named_logger("ulvane::ui::cells_editor");
  const auto& selected = editor.selection().selected();
  if (!selected || selected->path.empty()) {
    log->warn("Cannot manage dependencies: no cell selected");
    return;
  }
  const Uuid target = selected->path.back();
  auto& cells = backend::global_cell_manager(cx.app());
  auto node = cells.get_cell(target);
  std::vector<Uuid> current;
  {
    // The test for `node` must come first, as the lock is taken through it.
    if (!node || !(*node)->lock()->get_task_status()) {
      log->warn("Cannot manage dependencies: cell {} has no task", target.to_string());
      return;
    }
    current = (*node)->lock()->get_depends_on();
  }
  std::vector<api::CellRecord> records;
  // Without a client the records stay empty, and the picker opens with nothing to choose.
  if (const api::ApiClient* client = cells.api_client()) {
    for (const auto& root : editor.get_roots(cx.app())) {
      auto tree = client->get_tree(root);
      if (!tree) {
        log->error("Failed to load the tree of {}: {}", root.to_string(), tree.error());
        // A tree that fails to load costs only its own candidates.
        continue;
      }
      records.insert(records.end(), tree->begin(), tree->end());
    }
  }
  // Trees may overlap here; duplicate records are dropped by `dependency_candidates`.
  auto candidates = dependency_candidates(records, target, current);
  auto picker = cx.app().new_entity<DependencyPicker>([&](Context<DependencyPicker>& pcx) {
    return DependencyPicker::create(
        target, std::move(candidates), current,
        [](const Uuid& id, std::vector<Uuid> ids, kit::App& app) {
          return backend::global_cell_manager(app).set_dependencies(id, std::move(ids));
        },
        pcx);
  });
  // Subscribing and focusing both need `picker`, so they come before it is moved into the
  // overlays.
  auto dismissed = cx.template subscribe<kit::DismissEvent>(
      picker, [](CellsEditor& self, const kit::Entity<DependencyPicker>&, const kit::DismissEvent&,
                 Context<CellsEditor>& cx) {
        self.overlays().close_dependency_picker();
        // The handler is given no window, so the active one is used to return the focus.
        if (auto window = cx.app().active_window())
          (void)window->update(cx.app(),
                               [&](Window& w, kit::App&) { self.focus_handle().focus(w); });
        cx.notify();
      });
  window.focus(cx.app().read(picker).focus_handle(cx.app()));
  editor.overlays().show_dependency_picker(std::move(picker), std::move(dismissed));
  cx.notify();
}

void attach_dependency_picker(kit::Element& root, CellsEditor& editor, Context<CellsEditor>& cx) {
  cx.on_actions<cells_editor::ManageDependencies>(
      root, [](CellsEditor& self, const cells_editor::ManageDependencies&, Window& w,
               Context<CellsEditor>& cx) { manage_dependencies(self, w, cx); });
  if (const auto& picker = editor.overlays().dependency_picker())
    root.child(kit::anchored({0, 0}, kit::view(*picker)));
}

}  // namespace ulvane::ui::dependency_picker
