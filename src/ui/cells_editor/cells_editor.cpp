#include "src/ui/cells_editor/cells_editor.hpp"

#include <fmt/format.h>

#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

void PathState::expand_ancestors(const PathIdentifier& path) {
  for (std::size_t n = 1; n < path.path.size(); ++n) {
    collapsed.erase(
        PathIdentifier{{path.path.begin(), path.path.begin() + static_cast<std::ptrdiff_t>(n)}});
  }
}

std::string_view cells_editor_key_context(bool editing, bool search_active,
                                          bool search_input_focused, bool task_overview_open) {
  if (editing) return kEditingContext;
  if (search_active)
    return search_input_focused || task_overview_open ? kSearchFocusedContext
                                                      : kSearchBrowseContext;
  return task_overview_open ? kSearchFocusedContext : kVisualContext;
}

namespace {

backend::CellManager& manager(kit::App& app) {
  return backend::global_cell_manager(app);
}

}  // namespace

// --- Construction -------------------------------------------------------------------------

CellsEditor CellsEditor::create(kit::Entity<CellsEditorModel> model, kit::FocusHandle focus,
                                Context<CellsEditor>& cx) {
  CellsEditor editor;
  const auto& roots = cx.app().read(model).roots;
  if (!roots.empty()) editor.path_state_.selected = PathIdentifier::root(roots.front());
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
  auto entity = cx.app().new_entity<CellsEditorModel>(
      [&](Context<CellsEditorModel>&) { return std::move(model); });
  return create(std::move(entity), kit::FocusHandle::create(), cx);
}

std::string_view CellsEditor::key_context(const Window& window) const {
  bool search_focused = search_input_focus_ && search_input_focus_->contains_focused(window);
  // An open dependency picker takes the typed keys like the task overview does.
  return cells_editor_key_context(editing_, search_active_, search_focused,
                                  task_overview_open_ || dependency_picker_state_.picker);
}

