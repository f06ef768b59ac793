#include "src/ui/cells_editor/cell_editor.hpp"

#include <algorithm>
#include <limits>

#include "src/languages/language_registry.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/cells_editor/log.hpp"
#include "src/ui/cells_editor/one_dark_theme.hpp"

namespace ulvane::ui::cells_editor {

using kit::editor::EditorView;

namespace {

// The pairs of every cell editor: only "{" opens a line of its own between its halves.
const std::vector<kit::editor::BracketPair> kCellBracketPairs = {
    {"(", ")"}, {"[", "]"}, {"【", "】"}, {"{", "}", true, true}, {"\"", "\""}, {"'", "'"}, {"`", "`"},
};

// The cell editor's own look, the same whatever the theme.
constexpr float kFontSize = 14.f;
const kit::Hsla kTextColor{0, 0, 0, 1};
const kit::Hsla kCaretColor{0.5869f, 1, 0.5f, 1};                   // #007AFF
const kit::Hsla kSelectionColor{0.625f, 0.6667f, 0.8353f, 0.6667f};  // #B9C7F1, two-thirds

// The completion menu shows ten entries at a time.
constexpr std::size_t kMenuRows = 10;

// What the text of a cell being edited is coloured by: headings and their markers, code,
// links, list markers and the rest, named as the one-dark theme names them.
constexpr const char* kMarkdownHighlights = R"scm(
[(atx_heading) (setext_heading)] @function
(atx_heading (inline) @function)
(setext_heading (paragraph) @function)
[(atx_h1_marker) (atx_h2_marker) (atx_h3_marker) (atx_h4_marker) (atx_h5_marker)
 (atx_h6_marker) (setext_h1_underline) (setext_h2_underline)] @keyword
[(indented_code_block) (fenced_code_block)] @text.literal
(fenced_code_block_delimiter) @punctuation.delimiter
(link_destination) @link_uri
(link_label) @link_text
[(list_marker_plus) (list_marker_minus) (list_marker_star) (list_marker_dot)
 (list_marker_parenthesis)] @punctuation.list_marker
(thematic_break) @punctuation.special
(block_quote_marker) @punctuation.special
(backslash_escape) @string.escape
)scm";

constexpr const char* kMarkdownInlineHighlights = R"scm(
[(emphasis_delimiter) (code_span_delimiter)] @punctuation.delimiter
(emphasis) @emphasis
(strong_emphasis) @emphasis.strong
[(link_destination) (uri_autolink)] @link_uri
[(link_label) (link_text) (image_description)] @link_text
)scm";


}  // namespace

// Every Markdown cell editor's languages: the program's grammars (so fenced code is
// highlighted in its language), with the cell text's own highlight queries for Markdown.
std::shared_ptr<const kit::syntax::GrammarRegistry> markdown_language_registry() {
  static const std::shared_ptr<const kit::syntax::GrammarRegistry> registry = [] {
    auto made = std::make_shared<kit::syntax::GrammarRegistry>();
    std::vector<kit::syntax::GrammarInfo> grammars;
    if (auto global = languages::get_global_language_registry()) {
      editor_log()->info("CellEditor: Using global LanguageRegistry for Markdown editing");
      for (const auto& name : global->names())
        if (auto grammar = global->find(name)) grammars.push_back(grammar->info());
    } else {
      editor_log()->warn("CellEditor: Global LanguageRegistry not available, creating minimal "
                         "registry");
      for (const auto& info : kit::syntax::builtin_grammars())
        if (info.name == "markdown" || info.name == "markdown_inline") grammars.push_back(info);
    }
    for (auto& info : grammars) {
      if (info.name == "markdown") info.highlights = kMarkdownHighlights;
      if (info.name == "markdown_inline") info.highlights = kMarkdownInlineHighlights;
      made->add(std::move(info));
    }
    return made;
  }();
  return registry;
}


CellEditor CellEditor::create(std::string_view text, kit::Context<CellEditor>& cx) {
  CellEditorConfig config;
  config.text = text;
  config.language_name = "Markdown";
  config.registry = markdown_language_registry();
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
    editor.set_bracket_pairs(kCellBracketPairs);
    view.set_caret_color(kCaretColor);
    view.set_selection_color(kSelectionColor);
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
    view.set_menu_rows(kMenuRows, kMenuRows);
  });
}

kit::Element CellEditor::render(kit::Window&, kit::Context<CellEditor>& cx) {
  auto view = editor_;
  kit::Element element = kit::div()
                             .id("cell-editor")
                             .w_full()
                             .key_context(kEditingContext)
                             .text_size(kFontSize)
                             .text_color(kTextColor);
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
