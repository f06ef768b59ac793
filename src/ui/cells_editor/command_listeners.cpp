// The listeners of the commands that copy, paste and delete cells, and of those that open
// another window for the selected cell (the focus window, the full-screen image).

#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"

namespace ulvane::ui::cells_editor {

using kit::Context;
using kit::Window;

namespace {

using DeleteFn = void (*)(const Uuid&, std::optional<PathIdentifier>, kit::WeakEntity<CellsEditor>,
                          Window&, kit::App&);

// The prompt opens after the dispatch that asked for it has ended.
void defer_delete(DeleteFn fn, const Uuid& id, std::optional<PathIdentifier> next_path,
                  Window& window, Context<CellsEditor>& cx) {
  window.defer([fn, id, next_path = std::move(next_path), weak = cx.weak_entity()](
                   Window& window, kit::App& app) { fn(id, next_path, weak, window, app); });
}

template <typename A, typename F>
void on(kit::Element& element, Context<CellsEditor>& cx, F fn) {
  element.on_action(
      cx.listener<A>([fn](CellsEditor& self, const A& action, Window& window,
                          Context<CellsEditor>& cx) { fn(self, action, window, cx); }));
}

}  // namespace

void CellsEditor::attach_copy_paste_delete_listeners(kit::Element& root, Context<CellsEditor>& cx) {
  using Cx = Context<CellsEditor>;
  // The row context menu's entries work in every mode.
  auto from_menu = [](DeleteFn fn, bool all) {
    return [fn, all](CellsEditor& s, const auto& action, Window& w, Cx& cx) {
      s.close_row_context_menu();
      cx.notify();
      auto next = all ? s.find_next_path_for_delete_all_by_id(action.cell_id)
                      : s.find_next_path_for_deletion_by_id(action.cell_id);
      defer_delete(fn, action.cell_id, std::move(next), w, cx);
    };
  };
  on<DeleteCellAction>(root, cx, from_menu(&CellsEditor::handle_delete_cell, false));
  on<DeleteAllAction>(root, cx, from_menu(&CellsEditor::handle_delete_all, true));
  if (editing_) return;

  auto from_key = [](DeleteFn fn, bool all) {
    return [fn, all](CellsEditor& s, const auto&, Window& w, Cx& cx) {
      if (!s.path_state_.selected || s.path_state_.selected->path.empty()) return;
      auto next = all ? s.find_next_path_for_delete_all() : s.find_next_path_for_deletion();
      defer_delete(fn, s.path_state_.selected->path.back(), std::move(next), w, cx);
    };
  };
  on<DeleteCell>(root, cx, from_key(&CellsEditor::handle_delete_cell, false));
  on<DeleteAll>(root, cx, from_key(&CellsEditor::handle_delete_all, true));

  auto copy = [](CopyFormat format) {
    return [format](CellsEditor& s, const auto&, Window&, Cx& cx) { s.copy_cell(format, cx); };
  };
  on<CopyText>(root, cx, copy(CopyFormat::Text));
  on<CopyRaw>(root, cx, copy(CopyFormat::Raw));
  on<CopyTextWithChildren>(root, cx, copy(CopyFormat::TextWithChildren));
  on<CopyRawWithChildren>(root, cx, copy(CopyFormat::RawWithChildren));
  on<CopyTextWithVisibleChildren>(root, cx, copy(CopyFormat::TextWithVisibleChildren));
  on<CopyReference>(root, cx, copy(CopyFormat::Reference));
  on<CopyEmbed>(root, cx, copy(CopyFormat::Embed));
  on<CopyId>(root, cx, [](CellsEditor& s, const auto&, Window&, Cx& cx) { s.copy_cell_id(cx); });
  auto paste = [](bool above) {
    return [above](CellsEditor& s, const auto&, Window& w, Cx& cx) {
      s.handle_paste_from_clipboard(above, w, cx);
    };
  };
  on<PasteAbove>(root, cx, paste(true));
  on<PasteBelow>(root, cx, paste(false));
  on<AddToFloatingWindow>(root, cx, [](CellsEditor& s, const auto&, Window&, Cx& cx) {
    s.add_selected_to_floating_window(cx);
  });
  on<ToggleFullscreenImage>(root, cx, [](CellsEditor& s, const auto&, Window& w, Cx& cx) {
    s.open_fullscreen_image(w, cx);
  });
}

}  // namespace ulvane::ui::cells_editor
