/*
 * Turns navigation commands into changes of the editor's selection. The go commands read the
 * selected path, work out a destination from the path itself or from the cell's links, and save
 * the old position before selecting, since the history records whatever is selected at that
 * moment. A destination that no tree contains is added as a root, or, for a link followed from a
 * page, opened in the Reference pane. The jump history is the only state kept here; selection,
 * collapsed rows and scrolling belong to the editor passed in. Nodes are read through try_lock, so
 * a busy one never blocks a command.
 */
#include "src/ui/cells_editor/navigation.hpp"

#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

// What the go commands read of a node: its parent, and the target of a reference or embed.
struct NodeLinks {
  // Empty for a top-level cell.
  std::optional<Uuid> parent;
  // Empty for a cell that links to nothing, and also when the target's node was locked at the time
  // of reading.
  std::optional<Uuid> target;
};

// Copies the ids out, so the node's lock is released on return and the caller can navigate without
// holding it. No value means that the cell is absent or locked; the reason is already logged here
// under `command`, so callers just return.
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
    // Only the target's id is needed, so its lock lasts for this one statement.
    if (auto target_reading = target->try_lock()) links.target = (*target_reading)->id;
  }
  return links;
}

}  // namespace

std::vector<Uuid> resolve_to_root(kit::App& app, const Uuid& id) {
  ManagerNodes nodes(manager(app));
  return resolve_to_root(nodes, id);
}

std::vector<Uuid> children_from_manager(kit::App& app, const Uuid& id) {
  auto& cells = manager(app);
  if (auto node = cells.get_cell(id)) {
    // A locked node falls through to the store's list below, as does a cell that is neither an
    // embed nor a query. The lock ends with this block, before the store is asked.
    auto reading = (*node)->try_lock();
    if (reading && ((*reading)->is_embed() || (*reading)->is_query()))
      return (*reading)->get_children();
  }
  const api::ApiClient* client = cells.api_client();
  // Having no client and a failed lookup both give an empty list, so a walk treats the cell as a
  // leaf and goes on elsewhere.
  if (!client) return {};
  auto children = client->find_children(id);
  return children ? std::move(*children) : std::vector<Uuid>{};
}

std::optional<PathIdentifier> find_path_in_subtree(kit::App& app, const Uuid& id,
                                                   const PathIdentifier& start) {
  // The general walk takes the source of children as a function; this one asks the manager and the
  // store, so it ignores which rows are collapsed.
  return find_path_in_subtree([&](const Uuid& cell) { return children_from_manager(app, cell); },
                              id, start);
}

// --- History -------------------------------------------------------------------------------

void Navigation::push_jump_history(const CellsEditor& editor) {
  // With nothing selected there is no position to save, and the history stays as it was.
  if (const auto& selected = editor.selection().selected()) history_.push(*selected);
}

void Navigation::jump_backward(CellsEditor& editor, Window* window, Context<CellsEditor>& cx) {
  // The current selection goes in with the request, so the history knows where the move started
  // from. No entry means nothing to return to, and the editor is left alone.
  auto entry = history_.back(editor.selection().selected());
  if (!entry) return;
  editor_log()->info("Jumping backward to root {} path {}", entry->root_id.to_string(),
                     entry->path.to_debug_string());
  restore_position(editor, *entry, window, cx);
}

void Navigation::jump_forward(CellsEditor& editor, Window* window, Context<CellsEditor>& cx) {
  auto entry = history_.forward(editor.selection().selected());
  if (!entry) return;
  editor_log()->info("Jumping forward to root {} path {}", entry->root_id.to_string(),
                     entry->path.to_debug_string());
  restore_position(editor, *entry, window, cx);
}

void Navigation::restore_position(CellsEditor& editor, const JumpEntry& entry, Window* window,
                                  Context<CellsEditor>& cx) {
  // The saved path starts at a root that may have been removed since, so the root has to be back
  // before the path can be selected.
  if (!cx.app().read(editor.model()).has_root(entry.root_id)) {
    editor_log()->debug("Root {} no longer exists, adding it back", entry.root_id.to_string());
    auto added = editor.structure().add_root(editor, entry.root_id, std::nullopt, window, cx);
    if (!added) {
      editor_log()->error("Failed to add root {} back: {}", entry.root_id.to_string(),
                          added.error());
      // The exact row cannot be restored, so this settles for the root's own cell, which may still
      // be shown deeper inside another root's tree.
      jump_to_cell(editor, entry.root_id, window, cx);
      return;
    }
  }
  editor.selection().select_and_reveal(editor, entry.path, cx);
  editor.focus_self(window);
  cx.notify();
}

