#pragma once
// The in-place text editor of one cell: kit's editor view plus the two cell operations that
// start inside it, splitting at the caret and merging into the previous sibling.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "kit/app.hpp"
#include "kit/editor/editor_view.hpp"
#include "kit/element.hpp"
#include "kit/syntax/syntax.hpp"
#include "kit/window.hpp"

namespace ulvane::ui::cells_editor {

// The text that stays in the cell and the text that goes to a new cell.
struct CellSplitEvent {
  std::string before;
  std::string after;
};

// How a cell editor is set up beyond its text: the fields of a query cell use it.
struct CellEditorConfig {
  std::string text;
  std::string placeholder;
  std::string language_name;  // looked up in `registry`; plain text when absent
  std::shared_ptr<const kit::syntax::GrammarRegistry> registry;
  bool single_line = false;
  bool auto_close_brackets = true;
};

// The languages of every Markdown cell editor (made once, on first use): the program's
// grammars with the cell text's own Markdown highlight queries.
std::shared_ptr<const kit::syntax::GrammarRegistry> markdown_language_registry();

class CellEditor {
 public:
  static CellEditor create(std::string_view text, kit::Context<CellEditor>& cx);
  static CellEditor create(const CellEditorConfig& config, kit::Context<CellEditor>& cx);

  std::string content(kit::App& app) const;
  void set_content(std::string_view text, kit::Context<CellEditor>& cx);
  // A byte offset, clamped to the text and to the grapheme boundary before it.
  void set_cursor_position(std::size_t offset, kit::Context<CellEditor>& cx);
  // Keeps the text before the caret and returns both halves; nothing is trimmed.
  CellSplitEvent split_cell_at_cursor(kit::Context<CellEditor>& cx);
  void focus(kit::Window& window, kit::App& app) const;
  void set_completion_provider(std::shared_ptr<kit::editor::CompletionProvider> provider,
                               kit::App& app) const;
  const kit::Entity<kit::editor::EditorView>& editor() const { return editor_; }

  kit::Element render(kit::Window& window, kit::Context<CellEditor>& cx);

 private:
  CellEditor() = default;
  kit::Entity<kit::editor::EditorView> editor_;
};

}  // namespace ulvane::ui::cells_editor
