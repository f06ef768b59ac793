// An editor's roots: adding, removing and replacing them, new root cells, and their stored
// order: a page keeps its roots' order in the local database file, the focus roots keep theirs
// as saved paths.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "src/backend/global_cell_manager.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/navigation.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

// Puts the root first in the list. A path {A, B, C} makes C the root and is kept as its stored
// path, while the row is selected as {C}. A cell that is a root already keeps its place and stored
// path and is just selected; the call still succeeds with the path asked for.
base::Result<PathIdentifier> Structure::add_root(CellsEditor& editor, std::optional<Uuid> cell_id,
                                                 std::optional<PathIdentifier> path, Window* window,
                                                 Context<CellsEditor>& cx) {
  // The tree is walked only when no path is given; a given path wins over the cell id.
  auto root_path =
      root_path_for(cell_id, path, [&](const Uuid& id) { return resolve_to_root(cx.app(), id); });
  if (!root_path) return root_path;
  const Uuid id = root_path->path.back();
  // Empty paths were refused above, so false here can only mean that the cell is a root already.
  bool added =
      cx.app().update(editor.model(), [&](CellsEditorModel& model, Context<CellsEditorModel>&) {
        return model.insert_root(0, *root_path);
      });
  if (!added) editor_log()->debug("Root with id {} already exists, focusing on it", id.to_string());
  editor.selection().select_and_reveal(editor, PathIdentifier::root(id), cx);
  editor.focus_self(window);
  cx.notify();
  return root_path;
}

// Takes the root out of the model and does not delete the cell. When it was the last root there is
// no neighbour to select, and the selection is left as it was.
bool Structure::remove_root_cell(CellsEditor& editor, const Uuid& id, Context<CellsEditor>& cx) {
  auto removed = cx.app().update(
      editor.model(),
      [&](CellsEditorModel& model, Context<CellsEditorModel>&) { return model.remove_root(id); });
  if (!removed) return false;
  if (removed->select) editor.selection().select_and_reveal(editor, *removed->select, cx);
  return true;
}

// The model does the replacement and gives the reason when it refuses; here that becomes a plain
// false, with the selection unmoved.
bool Structure::replace_root_with_deduplication(CellsEditor& editor, std::size_t index,
                                                const PathIdentifier& new_path,
                                                bool extend_from_root_path,
                                                Context<CellsEditor>& cx) {
  auto replaced =
      cx.app().update(editor.model(), [&](CellsEditorModel& model, Context<CellsEditorModel>&) {
        return model.replace_root_with_deduplication(index, new_path, extend_from_root_path);
      });
  if (!replaced) return false;
  editor.selection().select_and_reveal(editor, PathIdentifier::root(new_path.path.back()), cx);
  return true;
}

// With {A, B, C} selected, C takes A's place in the list. Its stored path is A's stored path
// followed by B and C, so the way back up the tree is kept.
void Structure::replace_root_with_focused_cell_action(CellsEditor& editor,
                                                      Context<CellsEditor>& cx) {
  if (!editor.selection().selected()) return;
  // Copied because the replacement takes the path by reference and moves the selection while still
  // using it.
  PathIdentifier selected = *editor.selection().selected();
  if (editor.is_root_path(cx.app(), selected)) {
    editor_log()->debug("Path {} is already a root", selected.to_debug_string());
    return;
  }
  // An empty path is not a root path, so it gets past the check above and must stop here, before
  // front() is called on it.
  if (selected.path.empty()) return;
  auto at = cx.app().read(editor.model()).position_of(selected.path.front());
  if (!at) return;
  replace_root_with_deduplication(editor, *at, selected, true, cx);
}

// Shared by both ways of creating a root cell. If the page entry cannot be stored, the root still
// stays in the model and the failure is only logged. The position is not saved here; callers
// follow up with announce_root_order.
void Structure::add_new_root(CellsEditor& editor, const Uuid& id, std::size_t index,
                             Context<CellsEditor>& cx) {
  std::optional<Uuid> page_id;
  cx.app().update(editor.model(), [&](CellsEditorModel& model, Context<CellsEditorModel>& mcx) {
    model.insert_root(index, PathIdentifier::root(id));
    page_id = model.page_id;
    mcx.notify();
  });
  // Without the page entry the new root would be gone when the page is opened again.
  if (!page_id) return;
  if (auto added = manager(cx.app()).add_page_root(*page_id, id); !added) {
    editor_log()->error("Failed to add root cell to page: {}", added.error());
    return;
  }
  editor_log()->info("✅ Added root cell {} to page {}", id.to_string(), page_id->to_string());
}

