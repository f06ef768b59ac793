// Deleting a cell, alone or with its subtree, after the user confirmed it in a prompt.

#include <fmt/format.h>

#include <algorithm>

#include "src/backend/global_cell_manager.hpp"
#include "src/backend/local_db.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/editor_clipboard.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

// The texts of the two kinds of deletion.
struct DeleteKind {
  // Picks the backend call, and its negation is what perform_delete receives as children_stay.
  bool recursive;
  std::string_view message;
  std::string_view detail;
  std::string_view confirm;
  // The log texts from here on are fmt format strings. Each takes the cell id as its only
  // argument, except `failed`, which takes the id and then the error.
  std::string_view opening;
  std::string_view executing;
  std::string_view deleted;
  std::string_view failed;
};

// Both kinds have static storage, which confirm_and_delete relies on: its callback keeps a
// reference to the kind and runs after the function has returned.
constexpr DeleteKind kDeleteCell{
    false,
    "Delete Cell?",
    "This action cannot be undone.",
    "Delete",
    "Opening delete confirmation for cell: {}",
    "Executing delete for cell: {}",
    "✅ Cell {} deleted from database",
    "❌ Failed to delete cell {}: {}",
};

constexpr DeleteKind kDeleteAll{
    true,
    "Delete All?",
    "This will delete this cell and all its descendants recursively. This action cannot be "
    "undone.",
    "Delete All",
    "Opening delete-all confirmation for cell: {}",
    "Executing delete-all for cell: {}",
    "✅ Cell {} and all descendants deleted",
    "❌ Failed to delete cell {} recursively: {}",
};

// Returns once the prompt is up; the deletion itself happens in the callback given to `then`.
// Whatever that callback needs later is captured by value, apart from the kind and the app.
void confirm_and_delete(const DeleteKind& kind, const Uuid& id,
                        std::optional<PathIdentifier> next_path,
                        kit::WeakEntity<CellsEditor> editor, Window& window, kit::App& app) {
  const std::string text = id.to_string();
  // The format string is known only at run time, so fmt's compile-time check has to be bypassed
  // with fmt::runtime.
  editor_log()->debug(fmt::runtime(kind.opening), text);
  app.update_weak(editor, [](CellsEditor& self, Context<CellsEditor>& cx) {
    // The flag is raised before the prompt opens and lowered first thing in the callback, so it
    // covers the whole time the question is pending.
    self.clipboard().set_confirm_dialog_open(true);
    cx.notify();
  });
  // The order of the buttons matters: confirm is index 0 and Cancel index 1, and the callback
  // tests for 0.
  auto answer =
      window.prompt(kit::PromptLevel::Warning, std::string(kind.message), std::string(kind.detail),
                    {std::string(kind.confirm), std::string("Cancel")});
  answer
      .then([&kind, id, text, next_path = std::move(next_path), editor,
             &app](std::optional<std::size_t> pressed) {
        // Runs before the answer is looked at, so cancelling releases the flag just as confirming
        // does.
        app.update_weak(editor, [](CellsEditor& self, Context<CellsEditor>& cx) {
          self.clipboard().set_confirm_dialog_open(false);
          cx.notify();
        });
        // An empty answer, meaning no button was chosen, counts as a cancel.
        if (!pressed || *pressed != 0) return;
        editor_log()->info(fmt::runtime(kind.executing), text);
        // The cell goes even when its editor closed meanwhile: the user confirmed it.
        auto& cells = backend::global_cell_manager(app);
        auto deleted = kind.recursive ? cells.delete_cell_recursive(id) : cells.delete_cell(id);
        // A failed deletion ends here, so the editor's roots and selection stay as they were.
        if (!deleted) {
          editor_log()->error(fmt::runtime(kind.failed), text, deleted.error());
          return;
        }
        editor_log()->info(fmt::runtime(kind.deleted), text);
        // Runs only after the backend has deleted the cell, because perform_delete reads the
        // page's roots as the deletion left them.
        EditorClipboard::perform_delete(id, next_path, editor, app, !kind.recursive);
      })
      .detach();
}

}  // namespace

void EditorClipboard::handle_delete_cell(const Uuid& id, std::optional<PathIdentifier> next_path,
                                         kit::WeakEntity<CellsEditor> editor, Window& window,
                                         kit::App& app) {
  confirm_and_delete(kDeleteCell, id, std::move(next_path), std::move(editor), window, app);
}