void Navigation::jump_to_first(CellsEditor& editor, Window* window, Context<CellsEditor>& cx) {
  // Saved before the selection changes; afterwards the old row would be lost.
  push_jump_history(editor);
  ManagerNodes nodes(manager(cx.app()));
  auto first = find_first_visible_node(nodes, editor.get_roots(cx.app()));
  if (!first) return;
  editor.selection().select(*first);
  // The list is scrolled directly to its top, then the selection's own scroll request is dropped
  // so that it cannot move the list again.
  editor.list_state()->scroll_to({0, 0});
  editor.selection().clear_scroll_request();
  editor.focus_self(window);
  cx.notify();
}

void Navigation::jump_to_last(CellsEditor& editor, Window* window, Context<CellsEditor>& cx) {
  push_jump_history(editor);
  ManagerNodes nodes(manager(cx.app()));
  // Unlike the first row, the last one depends on what is collapsed: a collapsed final root is
  // itself the last row, whatever it contains.
  auto last =
      find_last_visible_node(nodes, editor.get_roots(cx.app()), editor.selection().collapsed());
  if (!last) return;
  editor.selection().select(*last);
  const auto& list = editor.list_state();
  // The index is one past the last row, which asks for the very end: with 12 rows, numbered 0 to
  // 11, it is 12.
  list->scroll_to({list->item_count(), 0});
  editor.selection().clear_scroll_request();
  editor.focus_self(window);
  cx.notify();
}

// --- Jumps to a cell -----------------------------------------------------------------------

std::optional<PathIdentifier> Navigation::find_cell_path(const CellsEditor& editor, kit::App& app,
                                                         const Uuid& id) {
  // Roots are tried in order and the first hit wins, so a cell found under two roots resolves to
  // the earlier one. A miss costs a full walk of every root, with a store lookup for each ordinary
  // cell.
  for (const auto& root : editor.get_roots(app)) {
    if (auto found = find_path_in_subtree(app, id, PathIdentifier::root(root))) return found;
  }
  return std::nullopt;
}

void Navigation::add_root_and_select(CellsEditor& editor, const Uuid& id, std::string_view what,
                                     Window* window, Context<CellsEditor>& cx) {
  // A failure is logged with `what` and ends here: the selection is unchanged and the caller is
  // not told.
  auto added = editor.structure().add_root(editor, id, std::nullopt, window, cx);
  if (!added) {
    editor_log()->error("Failed to add {} as root: {}", what, added.error());
    return;
  }
  editor_log()->info("Added {} as new root: {}", what, added->to_debug_string());
  editor.selection().select_and_reveal(editor, PathIdentifier::root(id), cx);
}

void Navigation::jump_to_cell(CellsEditor& editor, const Uuid& id, Window* window,
                              Context<CellsEditor>& cx) {
  // The editor may refuse to leave the current edit, and then nothing is searched, expanded or
  // selected. This method saves no history, so a caller that wants a way back must push first, as
  // go_to_parent does.
  if (!editor.editing().leave_edit_before_moving(editor, std::nullopt, window, cx)) return;
  if (auto path = find_cell_path(editor, cx.app(), id)) {
    editor_log()->info("jump_to_cell_internal: found target at {}, expanding and focusing",
                       path->to_debug_string());
    // The search ignores collapsing, so the path may run through closed rows; they are opened
    // first so that the row exists when it is revealed.
    editor.selection().expand_ancestors(*path);
    editor.selection().select_and_reveal(editor, *path, cx);
    return;
  }
  editor_log()->info("jump_to_cell_internal: target {} not in tree, adding as new root",
                     id.to_string());
  add_root_and_select(editor, id, "target cell", window, cx);
}

