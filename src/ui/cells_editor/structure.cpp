// Structural edits of the cells editor: where new cells go, cutting a cell out of its tree,
// moving it among its siblings, indenting and outdenting, and the listeners of those keys.

#include <fmt/format.h>

#include <algorithm>

#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Element;
using kit::Window;

namespace {

bool contains(const std::vector<Uuid>& ids, const Uuid& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An image cell, or a reference or embed whose own target is one.
bool shows_image(const backend::Cell& cell) {
  backend::CellHandle target = cell.target();
  // std::get_if gives null when the data holds another alternative, so a cell without plain
  // content simply counts as no image.
  auto is_image = [](const backend::Cell& c) {
    const auto* content = std::get_if<backend::Cell::ContentData>(&c.data);
    return content && content->content_type == api::ContentType::Image;
  };
  // Once there is a target, only the target's own content decides and the cell's own data is not
  // looked at.
  return target ? is_image(*target->lock()) : is_image(cell);
}

// A reference or an embed of `target` next to the selection; the new row is selected.
base::Result<void> paste_link_cell(CellsEditor& editor, const Uuid& target, bool above, bool embed,
                                   Context<CellsEditor>& cx) {
  // The place of the new row is worked out from the selected row, so without a selection nothing
  // is created.
  if (!editor.selection().selected())
    return base::fail(base::ErrorKind::invalid, "No cell selected");
  // A copy: the same path has to serve for the position, the embed check and the new row's path,
  // whatever happens to the selection in between.
  const PathIdentifier selected = *editor.selection().selected();
  // No RootChild is passed, so on a root row "above" means the first child and "below" the last.
  // insert_cell_relative differs here, as it asks for the last child both times.
  auto position = Structure::calculate_insertion_position(editor, selected, above, cx.app());
  if (!position) return std::move(position).take_error();
  auto& cells = manager(cx.app());
  if (embed) {
    // An embed shows its target's children, never its own.
    const Uuid shown_parent =
        editor.is_root_path(cx.app(), selected) ? selected.path.back() : *position->parent;
    // The check uses the row's own id for a root because the computed position already points past
    // an embed. For a root E that embeds T, position->parent is T, which need not be an embed,
    // while E is one and makes the paste fail. For an inner row the parent in the position is the
    // one checked.
    if (auto parent = cells.cached(shown_parent); parent && (*parent)->lock()->is_embed())
      return base::fail(
          base::ErrorKind::conflict,
          "Cannot paste embed cell under an embed cell - embed cells cannot have children");
  }
  auto created = embed
                     ? cells.create_embed_cell(target, position->parent, position->previous_sibling)
                     : cells.create_cell(backend::NewCellKind::ref(target), position->parent,
                                         position->previous_sibling);
  // An embed's failure keeps its error kind and gains a prefix; a reference's failure is passed on
  // as it came.
  if (!created && embed)
    return base::fail(created.error_kind(), "Failed to create embed cell: {}", created.error());
  if (!created) return std::move(created).take_error();
  const Uuid new_id = (*created)->lock()->id;
  // The cell exists by now. When no row can be named for it, the selection stays where it was and
  // the paste still succeeds.
  if (auto row = Structure::row_of_inserted(editor, selected, new_id, cx.app()))
    editor.selection().select_and_reveal(editor, *row, cx);
  if (embed)
    editor_log()->info("Successfully pasted embed cell: {} (embedded: {})", new_id.to_string(),
                       target.to_string());
  else
    editor_log()->info("Successfully pasted ref cell: {} (reference: {})", new_id.to_string(),
                       target.to_string());
  cx.notify();
  return {};
}

}  // namespace

// --- Where new cells go --------------------------------------------------------------------

base::Result<backend::MovePosition> Structure::insertion_place(const CellsEditor& editor,
                                                               const PathIdentifier& reference,
                                                               bool above, kit::App& app,
                                                               std::optional<RootChild> on_root) {
  using Kind = backend::MovePosition::Kind;
  // An empty path would make back() undefined, so it is refused before the id is read.
  if (reference.path.empty())
    return base::fail(base::ErrorKind::invalid, "Reference path has no cell ID");
  // The last id of a path is the row's own cell; the ids before it are the rows it is shown under.
  const Uuid id = reference.path.back();
  auto& cells = manager(app);
  if (editor.is_root_path(app, reference)) {
    // Under a root: its first or last child. An embed's children are its target's, and a
    // query's rows are its results, so nothing can be put under one.
    Uuid parent = id;
    // If the cell can't be fetched, the query and embed checks are skipped and the root's own id
    // stays the parent.
    if (auto node = cells.get_cell(id)) {
      auto cell = (*node)->lock();
      if (cell->is_query())
        return base::fail(base::ErrorKind::conflict, "a query cell shows results, not children");
      // Both conditions are needed, since a plain reference can have a target too but keeps its
      // own children. A root embedding T gives T as the parent, while a root that only references
      // T gives the root itself.
      if (auto target = cell->target(); target && cell->is_embed()) parent = target->lock()->id;
    }
    // `on_root` wins over `above`. With above = true and no `on_root` the result is the first
    // child; with above = true and RootChild::Last it is the last.
    const bool last =
        on_root.value_or(above ? RootChild::First : RootChild::Last) == RootChild::Last;
    return backend::MovePosition{last ? Kind::LastChild : Kind::FirstChild, parent};
  }
  // Next to the cell in the parent its record names, not the row's parent.
  std::optional<Uuid> parent;
  // The parent is read only to prove that there is one. It is not part of the result, because
  // Before and After are relative to `id` alone.
  if (auto node = cells.get_cell(id)) parent = (*node)->lock()->parent_id;
  if (!parent)
    return base::fail(base::ErrorKind::not_found, "Cannot find parent for reference cell");
  return backend::MovePosition{above ? Kind::Before : Kind::After, id};
}

// Turns a place relative to another cell into the pair that create_cell takes. With siblings A, B,
// C: Before C gives previous sibling B, Before A gives none, and After C gives C. No previous
// sibling together with a parent stands for the front of that parent's children.
Structure::InsertionPosition Structure::position_at(const backend::MovePosition& place,
                                                    kit::App& app) {
  using Kind = backend::MovePosition::Kind;
  InsertionPosition position;
  switch (place.kind) {
    case Kind::Before:
    case Kind::After:
      // The parent comes from the cell's record. If the cell can't be fetched, Before leaves both
      // fields empty, while After still keeps `place.id` as the previous sibling.
      if (auto node = manager(app).get_cell(place.id)) {
        auto cell = (*node)->lock();
        position.parent = cell->parent_id;
        position.previous_sibling =
            place.kind == Kind::Before ? cell->previous_sibling_id : std::optional<Uuid>(place.id);
      } else if (place.kind == Kind::After) {
        position.previous_sibling = place.id;
      }
      break;
    case Kind::FirstChild:
      // previous_sibling stays empty on purpose: that is what distinguishes the first child from
      // the last one below.
      position.parent = place.id;
      break;
    case Kind::LastChild: {
      position.parent = place.id;
      auto children = children_from_manager(app, place.id);
      // A parent without children leaves previous_sibling empty, which is the same pair as for
      // FirstChild.
      if (!children.empty()) position.previous_sibling = children.back();
      break;
    }
  }
  return position;
}

base::Result<Structure::InsertionPosition> Structure::calculate_insertion_position(
    const CellsEditor& editor, const PathIdentifier& reference, bool above, kit::App& app,
    std::optional<RootChild> on_root) {
  // The error passes through with its kind unchanged. insert_cell_relative depends on that, as it
  // treats not_found differently from the other kinds.
  auto place = insertion_place(editor, reference, above, app, on_root);
  if (!place) return std::move(place).take_error();
  return position_at(*place, app);
}

// `reference` must be the same row the position was computed from. For the inner row [R, P, C] and
// a new cell N the result is [R, P, N]; for the root row [R] it is [R, N].
std::optional<PathIdentifier> Structure::row_of_inserted(const CellsEditor& editor,
                                                         const PathIdentifier& reference,
                                                         const Uuid& id, kit::App& app) {
  // The root test has to come first: a root whose path holds several ids also has a parent path,
  // and the new cell would then be named as its sibling instead of its child.
  if (editor.is_root_path(app, reference)) return reference.child_of(id);
  if (auto parent = reference.parent()) return parent->child_of(id);
  return std::nullopt;
}

base::Result<void> Structure::paste_ref_cell_internal(CellsEditor& editor, const Uuid& target,
                                                      bool above, Context<CellsEditor>& cx) {
  return paste_link_cell(editor, target, above, false, cx);
}

base::Result<void> Structure::paste_embed_cell_internal(CellsEditor& editor, const Uuid& target,
                                                        bool above, Context<CellsEditor>& cx) {
  return paste_link_cell(editor, target, above, true, cx);
}

Structure::InsertionPosition Structure::position_after_edited(const backend::CellHandle& node,
                                                              const Uuid& id, bool is_root,
                                                              kit::App& app) {
  // A root with a parent in the store stays where it is and the new cell becomes a top-level
  // cell of its own.
  if (is_root && node->lock()->parent_id) return {};
  // For a root without a parent in the store this yields no parent and `id` as the previous
  // sibling. Any other cell gets its own parent and itself as the previous sibling.
  return position_at({backend::MovePosition::Kind::After, id}, app);
}

base::Result<void> Structure::insert_cell_relative(CellsEditor& editor, bool above, Window& window,
                                                   Context<CellsEditor>& cx) {
  if (!editor.selection().selected())
    return base::fail(base::ErrorKind::invalid, "no cell selected");
  const PathIdentifier selected = *editor.selection().selected();
  if (selected.path.empty())
    return base::fail(base::ErrorKind::invalid, "failed to get focused cell");
  const Uuid id = selected.path.back();
  auto& cells = manager(cx.app());
  // The node is not used further. Looking it up first means that a not_found from the position
  // below can be read as a missing parent and not as an unknown cell.
  auto node = cells.get_cell(id);
  if (!node)
    return base::fail(base::ErrorKind::not_found, "failed to get cell for id: {}", id.to_string());

  // Above or below a root means its last child.
  auto position = calculate_insertion_position(editor, selected, above, cx.app(), RootChild::Last);
  // The missing parent is reported as a conflict that names the cell; errors of other kinds, such
  // as the conflict for a query root, go to the caller untouched.
  if (!position && position.error_kind() == base::ErrorKind::not_found)
    return base::fail(base::ErrorKind::conflict,
                      "selected cell {} has no parent, cannot insert sibling", id.to_string());
  if (!position) return std::move(position).take_error();
  auto created = cells.create_cell(backend::NewCellKind::markdown(""), position->parent,
                                   position->previous_sibling);
  if (!created) return std::move(created).take_error();
  const Uuid new_id = (*created)->lock()->id;
  // Without a row path for the new cell, it is addressed as a root of its own, so selecting and
  // editing always have a path to work on.
  const PathIdentifier new_path =
      row_of_inserted(editor, selected, new_id, cx.app()).value_or(PathIdentifier::root(new_id));
  // The new row is selected and the editor focused before editing starts, so that editing begins
  // on the row the selection already points to.
  editor.selection().select_and_reveal(editor, new_path, cx);
  editor.focus_self(&window);
  // A failure to open the editor is only logged. The cell has been created and selected by then,
  // so the insertion itself still counts as done.
  if (auto started = editor.editing().start_editing_by_path(editor, new_path, window, cx); !started)
    editor_log()->error("Failed to start editing after inserting new node: {}", started.error());
  cx.notify();
  return {};
}

// --- Cutting -------------------------------------------------------------------------------

void Structure::detach_cell(CellsEditor& editor, const Uuid& id, Window& window,
                            Context<CellsEditor>& cx) {
  editor_log()->info("Detaching node (frontend pre-removal): {}", id.to_string());
  auto& cells = manager(cx.app());
  // The path comes from the selection and not from `id`, so the caller has to pass the id of the
  // selected row, as on_detach_node does. The next selection is worked out from it now, while the
  // cell is still in the tree and the walks can start from it.
  const std::optional<PathIdentifier> path = editor.selection().selected();
  std::optional<PathIdentifier> next;
  std::optional<Uuid> display_parent;
  if (!path) {
    editor_log()->info(
        "No display parent path available for child {}, skipping frontend "
        "pre-removal",
        id.to_string());
  } else {
    // The row it is shown under, which can differ from the parent in its record. For [R, Q, C]
    // this is Q.
    if (path->path.size() > 1) display_parent = path->path[path->path.size() - 2];
    // The next row after the cell's whole subtree: walk as if the cell were collapsed.
    ManagerNodes nodes(cells);
    // A copy, so marking the cell as collapsed affects only this walk and not the editor. If C has
    // a child D and a next sibling E, the plain walk would go to D, which leaves the screen
    // together with C; with C hidden it goes to E.
    PathSet hidden = editor.selection().collapsed();
    hidden.insert(*path);
    // The candidates are tried in order: the row after the subtree, then the row before the cell,
    // then the parent row. `next` stays empty when none of them exists.
    if (auto after = find_next_visible_node(nodes, hidden, *path)) {
      editor_log()->info("Focus after detach -> next visible node: {}", after->to_debug_string());
      next = after;
    } else if (auto before =
                   find_previous_visible_node(nodes, editor.selection().collapsed(), *path)) {
      editor_log()->info("Focus after detach -> previous visible node: {}",
                         before->to_debug_string());
      next = before;
    } else if (path->path.size() >= 2) {
      // Only reached when both walks found nothing; the size check guarantees that there is a
      // parent to name.
      next = path->parent();
      editor_log()->info("Focus after detach -> parent node: {}", next->to_debug_string());
    } else {
      editor_log()->info("Focus after detach -> no suitable next/previous/parent node found");
    }
    if (editor.is_root_path(cx.app(), *path)) {
      // Only this editor lets go of it; its place in the store stays.
      editor_log()->info("Detach target is root node {}", id.to_string());
      // The branch returns without calling the store's detach_cell, so the cell keeps its parent
      // and siblings there. The `next` computed above is not applied for a root.
      remove_root_cell(editor, id, cx);
      // The selection is cleared only once the last root is gone; the roots are read again here
      // because the removal has just changed them.
      if (editor.get_roots(cx.app()).empty()) editor.selection().clear();
      editor.editing().clear_pending_edit();
      editor.editing().clear_error();
      editor.focus_self(&window);
      cx.notify();
      return;
    }
  }

  // The store first: when it refuses, the cell stays where it is, on screen as in the store.
  if (auto detached = cells.detach_cell(id); !detached) {
    editor_log()->error("Backend detach_cell failed for {}: {}", id.to_string(), detached.error());
    // Leaving here keeps the selection, the pending edit and the shown error as they were; the
    // `next` found above is dropped.
    return;
  }
  // The row's parent may list the cell without being its parent in the store (a query's
  // results): take it out of that list as well.
  if (display_parent) {
    // A missing display parent is logged and does not stop the rest: the store has already
    // detached the cell, so the editor's state still has to be brought up to date.
    if (auto parent = cells.get_cell(*display_parent); !parent) {
      editor_log()->error("Display parent {} not found in cache while detaching child {}",
                          display_parent->to_string(), id.to_string());
    } else {
      auto children = (*parent)->lock()->get_children();
      // The list is read after the store's detach, so when that call has already taken the cell
      // out of this parent there is nothing left to remove.
      const bool listed = contains(children, id);
      editor_log()->info("Pre-removal diagnostics parent={} children_count={} contains_target={}",
                         display_parent->to_string(), children.size(), listed);
      if (!listed) {
        editor_log()->info(
            "Child {} not found in display parent {} children (may already be "
            "detached or inconsistent)",
            id.to_string(), display_parent->to_string());
      } else {
        (*parent)->lock_mut()->remove_child(id);
        // `children` is a copy made before the removal, so the list has to be fetched again for
        // the check and the new count.
        children = (*parent)->lock()->get_children();
        if (contains(children, id))
          editor_log()->error(
              "Frontend removal verification failed: child {} still present in "
              "parent {} children list",
              id.to_string(), display_parent->to_string());
        else
          editor_log()->info("Frontend removal succeeded parent={} new_children_count={}",
                             display_parent->to_string(), children.size());
      }
    }
  }

  // This must precede the request_scroll below: clearing afterwards would throw away the request
  // for the newly selected row.
  editor.selection().clear_scroll_request();
  editor.editing().clear_pending_edit();
  editor.editing().clear_error();
  editor_log()->info("🧹 Clearing UI state for detached node: {}", id.to_string());
  if (next) {
    // Selects the row chosen before the cut. Its path does not run through the detached cell,
    // because the walk skipped that subtree and the other candidates lie before or above it.
    editor.selection().select(next);
    editor.selection().request_scroll(*next);
    editor_log()->info("Focus moved to path: {}", next->to_debug_string());
  } else {
    editor_log()->info(
        "No new focus path determined after detaching {}, leaving current "
        "selection as-is",
        id.to_string());
  }
  editor.focus_self(&window);
  cx.notify();
  editor_log()->info("Node detached (frontend + backend phases complete)");
}

// --- Moving among siblings -----------------------------------------------------------------

void Structure::move_node(CellsEditor& editor, const PathIdentifier& path, bool up,
                          Context<CellsEditor>& cx) {
  const char* direction = up ? "up" : "down";
  if (path.path.empty()) {
    editor_log()->error("Cannot move node {}: path has no current_id", direction);
    return;
  }
  const Uuid id = path.path.back();
  // The path decides, not the id: a cell can be a root and also appear as an inner row elsewhere,
  // and only the root row moves within the editor's list.
  if (editor.is_root_path(cx.app(), path)) {
    // Roots are ordered by the editor; their trees stay as they are.
    const bool moved =
        cx.app().update(editor.model(), [&](CellsEditorModel& model, Context<CellsEditorModel>&) {
          // The step is -1 for up and +1 for down. A false result travels out through update() and
          // is reported as being at the top or the bottom.
          return model.move_root(id, up ? -1 : 1);
        });
    if (!moved) {
      editor_log()->error(up ? "Failed to move root cell up (already at top)"
                             : "Failed to move root cell down (already at bottom)");
      return;
    }
    editor_log()->info("Root cell moved {} successfully", direction);
    // Reached only after a successful move, so an unchanged order is not persisted.
    announce_root_order(cx);
  } else {
    auto& cells = manager(cx.app());
    // Inner rows are moved in the store by id alone, so the cell changes place among the siblings
    // its record belongs to, whichever row it was moved from.
    auto moved = up ? cells.move_cell_up(id) : cells.move_cell_down(id);
    if (!moved) {
      editor_log()->error("Failed to move node {}: {}", direction, moved.error());
      return;
    }
    editor_log()->info("Node moved {} successfully", direction);
  }
  // Both failing branches have returned by now, so an error already shown is cleared only by a
  // move that worked.
  editor.editing().clear_error();
  // A move among siblings keeps every id of the path.
  if (editor.selection().selected())
    editor.selection().select_and_reveal(editor, *editor.selection().selected(), cx);
}

// --- Indenting and outdenting --------------------------------------------------------------

base::Result<void> Structure::indent_node_by_path(CellsEditor& editor, const PathIdentifier& path,
                                                  Context<CellsEditor>& cx) {
  if (path.path.empty()) return base::fail(base::ErrorKind::invalid, "failed to get focused cell");
  const Uuid id = path.path.back();
  auto& cells = manager(cx.app());
  auto node = cells.get_cell(id);
  if (!node)
    return base::fail(base::ErrorKind::not_found, "failed to get cell for id: {}", id.to_string());
  // The record's own previous sibling: a row shown under a query or an embed belongs to
  // the tree its record names.
  const std::optional<Uuid> previous = (*node)->lock()->previous_sibling_id;
  // A first child has no sibling to go under. Of the siblings A, B, C, indenting B makes it the
  // last child of A, while A itself cannot be indented.
  if (!previous)
    return base::fail(base::ErrorKind::invalid, "no previous sibling found for indenting cell: {}",
                      id.to_string());
  Uuid new_parent = *previous;
  if (auto sibling = cells.get_cell(*previous)) {
    // `cell` goes out of scope at the end of this block, so the sibling's lock is not held while
    // the store moves the cell.
    auto cell = (*sibling)->lock();
    // A query's rows are its results: a child put there would never be shown.
    if (cell->is_query())
      return base::fail(base::ErrorKind::conflict,
                        "cannot indent under query cell {}: it shows results, not children",
                        previous->to_string());
    // Children of an embed are its target's, so the cell is put under the target. `previous` keeps
    // the embed's own id, which is needed for the row's path further down.
    if (auto target = cell->target(); target && cell->is_embed()) new_parent = target->lock()->id;
  }
  backend::MovePosition position{backend::MovePosition::Kind::LastChild, new_parent};
  // On failure nothing in the selection or the expanded rows has been touched yet.
  if (auto moved = cells.move_cell_to_position(id, position); !moved) return moved;

  // A root keeps its place in the editor; any other row follows the cell into its new parent,
  // when the row's parent shows that sibling.
  if (auto parent_path = path.parent()) {
    // Built after the move, so the walk sees the children as the store has them now.
    ManagerNodes nodes(cells);
    auto shown = children_of(nodes, parent_path->path.back());
    // Under a query the row's parent may not show the sibling from the record. No path to the
    // moved row can be built from it then, and the selection is left alone.
    if (shown && contains(*shown, *previous)) {
      // The path goes through the row of the sibling and not through an embed's target. Indenting
      // [R, B] after sibling A selects [R, A, B], also when A is an embed.
      PathIdentifier new_parent_path = parent_path->child_of(*previous);
      // The new parent has to be expanded before the row below it is revealed; the result is used
      // only to log whether something was opened.
      if (editor.selection().expand(new_parent_path))
        editor_log()->info("Auto-expand parent after indent: {}",
                           new_parent_path.to_debug_string());
      editor.selection().select_and_reveal(editor, new_parent_path.child_of(id), cx);
    }
  }
  return {};
}

base::Result<void> Structure::unindent_node_by_path(CellsEditor& editor, const PathIdentifier& path,
                                                    Context<CellsEditor>& cx) {
  editor_log()->debug("Attempting to unindent node at path: {}", path.to_debug_string());
  if (path.path.empty()) return base::fail(base::ErrorKind::invalid, "failed to get focused cell");
  const Uuid id = path.path.back();
  // Handled before the root check because the parent is read from the second-to-last id, which a
  // path of one id does not have.
  if (path.path.size() == 1)
    return base::fail(base::ErrorKind::invalid,
                      "failed to get parent path for cell: {}, current path: {}", id.to_string(),
                      path.to_debug_string());
  // A root may have more than one id in its path, so the length check above is not enough to keep
  // it in its place.
  if (editor.is_root_path(cx.app(), path))
    return base::fail(base::ErrorKind::invalid, "can't unindent");
  // The parent the row is shown under: after a query or an embed, the cell stands after it.
  const Uuid parent = path.path[path.path.size() - 2];
  // The cell lands directly after its displayed parent, one level up. If P has the children A and
  // B, outdenting A puts it right after P and leaves B under P.
  backend::MovePosition position{backend::MovePosition::Kind::After, parent};
  if (auto moved = manager(cx.app()).move_cell_to_position(id, position); !moved) return moved;
  // With only two ids, as in [P, C], no ancestor remains in the path to hang the moved row on, so
  // the selection is not changed here.
  if (path.path.size() >= 3) {
    // Drops the parent and the cell, then adds the cell again: [R, P, C] becomes [R] and then [R,
    // C]. The size check above keeps the remaining prefix from being empty.
    PathIdentifier moved_path{{path.path.begin(), path.path.end() - 2}};
    editor.selection().select(moved_path.child_of(id));
  }
  return {};
}

// --- Listeners -----------------------------------------------------------------------------

void Structure::on_detach_node(CellsEditor& editor, Window& window, Context<CellsEditor>& cx) {
  if (!editor.selection().selected() || editor.selection().selected()->path.empty()) return;
  // Copied because detach_cell changes the selection, while the id is still needed for the event
  // afterwards.
  const PathIdentifier selected = *editor.selection().selected();
  const Uuid id = selected.path.back();
  // This occurrence is a root, not merely a cell that is also a root somewhere else.
  const bool was_root = editor.is_root_path(cx.app(), selected);
  editor_log()->info("📋 将被 detach 的 cell 放入剪贴板: {}", id.to_string());
  // A poisoned lock leaves the clipboard as it was; the cut goes on.
  (void)app::state::global_state().with([&](app::state::GlobalState& state) {
    // Kind::Detached marks the clipboard entry as a cut cell and not a copied one. It is written
    // before the cut, while the id is taken from the selection.
    state.global_clipboard = app::state::CopiedCell{app::state::CopiedCell::Kind::Detached, id};
  });
  detach_cell(editor, id, window, cx);
  // Uses the answer taken before the cut, since the path is no longer a root once detach_cell has
  // removed it.
  if (was_root) cx.emit(CellsEditorEvent{CellsEditorEvent::Kind::RootDetached, id});
}

void Structure::on_activate_cell(CellsEditor& editor, Window& window, Context<CellsEditor>& cx) {
  // An empty page has nothing to select: its first cell is written where the keys are.
  if (editor.get_roots(cx.app()).empty()) {
    create_new_root_cell(editor, window, cx);
    return;
  }
  // There are roots but no selected row, so there is nothing to act next to; the editor is only
  // rendered again.
  if (!editor.selection().selected() || editor.selection().selected()->path.empty()) {
    cx.notify();
    return;
  }
  const Uuid id = editor.selection().selected()->path.back();
  // For an image the key opens the picture instead of adding a cell. The node test comes first, as
  // a cell that can't be fetched has no content to look at and falls through to the insertion.
  if (auto node = manager(cx.app()).get_cell(id); node && shows_image(*(*node)->lock())) {
    editor.clipboard().open_fullscreen_image(editor, window, cx);
    cx.notify();
    return;
  }
  // `false` means below: a sibling after an inner row, or the last child of a root.
  if (auto inserted = insert_cell_relative(editor, false, window, cx); !inserted)
    editor_log()->error("Failed to insert cell: {}", inserted.error());
  cx.notify();
}

// `needs_edit_path` is true for CellIndent and CellOutdent and false for IndentNode and
// OutdentNode. With it set, the key is ignored while something other than a path edit is open; it
// still acts when nothing is being edited. Without it, the editing state is not consulted.
void Structure::on_indent_or_outdent(CellsEditor& editor, bool indent, bool needs_edit_path,
                                     Context<CellsEditor>& cx) {
  // A key typed right after editing started still reaches this listener of the last render;
  // it acts only on the path being edited then.
  if (needs_edit_path && editor.editing().is_editing() && !editor.editing().is_path_editing())
    return;
  if (!editor.selection().selected() || editor.selection().selected()->path.empty()) return;
  // A copy, because a successful indent or outdent selects the row's new path while the old one is
  // still being passed by reference.
  const PathIdentifier selected = *editor.selection().selected();
  auto done = indent ? indent_node_by_path(editor, selected, cx)
                     : unindent_node_by_path(editor, selected, cx);
  if (!done) {
    // The failure is only logged, and an error shown earlier stays; success is what clears it.
    editor_log()->error("{} failed: {}", indent ? "indent" : "unindent", done.error());
  } else {
    editor.editing().clear_error();
  }
  cx.notify();
}

void Structure::attach_listeners(Element& root, Context<CellsEditor>& cx) {
  using Self = CellsEditor;
  using Cx = Context<CellsEditor>;
  // Builds one handler per direction. The inner lambda takes the action as `const auto&`, so the
  // same body serves both action types, and it captures `above` by value because it is used after
  // this call has returned.
  auto insert = [](bool above) {
    // The `cx` parameter hides the outer one on purpose of scope: the handler works with the
    // context of the key press, not with the one used to attach the listeners.
    return [above](Self& s, const auto&, Window& w, Cx& cx) {
      if (above) editor_log()->debug("🔥 InsertCellAbove action triggered!");
      // With no roots there is no row to insert next to, so either key creates the first root.
      // With roots but no selection, neither branch inserts anything.
      if (s.get_roots(cx.app()).empty()) {
        s.structure().create_new_root_cell(s, w, cx);
      } else if (s.selection().selected()) {
        if (auto inserted = s.structure().insert_cell_relative(s, above, w, cx); !inserted)
          editor_log()->error("Failed to insert cell: {}", inserted.error());
      }
      cx.notify();
    };
  };
  cx.on_actions<InsertCellAbove>(root, insert(true));
  cx.on_actions<InsertCellBelow>(root, insert(false));
  cx.on_actions<ActivateCell>(root, [](Self& s, const ActivateCell&, Window& w, Cx& cx) {
    s.structure().on_activate_cell(s, w, cx);
  });
  cx.on_actions<CellIndent>(root, [](Self& s, const CellIndent&, Window&, Cx& cx) {
    s.structure().on_indent_or_outdent(s, true, true, cx);
  });
  cx.on_actions<CellOutdent>(root, [](Self& s, const CellOutdent&, Window&, Cx& cx) {
    s.structure().on_indent_or_outdent(s, false, true, cx);
  });
  cx.on_actions<IndentNode>(root, [](Self& s, const IndentNode&, Window&, Cx& cx) {
    s.structure().on_indent_or_outdent(s, true, false, cx);
  });
  cx.on_actions<OutdentNode>(root, [](Self& s, const OutdentNode&, Window&, Cx& cx) {
    s.structure().on_indent_or_outdent(s, false, false, cx);
  });
  auto move = [](bool up) {
    return [up](Self& s, const auto&, Window&, Cx& cx) {
      if (!s.selection().selected()) return;
      // A copy again, as move_node selects and reveals the row while it still holds the path by
      // reference.
      const PathIdentifier selected = *s.selection().selected();
      s.structure().move_node(s, selected, up, cx);
      cx.notify();
    };
  };
  cx.on_actions<MoveNodeUp>(root, move(true));
  cx.on_actions<MoveNodeDown>(root, move(false));
  cx.on_actions<DetachNode>(root, [](Self& s, const DetachNode&, Window& w, Cx& cx) {
    s.structure().on_detach_node(s, w, cx);
  });
  cx.on_actions<CreateNewRootCell>(root, [](Self& s, const CreateNewRootCell&, Window& w, Cx& cx) {
    s.structure().create_new_root_cell(s, w, cx);
  });
  cx.on_actions<RootCellsOrderChanged>(
      root, [](Self& s, const RootCellsOrderChanged& action, Window&, Cx& cx) {
        // The order is taken from the action's own ids and not read from the editor again.
        s.structure().persist_root_order(s, action.root_ids, cx);
      });
}

}  // namespace ulvane::ui::cells_editor
