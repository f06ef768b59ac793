/*
 * Builds an editor over a set of root cells and answers what its render and its parts ask about
 * it: the key context, the database path, the roots and the visible cells. new_with_page loads the
 * trees, puts the root paths into a new model and hands that to create, which sets the first
 * selection, the list state and the focus handle. Roots are read from the model entity at each
 * call and never kept here, so editors that share a model agree on them.
 */
#include "src/ui/cells_editor/cells_editor.hpp"

#include <fmt/format.h>

#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

backend::CellManager& manager(kit::App& app) { return backend::global_cell_manager(app); }

using kit::Context;
using kit::Window;

// The order of the tests is the precedence: editing, then search, then an open overview. An active
// search with its input unfocused gives kSearchBrowseContext, but with the overview open as well
// it gives kSearchFocusedContext.
std::string_view cells_editor_key_context(bool editing, bool search_active,
                                          bool search_input_focused, bool task_overview_open) {
  if (editing) return kEditingContext;
  if (search_active)
    return search_input_focused || task_overview_open ? kSearchFocusedContext
                                                      : kSearchBrowseContext;
  return task_overview_open ? kSearchFocusedContext : kVisualContext;
}

// --- Construction -------------------------------------------------------------------------

CellsEditor CellsEditor::create(kit::Entity<CellsEditorModel> model, kit::FocusHandle focus,
                                Context<CellsEditor>& cx) {
  CellsEditor editor;
  const auto& roots = cx.app().read(model).roots;
  // An editor without roots starts with nothing selected.
  if (!roots.empty()) editor.selection_.select(PathIdentifier::root(roots.front()));
  editor.list_state_ = std::make_shared<kit::ListState>(0, kit::ListAlignment::Top, 600.f);
  editor.model_ = std::move(model);
  editor.focus_handle_ = std::move(focus);
  return editor;
}

CellsEditor CellsEditor::new_with_page(const std::vector<Uuid>& root_ids,
                                       std::optional<Uuid> page_id, Context<CellsEditor>& cx) {
  CellsEditorModel model;
  model.page_id = page_id;
  // The page's trees come in whole now, as the first frame needs them: the roots' paths are
  // then read from the cache, not with a request per root.
  manager(cx.app()).load_trees(root_ids);
  ManagerNodes nodes(manager(cx.app()));
  std::vector<PathIdentifier> paths;
  paths.reserve(root_ids.size());
  for (const auto& id : root_ids) paths.push_back({cells_editor::resolve_to_root(nodes, id)});
  model.set_root_paths(std::move(paths));
  // The closure moves the local model into the entity, so the local one must not be used after
  // this.
  auto entity = cx.app().new_entity<CellsEditorModel>(
      [&](Context<CellsEditorModel>&) { return std::move(model); });
  return create(std::move(entity), kit::FocusHandle::create(), cx);
}

std::string_view CellsEditor::key_context(const Window& window) const {
  // An open dependency picker takes the typed keys like the task overview does.
  return cells_editor_key_context(editing_.is_editing(), overlays_.search_active(),
                                  overlays_.search_input_focused(window),
                                  task_commands_.task_overview() || overlays_.dependency_picker());
}

std::optional<std::filesystem::path> CellsEditor::database_path() const {
  // A path set on this editor wins; the configured one is looked up at each call and not stored.
  if (database_path_) return database_path_;
  return backend::configured_database_path();
}

void CellsEditor::focus_self(Window* window) {
  if (window) focus_handle_.focus(*window);
}

// --- Roots ---------------------------------------------------------------------------------

std::vector<Uuid> CellsEditor::get_roots(kit::App& app) const {
  return app.read(model_).roots;
}

std::vector<PathIdentifier> CellsEditor::get_root_paths(kit::App& app) const {
  return app.read(model_).get_root_paths();
}

bool CellsEditor::is_root_path(kit::App& app, const PathIdentifier& path) const {
  return app.read(model_).is_root_path(path);
}

std::vector<Uuid> CellsEditor::visible_cell_ids() const {
  std::vector<Uuid> ids;
  // The ids follow the order of the rows. Rows that are not cells are left out, and a cell shown
  // in two rows is listed twice.
  for (const auto& row : rows_.visible_rows())
    if (row.is_cell()) ids.push_back(row.cell_id);
  return ids;
}

}  // namespace ulvane::ui::cells_editor
