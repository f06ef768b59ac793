#include "src/ui/cells_editor/cell_editor.hpp"

#include <algorithm>
#include <limits>

#include "src/languages/language_registry.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/cells_editor/one_dark_theme.hpp"

namespace ulvane::ui::cells_editor {

using kit::editor::EditorView;

CellEditor CellEditor::create(std::string_view text, kit::Context<CellEditor>& cx) {
  CellEditorConfig config;
  config.text = text;
  config.language_name = "Markdown";
  config.registry = languages::get_global_language_registry();
  return create(config, cx);
}

CellEditor CellEditor::create(const CellEditorConfig& config, kit::Context<CellEditor>& cx) {
  CellEditor cell_editor;
  const auto mode = config.single_line ? kit::editor::EditorMode::SingleLine
                                       : kit::editor::EditorMode::AutoHeight;
  cell_editor.editor_ = cx.app().new_entity<EditorView>(
      [&](kit::Context<EditorView>& ecx) { return EditorView(ecx, mode, config.text); });
  cx.app().update(cell_editor.editor_, [&](EditorView& view, kit::Context<EditorView>& ecx) {
    auto& editor = view.editor();
    if (!config.single_line) editor.set_line_limits(1, std::numeric_limits<int>::max());
    editor.set_placeholder(config.placeholder);
    editor.set_auto_close(config.auto_close_brackets);
    editor.move_to_end(false);
    if (config.registry && !config.language_name.empty()) {
      view.set_language(config.registry, config.language_name, ecx);
      view.set_syntax_theme(create_one_dark_pro_syntax_theme(), ecx);
    }
  });
  return cell_editor;
}

std::string CellEditor::content(kit::App& app) const {
  return app.read(editor_).editor().text();
}

void CellEditor::set_content(std::string_view text, kit::Context<CellEditor>& cx) {
  cx.app().update(editor_, [&](EditorView& view, kit::Context<EditorView>& ecx) {
    if (view.editor().read_only()) return;
    view.editor().set_text(text);
    view.changed(ecx);
  });
}

void CellEditor::set_cursor_position(std::size_t offset, kit::Context<CellEditor>& cx) {
  cx.app().update(editor_, [&](EditorView& view, kit::Context<EditorView>& ecx) {
    auto& editor = view.editor();
    const std::size_t at = editor.buffer().clamp(std::min(offset, editor.text().size()));
    editor.set_selections({{at, at}});
    view.changed(ecx);
  });
}

CellSplitEvent CellEditor::split_cell_at_cursor(kit::Context<CellEditor>& cx) {
  CellSplitEvent split;
  {
    const auto& editor = cx.app().read(editor_).editor();
    const std::string& text = editor.text();
    if (editor.selections().empty()) return split;
    // A caret inside a grapheme cluster splits before the cluster, never through it.
    const std::size_t at =
        editor.buffer().clamp(std::min(editor.selections().front().head, text.size()));
    split.before = text.substr(0, at);
    split.after = text.substr(at);
  }
  set_content(split.before, cx);
  return split;
}

void CellEditor::focus(kit::Window& window, kit::App& app) const {
  window.focus(app.read(editor_).focus_handle());
}

void CellEditor::set_completion_provider(
    std::shared_ptr<kit::editor::CompletionProvider> provider, kit::App& app) const {
  app.update(editor_, [&](EditorView& view, kit::Context<EditorView>&) {
    view.set_completion_provider(std::move(provider));
  });
}

kit::Element CellEditor::render(kit::Window&, kit::Context<CellEditor>& cx) {
  auto view = editor_;
  kit::Element element = kit::div().id("cell-editor").w_full().key_context(kEditingContext);
  // Only a backward deletion with the caret at the very start joins the cell to the one
  // before; anything else at the start (forward delete, typing) stays an edit of this cell.
  element.capture_action<kit::editor::Backspace>(
      [view](const kit::editor::Backspace&, kit::Window& window, kit::App& app) {
        const auto& selections = app.read(view).editor().selections();
        if (selections.size() != 1 || !selections.front().empty() || selections.front().head != 0)
          return;
        window.stop_propagation();
        window.dispatch_action(MergeCellWithPrevious{});
      });
  element.child(kit::view(editor_));
  (void)cx;
  return element;
}

}  // namespace ulvane::ui::cells_editor
