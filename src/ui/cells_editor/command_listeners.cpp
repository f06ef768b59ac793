// The listeners of the commands that copy, paste and delete cells, and of those that open
// another window for the selected cell (the focus window, the full-screen image).

#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/editor_clipboard.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

using DeleteFn = void (*)(const Uuid&, std::optional<PathIdentifier>, kit::WeakEntity<CellsEditor>,
                          Window&, kit::App&);

// The prompt opens after the dispatch that asked for it has ended.
void defer_delete(DeleteFn fn, const Uuid& id, std::optional<PathIdentifier> next_path,
                  Window& window, Context<CellsEditor>& cx) {
  // The id and the next path are captured by value, since the action and the selection they come
  // from may have changed by the time this runs. The editor is held weakly, so a waiting prompt
  // does not keep it alive.
  window.defer([fn, id, next_path = std::move(next_path), weak = cx.weak_entity()](
                   Window& window, kit::App& app) { fn(id, next_path, weak, window, app); });
}

}  // namespace

void EditorClipboard::attach_listeners(kit::Element& root, bool editing, Context<CellsEditor>& cx) {
  using Cx = Context<CellsEditor>;
  // The row context menu's entries work in every mode.
  auto from_menu = [](DeleteFn fn) {
    // The menu's actions carry their own `cell_id`, so the row deleted need not be the selected
    // one.
    return [fn](CellsEditor& s, const auto& action, Window& w, Cx& cx) {
      s.rows().close_row_context_menu();
      cx.notify();
      // Worked out now, while the cell still has its place among the rows; once it is deleted its
      // neighbours could not be found from it.
      auto next = s.selection().next_after_deleting(s, action.cell_id);
      defer_delete(fn, action.cell_id, std::move(next), w, cx);
    };
  };
  cx.on_actions<DeleteCellAction>(root, from_menu(&EditorClipboard::handle_delete_cell));
  cx.on_actions<DeleteAllAction>(root, from_menu(&EditorClipboard::handle_delete_all));
  // Everything registered below acts on the selected cell as a whole, so none of it is attached
  // while a cell's text is being edited. Only the two menu deletes above remain then.
  if (editing) return;

  auto from_key = [](DeleteFn fn) {
    // The key commands carry no id: they take the last id of the selected path, which is the cell
    // itself, its ancestors coming before it. Without a selection, or with an empty path, nothing
    // is deferred.
    return [fn](CellsEditor& s, const auto&, Window& w, Cx& cx) {
      const std::optional<PathIdentifier>& selected = s.selection().selected();
      if (!selected || selected->path.empty()) return;
      auto next = s.selection().next_after_deleting_selected(s);
      defer_delete(fn, selected->path.back(), std::move(next), w, cx);
    };
  };
  cx.on_actions<DeleteCell>(root, from_key(&EditorClipboard::handle_delete_cell));
  cx.on_actions<DeleteAll>(root, from_key(&EditorClipboard::handle_delete_all));

  // Builds one listener per format, with the format fixed at registration; all of them end in
  // `copy_cell`, which branches on it.
  auto copy = [](CopyFormat format) {
    return [format](CellsEditor& s, const auto&, Window&, Cx& cx) { s.clipboard().copy_cell(s, format, cx); };
  };
  cx.on_actions<CopyText>(root, copy(CopyFormat::Text));
  cx.on_actions<CopyRaw>(root, copy(CopyFormat::Raw));
  cx.on_actions<CopyTextWithChildren>(root, copy(CopyFormat::TextWithChildren));
  cx.on_actions<CopyRawWithChildren>(root, copy(CopyFormat::RawWithChildren));
  cx.on_actions<CopyTextWithVisibleChildren>(root, copy(CopyFormat::TextWithVisibleChildren));
  cx.on_actions<CopyReference>(root, copy(CopyFormat::Reference));
  cx.on_actions<CopyEmbed>(root, copy(CopyFormat::Embed));
  cx.on_actions<CopyId>(root,
                        [](CellsEditor& s, const auto&, Window&, Cx& cx) { s.clipboard().copy_cell_id(s, cx); });
  auto paste = [](bool above) {
    // The flag is captured by value because the listener outlives this call to `paste`.
    return [above](CellsEditor& s, const auto&, Window& w, Cx& cx) {
      s.clipboard().handle_paste_from_clipboard(s, above, w, cx);
    };
  };
  cx.on_actions<PasteAbove>(root, paste(true));
  cx.on_actions<PasteBelow>(root, paste(false));
  cx.on_actions<AddToFloatingWindow>(root, [](CellsEditor& s, const auto&, Window&, Cx& cx) {
    s.clipboard().add_selected_to_floating_window(s, cx);
  });
  cx.on_actions<ToggleFullscreenImage>(
      root, [](CellsEditor& s, const auto&, Window& w, Cx& cx) {
        s.clipboard().open_fullscreen_image(s, w, cx);
      });
}

}  // namespace ulvane::ui::cells_editor
