#pragma once
// Building a cells editor. Every window and panel that shows one (a page, the focus panel, the
// reference pane, the focus window) gets it here, with the completions of its cell editors
// wired to it, so "/" commands act on the editor they were typed in.

#include <filesystem>
#include <optional>
#include <vector>

#include "kit/app.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::cells_editor {

struct EditorSource {
  // The roots model the editor shares with other editors (the focus roots). Without one the
  // editor gets a model of its own over `page_roots` of page `page_id` (none: loose roots that
  // belong to no page).
  std::optional<kit::Entity<CellsEditorModel>> shared_model = std::nullopt;
  std::vector<Uuid> page_roots = {};
  std::optional<Uuid> page_id = std::nullopt;
  // The local database file of its unread marks; none: the configured one.
  std::optional<std::filesystem::path> database = std::nullopt;
  bool select_first_root = true;
};

kit::Entity<CellsEditor> make_cells_editor(const EditorSource& source, kit::App& app);

}  // namespace ulvane::ui::cells_editor
