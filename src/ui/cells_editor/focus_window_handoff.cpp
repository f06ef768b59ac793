// Adding the selected cell to the focus window as one more root. The focus window keeps
// absolute paths (from the top of a cell tree), so the selection, which starts at one of this
// editor's roots, is first extended by that root's own path.

#include "src/app/state/global_state.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/editor_clipboard.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

std::optional<PathIdentifier> EditorClipboard::absolute_path_of(const CellsEditor& editor,
                                                                const PathIdentifier& path,
                                                                kit::App& app) const {
  if (path.path.empty()) return std::nullopt;
  const auto& model = app.read(editor.model());
  const bool root = model.is_root_path(path);
  auto found = model.root_paths.find(root ? path.path.back() : path.path.front());
  if (found == model.root_paths.end()) return std::nullopt;
  PathIdentifier absolute = found->second;
  if (!root) absolute.path.insert(absolute.path.end(), path.path.begin() + 1, path.path.end());
  return absolute;
}

void EditorClipboard::add_selected_to_floating_window(const CellsEditor& editor,
                                                      kit::Context<CellsEditor>& cx) const {
  const std::optional<PathIdentifier>& selected = editor.selection().selected();
  if (!selected) return;
  auto absolute = absolute_path_of(editor, *selected, cx.app());
  if (!absolute) {
    editor_log()->error("Failed to resolve selected path to absolute path");
    return;
  }
  // After this dispatch: the focus window may open, and it must not open inside our update.
  cx.app()
      .spawn([path = std::move(*absolute)](kit::App& app) {
        // The call takes the global state's lock itself, only for as long as it reads it.
        auto added = app::state::add_cell_to_unified_window(app::state::global_state(), path, app);
        if (added)
          editor_log()->info("✅ Cell path added to unified floating window successfully: {}",
                             path.to_debug_string());
        else
          editor_log()->error("❌ Failed to add cell path to unified floating window: {}",
                              added.error());
      })
      .detach();
}

}  // namespace ulvane::ui::cells_editor