// The cell is stored first, then made a root, selected and opened for editing. Selecting and
// editing go by the root's path, so the model has to hold the root before either.
void Structure::create_new_root_cell(CellsEditor& editor, Window& window,
                                     Context<CellsEditor>& cx) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start); };
  editor_log()->info("🚀 [Cmd+N] start");
  auto created =
      manager(cx.app()).create_cell(backend::NewCellKind::markdown(""), std::nullopt, std::nullopt);
  if (!created) {
    editor_log()->error("Failed to create new root cell: {}", created.error());
    return;
  }
  const Uuid id = (*created)->lock()->id;
  editor_log()->info("🚀 [Cmd+N] cell created: {}, elapsed = {}", id.to_string(), elapsed());

  // Right after the root of the selection.
  std::size_t index = 0;
  // With roots A, B, C and the selection anywhere under B, the index becomes 2, between B and C.
  // With no selection, an empty path or an unknown root it stays 0, the top.
  if (editor.selection().selected()) {
    if (editor.selection().selected()->path.empty()) {
      editor_log()->warn("Encountered empty PathIdentifier");
    } else {
      const Uuid focused_root = editor.selection().selected()->path.front();
      if (auto at = cx.app().read(editor.model()).position_of(focused_root))
        index = *at + 1;
      else
        editor_log()->warn("Focused root_id {} not found in root_ids, defaulting to position 0",
                           focused_root.to_string());
    }
  }
  editor.editing().clear_error();
  add_new_root(editor, id, index, cx);

  const PathIdentifier path = PathIdentifier::root(id);
  editor.selection().select_and_reveal(editor, path, cx);
  editor.focus_self(&window);
  editor_log()->info("🚀 [Cmd+N] set_focus done, elapsed = {}", elapsed());
  // If editing cannot start, the empty cell remains as a selected root, and its order is still
  // saved below.
  if (auto started = editor.editing().start_editing_by_path(editor, path, window, cx); !started)
    editor_log()->error("Failed to start editing new root cell: {}", started.error());
  editor_log()->info("🚀 [Cmd+N] start_editing done, elapsed = {}", elapsed());
  cx.notify();
  editor_log()->info("🚀 [Cmd+N] notify done, elapsed = {}", elapsed());
  announce_root_order(cx);
  editor_log()->info("🚀 [Cmd+N] DONE: total = {}", elapsed());
}

// Unlike create_new_root_cell, it puts the root at the top whatever is selected and does not open
// it for editing.
void Structure::create_new_root_cell_with_content(CellsEditor& editor, std::string content,
                                                  Window& window, Context<CellsEditor>& cx) {
  auto created = manager(cx.app()).create_cell(backend::NewCellKind::markdown(std::move(content)),
                                               std::nullopt, std::nullopt);
  if (!created) {
    editor_log()->error("Failed to create new root cell with content: {}", created.error());
    return;
  }
  const Uuid id = (*created)->lock()->id;
  add_new_root(editor, id, 0, cx);
  editor.selection().select_and_reveal(editor, PathIdentifier::root(id), cx);
  editor.focus_self(&window);
  cx.notify();
  announce_root_order(cx);
  editor_log()->info("Created new root cell {} from search query", id.to_string());
}

// The roots are read when the deferred call runs, not when it is queued, so the order saved is the
// one the model holds at that point.
void Structure::announce_root_order(Context<CellsEditor>& cx) {
  cx.defer([](CellsEditor& self, Context<CellsEditor>& cx) {
    self.structure().persist_root_order(self, self.get_roots(cx.app()), cx);
  });
}

// A page id decides first: such a model saves through the database even if focus_roots is set. A
// model with neither saves nothing. The given ids matter only for a page; the focus route reads
// the model. Failures are logged and the order on screen stays.
void Structure::persist_root_order(const CellsEditor& editor, const std::vector<Uuid>& root_ids,
                                   Context<CellsEditor>& cx) {
  const CellsEditorModel& model = cx.app().read(editor.model());
  if (const std::optional<Uuid> page_id = model.page_id) {
    auto path = editor.database_path();
    if (!path) {
      editor_log()->error("Failed to open DB for page root reorder: {}", "no database configured");
      return;
    }
    // Only the page's own roots are chained; roots opened here for viewing are skipped.
    auto reordered = backend::local_db::reorder_page_roots(*path, *page_id, root_ids);
    if (!reordered) {
      editor_log()->error("Failed to persist page {} root reorder: {}", page_id->to_string(),
                          reordered.error());
      return;
    }
    editor_log()->debug("Persisted page {} root order ({} roots)", page_id->to_string(),
                        root_ids.size());
    return;
  }
  if (!model.focus_roots) return;
  // The focus roots are saved whole, as the paths the model holds now.
  std::vector<std::vector<Uuid>> paths;
  // The list is a fresh copy from the model, so moving the ids out of it leaves the stored paths
  // intact.
  for (auto& root_path : model.get_root_paths()) paths.push_back(std::move(root_path.path));
  if (auto saved = manager(cx.app()).save_focus_window_root_paths(paths); !saved) {
    editor_log()->error("Failed to persist focus-roots reorder: {}", saved.error());
    return;
  }
  editor_log()->debug("Persisted focus-roots order ({} roots)", paths.size());
}

}  // namespace ulvane::ui::cells_editor