void Navigation::go_to_root(CellsEditor& editor, Context<CellsEditor>& cx) {
  auto selection = editor.selection().selected_for("GoToRoot");
  if (!selection) return;
  const PathIdentifier selected = *selection;
  // A path of one id is a root row. Otherwise its first id names the root: from A/B/C the jump
  // goes to A.
  if (selected.path.size() == 1) {
    editor_log()->debug("GoToRoot: already at root");
    return;
  }
  push_jump_history(editor);
  auto root = PathIdentifier::root(selected.path.front());
  editor_log()->info("GoToRoot: navigating to root {}", root.to_debug_string());
  editor.selection().select_and_reveal(editor, root, cx);
}

void Navigation::go_to_parent(CellsEditor& editor, Window* window, Context<CellsEditor>& cx) {
  auto selection = editor.selection().selected_for("GoToParent");
  if (!selection) return;
  const PathIdentifier selected = *selection;
  // Inside a tree the parent is the row above in the path, so A/B/C goes to A/B even if C's stored
  // parent is another cell, as it can be below an embed or a query.
  if (auto parent = selected.parent()) {
    editor_log()->info("GoToParent: navigating to parent path {}", parent->to_debug_string());
    push_jump_history(editor);
    editor.selection().select_and_reveal(editor, *parent, cx);
    return;
  }
  // The row is a root of the editor, but its cell may still have a parent in the store. That
  // parent is looked up and may be shown in another tree or need adding as a root.
  const Uuid id = selected.path.back();
  auto links = node_links(cx.app(), id, "GoToParent");
  if (!links) return;
  auto parent_id = links->parent;
  if (!parent_id) {
    editor_log()->debug("Cell {} has no parent (it's a top-level cell)", id.to_string());
    return;
  }
  editor_log()->info("GoToParent: jumping to parent cell {}", parent_id->to_string());
  push_jump_history(editor);
  jump_to_cell(editor, *parent_id, window, cx);
}

void Navigation::focus_on_cell(CellsEditor& editor, Window* window, Context<CellsEditor>& cx) {
  if (!editor.selection().selected()) return;
  // A copy, because adding the root below changes the selection this was read from.
  const PathIdentifier selected = *editor.selection().selected();
  if (editor.is_root_path(cx.app(), selected)) {
    editor_log()->debug("Path {} is already a root", selected.to_debug_string());
    return;
  }
  // Must come before back(), which needs at least one id.
  if (selected.path.empty()) return;
  push_jump_history(editor);
  add_root_and_select(editor, selected.path.back(), "cell", window, cx);
}

void Navigation::jump_to_target(CellsEditor& editor, Window* window, Context<CellsEditor>& cx) {
  auto selection = editor.selection().selected_for("JumpToTarget");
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
  // A target already in the editor's trees is selected there, even on a page; only a miss reaches
  // the cases below.
  if (auto path = find_cell_path(editor, cx.app(), *target_id)) {
    push_jump_history(editor);
    editor_log()->info("JumpToTarget: found target at {}, expanding and focusing",
                       path->to_debug_string());
    editor.selection().expand_ancestors(*path);
    editor.selection().select_and_reveal(editor, *path, cx);
    return;
  }
  if (cx.app().read(editor.model()).page_id) {
    // A page keeps its roots: the target opens beside it. The main window opens the pane
    // after this update, as it updates its own views.
    editor_log()->info("JumpToTarget: target {} not in page tree, opening in Reference pane",
                       target_id->to_string());
    // The task captures the id by value because it runs after this call's locals are gone. No
    // history is saved on this branch, as the editor's own selection does not move.
    cx.app()
        .spawn([target = *target_id](kit::App& app) {
          auto managers = app::state::managers(app::state::global_state());
          if (!managers || !managers->main) return;
          if (auto opened = managers->main->open_in_reference_pane(target, app); !opened)
            editor_log()->error("Failed to open reference pane for cell {}: {}", target.to_string(),
                                opened.error());
        })
        .detach();
    return;
  }
  push_jump_history(editor);
  editor_log()->info("JumpToTarget: target {} not in tree, adding as new root",
                     target_id->to_string());
  add_root_and_select(editor, *target_id, "target cell", window, cx);
}

}  // namespace ulvane::ui::cells_editor
