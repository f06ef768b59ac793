// The full-screen toggle of image cells: shows the selected cell's picture full screen, or
// closes the full-screen window when one is open, whatever is selected.

#include "src/app/state/global_state.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/editor_clipboard.hpp"
#include "src/ui/cells_editor/log.hpp"

namespace ulvane::ui::cells_editor {

std::optional<std::string> image_blob_text(const backend::Cell& cell) {
  if (auto target = cell.target()) {
    auto reading = target->try_lock();
    return reading ? image_blob_text(**reading) : std::nullopt;
  }
  const auto* content = std::get_if<backend::Cell::ContentData>(&cell.data);
  if (!content || content->content_type != api::ContentType::Image) return std::nullopt;
  return content->content;
}

void EditorClipboard::open_fullscreen_image(const CellsEditor& editor, kit::Window& window,
                                            kit::Context<CellsEditor>& cx) const {
  const std::optional<PathIdentifier>& selected = editor.selection().selected();
  // The manager is copied out: the window it opens or closes runs with the lock released.
  auto manager = app::state::global_state().with(
      [](app::state::GlobalState& s) { return s.fullscreen_image_window_manager; });
  if (!manager) {
    editor_log()->error("Failed to acquire GLOBAL_STATE lock for fullscreen toggle");
    return;
  }
  if (!*manager) return;
  if ((*manager)->is_open()) {
    (*manager)->close_window(cx.app());
    return;
  }
  if (!selected || selected->path.empty()) return;
  auto node = backend::global_cell_manager(cx.app()).get_cell(selected->path.back());
  if (!node) return;
  std::optional<std::string> text;
  {
    auto cell = (*node)->lock();
    text = image_blob_text(*cell);
  }
  if (!text) return;
  auto blob_id = Uuid::parse(*text);
  if (!blob_id) {
    editor_log()->warn("Image cell has invalid blob_id: {}", *text);
    return;
  }
  if (auto shown = (*manager)->show_fullscreen_image(*blob_id, &window, cx.app()); !shown)
    editor_log()->error("Failed to open fullscreen image window: {}", shown.error());
}

}  // namespace ulvane::ui::cells_editor
