#pragma once
// The text editor as a view: a `TextEditor` in an entity, bound to the editing actions, the
// key contexts and the platform's input method. The platform inserts the text of keys the
// key map leaves alone; composition (marked text) lives here, outside the undo history's
// concern until it is committed.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/action.hpp"
#include "kit/app.hpp"
#include "kit/color.hpp"
#include "kit/editor/completion.hpp"
#include "kit/editor/soft_wrap.hpp"
#include "kit/editor/text_editor.hpp"
#include "kit/element.hpp"
#include "kit/keymap.hpp"
#include "kit/syntax/syntax.hpp"

namespace kit::editor {

#define KIT_EDITOR_ACTION(Name)                                       \
  struct Name : ActionOf<Name> {                                      \
    static constexpr std::string_view action_name = "editor::" #Name; \
  }
KIT_EDITOR_ACTION(Backspace);
KIT_EDITOR_ACTION(Delete);
KIT_EDITOR_ACTION(DeleteToEndOfLine);
KIT_EDITOR_ACTION(DeleteToPreviousWordStart);
KIT_EDITOR_ACTION(DeleteToNextWordEnd);
KIT_EDITOR_ACTION(SelectAll);
KIT_EDITOR_ACTION(SelectLeft);
KIT_EDITOR_ACTION(SelectRight);
KIT_EDITOR_ACTION(SelectUp);
KIT_EDITOR_ACTION(SelectDown);
KIT_EDITOR_ACTION(SelectToPreviousWordStart);
KIT_EDITOR_ACTION(SelectToNextWordEnd);
KIT_EDITOR_ACTION(SelectToBeginning);
KIT_EDITOR_ACTION(SelectToEnd);
KIT_EDITOR_ACTION(MoveLeft);
KIT_EDITOR_ACTION(MoveRight);
KIT_EDITOR_ACTION(MoveUp);
KIT_EDITOR_ACTION(MoveDown);
KIT_EDITOR_ACTION(MoveToPreviousWordStart);
KIT_EDITOR_ACTION(MoveToNextWordEnd);
KIT_EDITOR_ACTION(MoveToStartOfParagraph);
KIT_EDITOR_ACTION(MoveToEndOfParagraph);
KIT_EDITOR_ACTION(MoveToBeginning);
KIT_EDITOR_ACTION(MoveToEnd);
KIT_EDITOR_ACTION(Newline);
KIT_EDITOR_ACTION(Tab);
KIT_EDITOR_ACTION(Copy);
KIT_EDITOR_ACTION(Cut);
KIT_EDITOR_ACTION(Paste);
KIT_EDITOR_ACTION(Undo);
KIT_EDITOR_ACTION(Redo);
KIT_EDITOR_ACTION(ConfirmCompletion);
KIT_EDITOR_ACTION(Cancel);
KIT_EDITOR_ACTION(ShowCompletions);
KIT_EDITOR_ACTION(SelectNextCompletion);
KIT_EDITOR_ACTION(SelectPreviousCompletion);
#undef KIT_EDITOR_ACTION

struct MoveToBeginningOfLine : ActionOf<MoveToBeginningOfLine> {
  static constexpr std::string_view action_name = "editor::MoveToBeginningOfLine";
  bool stop_at_soft_wraps = true;
  bool stop_at_indent = true;
  bool operator==(const MoveToBeginningOfLine&) const = default;
};
struct MoveToEndOfLine : ActionOf<MoveToEndOfLine> {
  static constexpr std::string_view action_name = "editor::MoveToEndOfLine";
  bool stop_at_soft_wraps = true;
  bool operator==(const MoveToEndOfLine&) const = default;
};
struct DeleteToBeginningOfLine : ActionOf<DeleteToBeginningOfLine> {
  static constexpr std::string_view action_name = "editor::DeleteToBeginningOfLine";
  bool stop_at_indent = false;
  bool operator==(const DeleteToBeginningOfLine&) const = default;
};

// Events an editor view emits.
struct EditedEvent {};          // after every change of the text
struct TransactionEndedEvent {  // after each undo step, and after each undo or redo
  bool undo = false;
};
struct FocusChangedEvent {
  bool focused = false;
};
struct LanguageChangedEvent {
  std::string language;  // empty: plain text
};
struct ReparsedEvent {};  // the syntax tree caught up with the text

// The editor's basic key bindings; every binding's context starts with "Editor".
std::vector<KeyBinding> editor_key_bindings();
// Registers the unit actions by name (for key maps built from JSON).
void register_editor_actions(ActionRegistry& registry);

class EditorView {
 public:
  explicit EditorView(Context<EditorView>& cx, EditorMode mode = EditorMode::Full,
                      std::string_view text = {});

  TextEditor& editor() { return editor_; }
  const TextEditor& editor() const { return editor_; }
  const FocusHandle& focus_handle() const { return focus_; }
  std::optional<Range> marked_range() const { return marked_; }
  // Whether a completion menu is open: adds "showing_completions" to the key context.
  bool showing_completions() const { return menu_.has_value(); }

  // The caret's colour (none: the text's) and the selected text's background.
  void set_caret_color(std::optional<Hsla> c) { caret_color_ = c; }
  void set_selection_color(Hsla c) { selection_color_ = c; }