void EditorClipboard::handle_delete_all(const Uuid& id, std::optional<PathIdentifier> next_path,
                                        kit::WeakEntity<CellsEditor> editor, Window& window,
                                        kit::App& app) {
  confirm_and_delete(kDeleteAll, id, std::move(next_path), std::move(editor), window, app);
}

namespace {

// The roots the page has now that the editor does not show: the cells that took a deleted
// root's place on the page. None when the page cannot be read.
std::vector<Uuid> roots_new_on_page(const std::filesystem::path& database, const Uuid& page,
                                    const CellsEditorModel& model) {
  auto roots = backend::local_db::page_roots(database, page);
  if (!roots) {
    editor_log()->error("Failed to read the roots of page {}: {}", page.to_string(), roots.error());
    return {};
  }
  // What remains keeps the order in which the page listed it, and the caller inserts the heirs in
  // that order.
  std::erase_if(*roots, [&](const Uuid& id) { return model.has_root(id); });
  // `roots` is the result wrapper, not the vector, so without the move the ids would be copied.
  return std::move(*roots);
}

}  // namespace

// Brings the editor in line with a deletion that has already happened. A root is taken out of the
// model and its heirs put in; for a cell deeper in the tree only the selection changes here.
void EditorClipboard::perform_delete(const Uuid& id, const std::optional<PathIdentifier>& next_path,
                                     kit::WeakEntity<CellsEditor> editor, kit::App& app,
                                     bool children_stay) {
  app.update_weak(editor, [&](CellsEditor& self, Context<CellsEditor>& cx) {
    Selection& selection = self.selection();
    const CellsEditorModel& model = cx.app().read(self.model());
    // Decided before the model is changed, since remove_root would make the answer false.
    const bool root = model.has_root(id);
    if (root) {
      editor_log()->info("Removing root cell {} from editor", id.to_string());
      // On a page, the deleted root's children took its place there.
      std::vector<Uuid> heirs;
      if (auto database = self.database_path(); children_stay && database && model.page_id)
        heirs = roots_new_on_page(*database, *model.page_id, model);
      ManagerNodes nodes(backend::global_cell_manager(cx.app()));
      cx.app().update(self.model(), [&](CellsEditorModel& model, Context<CellsEditorModel>& mcx) {
        // The position is read before the removal so that the heirs land where the deleted root
        // stood. With roots A, B, C and B deleted, `at` is 1 and the list becomes A, C.
        std::size_t at = model.position_of(id).value_or(model.roots.size());
        model.remove_root(id);
        // The position advances only when insert_root accepts the heir, so a refused one leaves no
        // gap. Continuing the example, heirs X and Y go in at 1 and 2, giving A, X, Y, C.
        for (const auto& heir : heirs)
          if (model.insert_root(at, PathIdentifier{cells_editor::resolve_to_root(nodes, heir)}))
            ++at;
        mcx.notify();
      });
      selection.clear();
      self.editing().set_path_editing(false);
      // Read after the model update, so the deleted root is no longer among them. The first heir
      // is preferred for the selection, then the first root; with neither, the selection stays
      // cleared.
      auto roots = self.get_roots(cx.app());
      if (!heirs.empty())
        selection.select(PathIdentifier::root(heirs.front()));
      else if (!roots.empty())
        selection.select(PathIdentifier::root(roots.front()));
    } else if (next_path) {
      // A row inside the deleted cell is a child that now stands in its place.
      PathIdentifier next = *next_path;
      // Example: deleting D while the next path is P, D, C selects P, C. A path that does not
      // contain the deleted cell is unchanged, and one that held nothing else becomes no
      // selection.
      std::erase(next.path, id);
      selection.select(next.path.empty() ? std::nullopt : std::optional(std::move(next)));
    } else {
      selection.clear();
      self.editing().set_path_editing(false);
    }
    // Emitted whichever branch ran, so listeners hear of a deleted nested cell as well as of a
    // deleted root.
    cx.emit(CellsEditorEvent{CellsEditorEvent::Kind::CellDeleted, id});
    cx.notify();
  });
}

}  // namespace ulvane::ui::cells_editor