std::optional<std::filesystem::path> CellsEditor::database_path() const {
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

base::Result<PathIdentifier> CellsEditor::add_root(std::optional<Uuid> cell_id,
                                                   std::optional<PathIdentifier> path,
                                                   Window* window, Context<CellsEditor>& cx) {
  auto root_path =
      root_path_for(cell_id, path, [&](const Uuid& id) { return resolve_to_root(cx.app(), id); });
  if (!root_path) return root_path;
  const Uuid id = root_path->path.back();
  bool added = cx.app().update(model_, [&](CellsEditorModel& model, Context<CellsEditorModel>&) {
    return model.insert_root(0, *root_path);
  });
  if (!added) editor_log()->debug("Root with id {} already exists, focusing on it", id.to_string());
  select_and_reveal(PathIdentifier::root(id), cx);
  focus_self(window);
  cx.notify();
  return root_path;
}

bool CellsEditor::remove_root_cell(const Uuid& id, Context<CellsEditor>& cx) {
  auto removed = cx.app().update(model_, [&](CellsEditorModel& model, Context<CellsEditorModel>&) {
    return model.remove_root(id);
  });
  if (!removed) return false;
  if (removed->select) select_and_reveal(*removed->select, cx);
  return true;
}

bool CellsEditor::move_root_cell_up(const Uuid& id, Context<CellsEditor>& cx) {
  return cx.app().update(model_, [&](CellsEditorModel& model, Context<CellsEditorModel>&) {
    return model.move_root(id, -1);
  });
}

bool CellsEditor::move_root_cell_down(const Uuid& id, Context<CellsEditor>& cx) {
  return cx.app().update(model_, [&](CellsEditorModel& model, Context<CellsEditorModel>&) {
    return model.move_root(id, 1);
  });
}

bool CellsEditor::replace_root_with_deduplication(std::size_t index, const PathIdentifier& new_path,
                                                  bool extend_from_root_path,
                                                  Context<CellsEditor>& cx) {
  auto replaced = cx.app().update(model_, [&](CellsEditorModel& model, Context<CellsEditorModel>&) {
    return model.replace_root_with_deduplication(index, new_path, extend_from_root_path);
  });
  if (!replaced) return false;
  select_and_reveal(PathIdentifier::root(new_path.path.back()), cx);
  return true;
}

void CellsEditor::replace_root_with_focused_cell_action(Context<CellsEditor>& cx) {
  if (!path_state_.selected) return;
  PathIdentifier selected = *path_state_.selected;
  if (is_root_path(cx.app(), selected)) {
    editor_log()->debug("Path {} is already a root", selected.to_debug_string());
    return;
  }
  if (selected.path.empty()) return;
  auto at = cx.app().read(model_).position_of(selected.path.front());
  if (!at) return;
  replace_root_with_deduplication(*at, selected, true, cx);
}

// --- Selection -----------------------------------------------------------------------------

void CellsEditor::request_scroll(const PathIdentifier& path, Context<CellsEditor>& cx) {
  if (!leave_edit_before_moving(path, nullptr, cx)) return;
  path_state_.selected = path;
  if (!path.path.empty()) rows_.note_cell_read(*this, path.path.back(), cx);
  pending_scroll_path_ = path;
  scroll_attempts_ = 0;
  cx.notify();
}

void CellsEditor::clear_scroll_request() {
  pending_scroll_path_.reset();
  scroll_attempts_ = 0;
}

void CellsEditor::select_and_reveal(const PathIdentifier& path, Context<CellsEditor>& cx) {
  request_scroll(path, cx);
}

void CellsEditor::select_and_scroll(const PathIdentifier& path, Context<CellsEditor>& cx) {
  request_scroll(path, cx);
}

std::vector<Uuid> CellsEditor::resolve_to_root(kit::App& app, const Uuid& id) const {
  ManagerNodes nodes(manager(app));
  return cells_editor::resolve_to_root(nodes, id);
}

std::vector<Uuid> CellsEditor::get_children_from_manager(kit::App& app, const Uuid& id) const {
  auto& cells = manager(app);
  if (auto node = cells.get_cell(id)) {
    auto reading = (*node)->try_lock();
    if (reading && ((*reading)->is_embed() || (*reading)->is_query()))
      return (*reading)->get_children();
  }
  const api::ApiClient* client = cells.api_client();
  if (!client) return {};
  auto children = client->find_children(id);
  return children ? std::move(*children) : std::vector<Uuid>{};
}

std::optional<PathIdentifier> CellsEditor::find_path_in_subtree(kit::App& app, const Uuid& id,
                                                                const PathIdentifier& start) const {
  return cells_editor::find_path_in_subtree(
      [&](const Uuid& cell) { return get_children_from_manager(app, cell); }, id, start);
}

void CellsEditor::collapse_all_cells(Context<CellsEditor>& cx) {
  auto roots = get_roots(cx.app());
  auto children = [&](const Uuid& cell) { return get_children_from_manager(cx.app(), cell); };
  for (const auto& root : roots) {
    for (auto& path : collect_expandable_paths(children, PathIdentifier::root(root)))
      path_state_.collapsed.insert(std::move(path));
  }
}

void CellsEditor::reveal_search_match(const Uuid& id, Context<CellsEditor>& cx) {
  if (auto index = row_index_of_cell(rows_.visible_rows(), id)) {
    select_and_reveal(rows_.visible_rows()[*index].path, cx);
    return;
  }
  list_state_->scroll_to({0, 0});
  cx.notify();
}

std::vector<Uuid> CellsEditor::visible_cell_ids() const {
  std::vector<Uuid> ids;
  for (const auto& row : rows_.visible_rows())
    if (row.is_cell()) ids.push_back(row.cell_id);
  return ids;
}

std::optional<PathIdentifier> CellsEditor::find_next_path_for_deletion() const {
  if (!path_state_.selected) return std::nullopt;
  auto index = row_index_of_path(rows_.visible_rows(), *path_state_.selected);
  if (!index) return std::nullopt;
  return next_path_after_deletion(rows_.visible_rows(), *index);
}

std::optional<PathIdentifier> CellsEditor::find_next_path_for_delete_all() const {
  return find_next_path_for_deletion();
}

std::optional<PathIdentifier> CellsEditor::find_next_path_for_deletion_by_id(const Uuid& id) const {
  auto index = row_index_of_cell(rows_.visible_rows(), id);
  if (!index) return std::nullopt;
  return next_path_after_deletion(rows_.visible_rows(), *index);
}

std::optional<PathIdentifier> CellsEditor::find_next_path_for_delete_all_by_id(
    const Uuid& id) const {
  return find_next_path_for_deletion_by_id(id);
}

// --- Movement ------------------------------------------------------------------------------

bool CellsEditor::select_first_when_nothing_selected(Context<CellsEditor>& cx) {
  if (path_state_.selected) return false;
  ManagerNodes nodes(manager(cx.app()));
  if (auto first = find_first_visible_node(nodes, get_roots(cx.app())))
    select_and_scroll(*first, cx);
  return true;
}

void CellsEditor::move_selection_down(Context<CellsEditor>& cx) {
  if (select_first_when_nothing_selected(cx)) return;
  ManagerNodes nodes(manager(cx.app()));
  PathIdentifier selected = *path_state_.selected;
  if (auto next = find_next_visible_node(nodes, path_state_.collapsed, selected)) {
    select_and_scroll(*next, cx);
  } else if (auto root = cx.app().read(model_).find_next_root_for_path(selected)) {
    select_and_scroll(*root, cx);
  }
}

void CellsEditor::move_selection_up(Context<CellsEditor>& cx) {
  if (select_first_when_nothing_selected(cx)) return;
  ManagerNodes nodes(manager(cx.app()));
  PathIdentifier selected = *path_state_.selected;
  if (auto previous = find_previous_visible_node(nodes, path_state_.collapsed, selected)) {
    select_and_scroll(*previous, cx);
  } else if (auto root = cx.app().read(model_).find_previous_root_for_path(selected)) {
    select_and_scroll(find_rightmost_visible_descendant(nodes, path_state_.collapsed, *root), cx);
  }
}

void CellsEditor::jump_to_first(Window* window, Context<CellsEditor>& cx) {
  push_jump_history();
  ManagerNodes nodes(manager(cx.app()));
  auto first = find_first_visible_node(nodes, get_roots(cx.app()));
  if (!first) return;
  path_state_.selected = *first;
  list_state_->scroll_to({0, 0});
  clear_scroll_request();
  focus_self(window);
  cx.notify();
}

void CellsEditor::jump_to_last(Window* window, Context<CellsEditor>& cx) {
  push_jump_history();
  ManagerNodes nodes(manager(cx.app()));
  auto last = find_last_visible_node(nodes, get_roots(cx.app()), path_state_.collapsed);
  if (!last) return;
  path_state_.selected = *last;
  list_state_->scroll_to({list_state_->item_count(), 0});
  clear_scroll_request();
  focus_self(window);
  cx.notify();
}

// --- Navigation and history ----------------------------------------------------------------

void CellsEditor::push_jump_history() {
  if (path_state_.selected) jump_history_.push(*path_state_.selected);
}

void CellsEditor::jump_backward(Window* window, Context<CellsEditor>& cx) {
  auto entry = jump_history_.back(path_state_.selected);
  if (!entry) return;
  editor_log()->info("Jumping backward to root {} path {}", entry->root_id.to_string(),
                     entry->path.to_debug_string());
  restore_jump_position(*entry, window, cx);
}

void CellsEditor::jump_forward(Window* window, Context<CellsEditor>& cx) {
  auto entry = jump_history_.forward(path_state_.selected);
  if (!entry) return;
  editor_log()->info("Jumping forward to root {} path {}", entry->root_id.to_string(),
                     entry->path.to_debug_string());
  restore_jump_position(*entry, window, cx);
}

void CellsEditor::restore_jump_position(const JumpEntry& entry, Window* window,
                                        Context<CellsEditor>& cx) {
  if (!cx.app().read(model_).has_root(entry.root_id)) {
    editor_log()->debug("Root {} no longer exists, adding it back", entry.root_id.to_string());
    auto added = add_root(entry.root_id, std::nullopt, window, cx);
    if (!added) {
      editor_log()->error("Failed to add root {} back: {}", entry.root_id.to_string(),
                          added.error());
      jump_to_cell_internal(entry.root_id, window, cx);
      return;
    }
  }
  select_and_scroll(entry.path, cx);
  focus_self(window);
  cx.notify();
}

std::optional<PathIdentifier> CellsEditor::find_cell_path(kit::App& app, const Uuid& id) const {
  for (const auto& root : get_roots(app)) {
    if (auto found = find_path_in_subtree(app, id, PathIdentifier::root(root))) return found;
  }
  return std::nullopt;
}

namespace {

// What the go commands read of a node: its parent, and the target of a reference or embed.
struct NodeLinks {
  std::optional<Uuid> parent;
  std::optional<Uuid> target;
};

std::optional<NodeLinks> node_links(kit::App& app, const Uuid& id, std::string_view command) {
  auto node = manager(app).get_cell(id);
  if (!node) {
    editor_log()->debug("Cell {} not found for {}", id.to_string(), command);
    return std::nullopt;
  }
  auto reading = (*node)->try_lock();
  if (!reading) {
    editor_log()->warn("Failed to borrow cell {} for {}", id.to_string(), command);
    return std::nullopt;
  }
  NodeLinks links{(*reading)->parent_id, std::nullopt};
  if (auto target = (*reading)->target()) {
    if (auto target_reading = target->try_lock()) links.target = (*target_reading)->id;
  }
  return links;
}

}  // namespace

std::optional<PathIdentifier> CellsEditor::selection_for(std::string_view command) const {
  if (!path_state_.selected) {
    editor_log()->debug("No cell selected for {}", command);
    return std::nullopt;
  }
  if (path_state_.selected->path.empty()) {
    editor_log()->debug("Selected path has no current_id");
    return std::nullopt;
  }
  return *path_state_.selected;
}

void CellsEditor::add_root_and_select(const Uuid& id, std::string_view what, Window* window,
                                      Context<CellsEditor>& cx) {
  auto added = add_root(id, std::nullopt, window, cx);
  if (!added) {
    editor_log()->error("Failed to add {} as root: {}", what, added.error());
    return;
  }
  editor_log()->info("Added {} as new root: {}", what, added->to_debug_string());
  select_and_scroll(PathIdentifier::root(id), cx);
}

void CellsEditor::jump_to_cell_internal(const Uuid& id, Window* window, Context<CellsEditor>& cx) {
  if (!leave_edit_before_moving(std::nullopt, window, cx)) return;
  if (auto path = find_cell_path(cx.app(), id)) {
    editor_log()->info("jump_to_cell_internal: found target at {}, expanding and focusing",
                       path->to_debug_string());
    path_state_.expand_ancestors(*path);
    select_and_scroll(*path, cx);
    return;
  }
  editor_log()->info("jump_to_cell_internal: target {} not in tree, adding as new root",
                     id.to_string());
  add_root_and_select(id, "target cell", window, cx);
}

void CellsEditor::go_to_root_action(Context<CellsEditor>& cx) {
  auto selection = selection_for("GoToRoot");
  if (!selection) return;
  const PathIdentifier selected = *selection;
  if (selected.path.size() == 1) {
    editor_log()->debug("GoToRoot: already at root");
    return;
  }
  push_jump_history();
  auto root = PathIdentifier::root(selected.path.front());
  editor_log()->info("GoToRoot: navigating to root {}", root.to_debug_string());
  select_and_scroll(root, cx);
}

void CellsEditor::go_to_parent_action(Window* window, Context<CellsEditor>& cx) {
  auto selection = selection_for("GoToParent");
  if (!selection) return;
  const PathIdentifier selected = *selection;
  if (auto parent = selected.parent()) {
    editor_log()->info("GoToParent: navigating to parent path {}", parent->to_debug_string());
    push_jump_history();
    select_and_scroll(*parent, cx);
    return;
  }
  const Uuid id = selected.path.back();
  auto links = node_links(cx.app(), id, "GoToParent");
  if (!links) return;
  auto parent_id = links->parent;
  if (!parent_id) {
    editor_log()->debug("Cell {} has no parent (it's a top-level cell)", id.to_string());
    return;
  }
  editor_log()->info("GoToParent: jumping to parent cell {}", parent_id->to_string());
  push_jump_history();
  jump_to_cell_internal(*parent_id, window, cx);
}

void CellsEditor::focus_on_cell_action(Window* window, Context<CellsEditor>& cx) {
  if (!path_state_.selected) return;
  const PathIdentifier selected = *path_state_.selected;
  if (is_root_path(cx.app(), selected)) {
    editor_log()->debug("Path {} is already a root", selected.to_debug_string());
    return;
  }
  if (selected.path.empty()) return;
  push_jump_history();
  add_root_and_select(selected.path.back(), "cell", window, cx);
}

void CellsEditor::jump_to_target_action(Window* window, Context<CellsEditor>& cx) {
  auto selection = selection_for("JumpToTarget");
  if (!selection) return;
  const Uuid id = selection->path.back();
  auto links = node_links(cx.app(), id, "JumpToTarget");
  if (!links) return;
  auto target_id = links->target;
  if (!target_id) {
    editor_log()->debug("Cell {} is not a reference/embed cell, no target to jump to",
                        id.to_string());
    return;
  }
  if (auto path = find_cell_path(cx.app(), *target_id)) {
    push_jump_history();
    editor_log()->info("JumpToTarget: found target at {}, expanding and focusing",
                       path->to_debug_string());
    path_state_.expand_ancestors(*path);
    select_and_scroll(*path, cx);
    return;
  }
  if (cx.app().read(model_).page_id) {
    // A page keeps its roots: the target opens beside it. The main window opens the pane
    // after this update, as it updates its own views.
    editor_log()->info("JumpToTarget: target {} not in page tree, opening in Reference pane",
                       target_id->to_string());
    cx.app()
        .spawn([target = *target_id](kit::App& app) {
          auto managers = app::state::managers(app::state::global_state());
          if (!managers || !managers->main) return;
          if (auto opened = managers->main->open_in_reference_pane(target, app); !opened)
            editor_log()->error("Failed to open reference pane for cell {}: {}",
                                target.to_string(), opened.error());
        })
        .detach();
    return;
  }
  push_jump_history();
  editor_log()->info("JumpToTarget: target {} not in tree, adding as new root",
                     target_id->to_string());
  add_root_and_select(*target_id, "target cell", window, cx);
}

void CellsEditor::go_to_sibling(bool next, Context<CellsEditor>& cx) {
  if (!path_state_.selected) return;
  const PathIdentifier selected = *path_state_.selected;
  ManagerNodes nodes(manager(cx.app()));
  const auto& model = cx.app().read(model_);
  // A root's siblings are the other roots, in the editor's order.
  auto found = selected.path.size() == 1 ? (next ? model.find_next_root_for_path(selected)
                                                 : model.find_previous_root_for_path(selected))
                                         : (next ? find_next_sibling_path(nodes, selected)
                                                 : find_previous_sibling_path(nodes, selected));
  if (found)
    select_and_scroll(*found, cx);
  else if (next)
    move_selection_down(cx);
  else
    move_selection_up(cx);
}

void CellsEditor::go_to_next_sibling_action(Context<CellsEditor>& cx) {
  go_to_sibling(true, cx);
}

void CellsEditor::go_to_previous_sibling_action(Context<CellsEditor>& cx) {
  go_to_sibling(false, cx);
}

// --- Expansion -----------------------------------------------------------------------------

void CellsEditor::toggle_expand_selected(Context<CellsEditor>& cx) {
  if (!path_state_.selected) return;
  const PathIdentifier path = *path_state_.selected;
  if (!path_state_.collapsed.erase(path)) path_state_.collapsed.insert(path);
  select_and_reveal(path, cx);
}

void CellsEditor::set_node_expand_recursive(const PathIdentifier& path, bool expanded,
                                            Context<CellsEditor>& cx) {
  ManagerNodes nodes(manager(cx.app()));
  cells_editor::set_node_expand_recursive(nodes, path_state_.collapsed.edit(), path, expanded);
}

void CellsEditor::toggle_all_children_recursive(const PathIdentifier& path,
                                                Context<CellsEditor>& cx) {
  ManagerNodes nodes(manager(cx.app()));
  if (!cells_editor::toggle_all_children_recursive(nodes, path_state_.collapsed.edit(), path))
    editor_log()->debug("🌲 zr: 当前节点没有子节点");
}

}  // namespace ulvane::ui::cells_editor