  void set_completion_provider(std::shared_ptr<CompletionProvider> p) { provider_ = std::move(p); }
  // Asks the provider at the caret and opens the menu with what it offers (nothing: closed)
  // once it answers.
  void show_completions(Context<EditorView>& cx);
  void hide_completions(Context<EditorView>& cx);
  const std::optional<CompletionMenu>& completion_menu() const { return menu_; }
  // Applies the selected entry (or entry `index`) and closes the menu.
  std::optional<CompletionItem> confirm_completion(Context<EditorView>& cx,
                                                   std::optional<size_t> index = std::nullopt);
  void set_menu_rows(size_t min_rows, size_t max_rows) { menu_rows_ = {min_rows, max_rows}; }

  Element render(Window& window, Context<EditorView>& cx);
  // The editor's key context: "Editor", its mode, and "showing_completions" with a menu open.
  KeyContext key_context() const;

  // Called after the model changed: the view renders again and its listeners hear of it.
  void changed(Context<EditorView>& cx);

  // Highlights the text as `language` of `registry` (plain text when it has no such
  // grammar), coloured by `theme` or else the registry's theme.
  void set_language(std::shared_ptr<const syntax::GrammarRegistry> registry,
                    std::string_view language, Context<EditorView>& cx);
  void set_syntax_theme(std::shared_ptr<const syntax::SyntaxTheme> theme, Context<EditorView>& cx);
  const std::string& language() const { return language_; }
  const syntax::SyntaxTree* syntax() const { return syntax_.get(); }

  // The rows the text was last laid out in (soft-wrapped to the view's width), and where it
  // was painted; none before the first frame.
  const WrapLayout* layout() const;
  // Window bounds of the text in `r`: the caret's rectangle when empty, else from its start
  // to its end (to the end of the start's row when it spans rows).
  std::optional<Bounds> bounds_for_range(Range r) const;

 private:
  class Input;
  class Text;
  struct Geometry {
    WrapLayout layout;
    ResolvedText style;  // laid out in
    bool laid_out = false;
    std::optional<Point> origin;  // painted at
  };
  // The start or end of the row the caret is on, with soft wraps; none without a layout.
  std::optional<size_t> display_row_edge(size_t offset, bool end) const;
  // Brings the syntax tree up to the edits made since; true when it parsed.
  bool reparse();
  // The theme's colours of the highlights, outermost first.
  std::vector<std::pair<Range, Hsla>> highlight_colors() const;
  // Moves every caret to the edge of its row on screen; false when there is no layout or a
  // caret is there already.
  bool move_to_row_edges(bool end);
  // The text offset nearest a window point, by the last frame's layout; with `under`, the
  // start of the character under it instead.
  std::optional<size_t> offset_at(Point window_point, bool under = false) const;
  // A press takes the focus and places the caret (a double press selects the word); moving
  // with the button held selects from where it went down.
  void mouse_down(const MouseDownEvent& e, Window& window, Context<EditorView>& cx);
  void mouse_drag(const MouseMoveEvent& e, Context<EditorView>& cx);
  void bind_actions(Element& el, Context<EditorView>& cx);
  // After typed text: opens the menu when the text triggers it.
  void typed(std::string_view t, Context<EditorView>& cx);
  void refilter(Context<EditorView>& cx);
  // Asks the provider at the caret; the menu open meanwhile stays until the answer comes.
  void request_menu(Context<EditorView>& cx);
  // Opens the menu with an answer, unless a newer request, a close, an edit or a caret move
  // came after the request.
  void answer_menu(uint64_t request, CompletionResponse r, Context<EditorView>& cx);
  std::optional<CompletionMenu> build_menu(CompletionResponse r);
  // Closes the menu and drops any answer still on its way.
  void close_menu();
  // The open menu's rows under the completed word; none while there is nothing to show.
  std::optional<Element> render_menu(Context<EditorView>& cx) const;

  TextEditor editor_;
  FocusHandle focus_ = FocusHandle::create();
  std::optional<Range> marked_;
  std::shared_ptr<CompletionProvider> provider_;
  std::optional<CompletionMenu> menu_;
  size_t menu_anchor_ = 0;  // where the completed word starts
  // The latest request to the provider, and the text version and caret it was made at.
  struct MenuRequest {
    uint64_t id = 0;
    uint64_t version = 0;
    size_t caret = 0;
  };
  MenuRequest menu_request_;
  std::pair<size_t, size_t> menu_rows_{1, 8};
  bool was_focused_ = false;
  std::optional<size_t> drag_anchor_;
  std::optional<Hsla> caret_color_;
  Hsla selection_color_ = hsla_deg(210, 80, 60, 0.3f);
  uint64_t seen_version_ = 0;
  std::shared_ptr<InputHandler> input_;
  std::shared_ptr<Geometry> geometry_ = std::make_shared<Geometry>();
  uint64_t laid_out_version_ = 0;
  std::shared_ptr<const syntax::GrammarRegistry> registry_;
  std::shared_ptr<const syntax::SyntaxTheme> syntax_theme_;
  std::unique_ptr<syntax::SyntaxTree> syntax_;
  std::string language_;
  // Edits of the buffer the syntax tree has not seen yet.
  std::shared_ptr<std::vector<textbuf::Edit>> pending_ =
      std::make_shared<std::vector<textbuf::Edit>>();
  Subscription buffer_edits_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace kit::editor
