// New root cells and the stored order of an editor's roots: a page keeps its roots' order in
// the local database file, the focus roots keep theirs as saved paths.

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "src/backend/global_cell_manager.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

void CellsEditor::add_new_root(const Uuid& id, std::size_t index, Context<CellsEditor>& cx) {
  std::optional<Uuid> page_id;
  cx.app().update(model_, [&](CellsEditorModel& model, Context<CellsEditorModel>& mcx) {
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

void CellsEditor::create_new_root_cell(Window& window, Context<CellsEditor>& cx) {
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
  if (selection_.selected()) {
    if (selection_.selected()->path.empty()) {
      editor_log()->warn("Encountered empty PathIdentifier");
    } else {
      const Uuid focused_root = selection_.selected()->path.front();
      if (auto at = cx.app().read(model_).position_of(focused_root))
        index = *at + 1;
      else
        editor_log()->warn("Focused root_id {} not found in root_ids, defaulting to position 0",
                           focused_root.to_string());
    }
  }
  editing_.clear_error();
  add_new_root(id, index, cx);

  const PathIdentifier path = PathIdentifier::root(id);
  selection_.select_and_reveal(*this, path, cx);
  focus_self(&window);
  editor_log()->info("🚀 [Cmd+N] set_focus done, elapsed = {}", elapsed());
  if (auto started = editing_.start_editing_by_path(*this, path, window, cx); !started)
    editor_log()->error("Failed to start editing new root cell: {}", started.error());
  editor_log()->info("🚀 [Cmd+N] start_editing done, elapsed = {}", elapsed());
  cx.notify();
  editor_log()->info("🚀 [Cmd+N] notify done, elapsed = {}", elapsed());
  announce_root_order(cx);
  editor_log()->info("🚀 [Cmd+N] DONE: total = {}", elapsed());
}

void CellsEditor::create_new_root_cell_with_content(std::string content, Window& window,
                                                    Context<CellsEditor>& cx) {
  auto created = manager(cx.app()).create_cell(backend::NewCellKind::markdown(std::move(content)),
                                               std::nullopt, std::nullopt);
  if (!created) {
    editor_log()->error("Failed to create new root cell with content: {}", created.error());
    return;
  }
  const Uuid id = (*created)->lock()->id;
  add_new_root(id, 0, cx);
  selection_.select_and_reveal(*this, PathIdentifier::root(id), cx);
  focus_self(&window);
  cx.notify();
  announce_root_order(cx);
  editor_log()->info("Created new root cell {} from search query", id.to_string());
}

void CellsEditor::announce_root_order(Context<CellsEditor>& cx) {
  cx.defer([](CellsEditor& self, Context<CellsEditor>& cx) {
    self.persist_root_order(self.get_roots(cx.app()), cx);
  });
}

void CellsEditor::persist_root_order(const std::vector<Uuid>& root_ids, Context<CellsEditor>& cx) {
  const CellsEditorModel& model = cx.app().read(model_);
  if (const std::optional<Uuid> page_id = model.page_id) {
    auto path = database_path();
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
  for (auto& root_path : model.get_root_paths()) paths.push_back(std::move(root_path.path));
  if (auto saved = manager(cx.app()).save_focus_window_root_paths(paths); !saved) {
    editor_log()->error("Failed to persist focus-roots reorder: {}", saved.error());
    return;
  }
  editor_log()->debug("Persisted focus-roots order ({} roots)", paths.size());
}

}  // namespace ulvane::ui::cells_editor
