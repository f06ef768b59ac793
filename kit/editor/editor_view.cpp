/*
 * Turns a TextEditor into a focusable view: keys map to actions, actions change the editor, and
 * changed() then emits events, reparses, refilters the completion menu and asks for a new frame.
 * The Text element lays out and paints; its layout stays in the shared Geometry, which mouse hits,
 * caret rectangles, row-edge moves and the menu's position read back. Input offers the same editor
 * to the input method. Buffer edits gather in pending_ until reparse() hands them to the syntax
 * tree. Completion answers may come late, so each must still match the id, version and caret of
 * its request.
 */
#include "kit/editor/editor_view.hpp"

#include "kit/menu.hpp"
#include "kit/theme.hpp"
#include "kit/window.hpp"

namespace kit::editor {

// The context strings must match what key_context() sets. While the menu is open, up and down have
// no binding here, and tab and escape have one only then; SelectNextCompletion and
// SelectPreviousCompletion get no key from this list.
std::vector<KeyBinding> editor_key_bindings() {
  std::vector<KeyBinding> b;
  b.emplace_back("backspace", Backspace{}, "Editor");
  b.emplace_back("delete", Delete{}, "Editor");
  b.emplace_back("cmd-backspace", DeleteToBeginningOfLine{}, "Editor");
  b.emplace_back("cmd-delete", DeleteToEndOfLine{}, "Editor");
  b.emplace_back("cmd-a", SelectAll{}, "Editor");
  b.emplace_back("shift-left", SelectLeft{}, "Editor");
  b.emplace_back("shift-right", SelectRight{}, "Editor");
  b.emplace_back("shift-up", SelectUp{}, "Editor");
  b.emplace_back("shift-down", SelectDown{}, "Editor");
  b.emplace_back("left", MoveLeft{}, "Editor");
  b.emplace_back("right", MoveRight{}, "Editor");
  b.emplace_back("up", MoveUp{}, "Editor && !showing_completions");
  b.emplace_back("down", MoveDown{}, "Editor && !showing_completions");
  // With both flags off, the handler in bind_actions skips the row on screen and goes straight to
  // the edge of the whole line, without a stop at the indent.
  MoveToBeginningOfLine line_start;
  line_start.stop_at_soft_wraps = false;
  line_start.stop_at_indent = false;
  MoveToEndOfLine line_end;
  line_end.stop_at_soft_wraps = false;
  b.emplace_back("cmd-left", line_start, "Editor");
  b.emplace_back("cmd-right", line_end, "Editor");
  b.emplace_back("cmd-up", MoveToBeginning{}, "Editor");
  b.emplace_back("cmd-down", MoveToEnd{}, "Editor");
  b.emplace_back("ctrl-a", line_start, "Editor");
  b.emplace_back("ctrl-e", line_end, "Editor");
  b.emplace_back("enter", Newline{}, "Editor");
  b.emplace_back("cmd-c", Copy{}, "Editor");
  b.emplace_back("cmd-x", Cut{}, "Editor");
  b.emplace_back("cmd-v", Paste{}, "Editor");
  b.emplace_back("cmd-z", Undo{}, "Editor");
  b.emplace_back("cmd-shift-z", Redo{}, "Editor");
  b.emplace_back("tab", ConfirmCompletion{}, "Editor && showing_completions");
  b.emplace_back("escape", Cancel{}, "Editor && showing_completions");
  return b;
}

void register_editor_actions(ActionRegistry& r) {
  r.add<Backspace>(), r.add<Delete>(), r.add<DeleteToEndOfLine>();
  r.add<DeleteToPreviousWordStart>(), r.add<DeleteToNextWordEnd>(), r.add<SelectAll>();
  r.add<SelectLeft>(), r.add<SelectRight>(), r.add<SelectUp>(), r.add<SelectDown>();
  r.add<SelectToPreviousWordStart>(), r.add<SelectToNextWordEnd>();
  r.add<SelectToBeginning>(), r.add<SelectToEnd>(), r.add<MoveLeft>(), r.add<MoveRight>();
  r.add<MoveUp>(), r.add<MoveDown>(), r.add<MoveToPreviousWordStart>();
  r.add<MoveToNextWordEnd>(), r.add<MoveToStartOfParagraph>(), r.add<MoveToEndOfParagraph>();
  r.add<MoveToBeginning>(), r.add<MoveToEnd>(), r.add<Newline>(), r.add<Tab>(), r.add<Copy>();
  r.add<Cut>(), r.add<Paste>(), r.add<Undo>(), r.add<Redo>(), r.add<ConfirmCompletion>();
  r.add<Cancel>(), r.add<ShowCompletions>(), r.add<SelectNextCompletion>();
  r.add<SelectPreviousCompletion>();
}

// The input method's view of the editor. It holds the view weakly: the element outlives
// neither.
class EditorView::Input : public InputHandler {
 public:
  explicit Input(WeakEntity<EditorView> view) : view_(std::move(view)) {}

  std::optional<SelectedRange> selected_text_range(Window&, App& app) override {
    // Stays empty when the callback does not run, so a view that is gone reads as no selection.
    std::optional<SelectedRange> out;
    app.update_weak(view_, [&](EditorView& v, Context<EditorView>&) {
      const Selection& s = v.editor_.newest_selection();
      // start and end are in text order; the direction of the selection travels apart from them in
      // reversed.
      out = SelectedRange{{s.start(), s.end()}, s.reversed()};
    });
    return out;
  }
  std::optional<TextRange> marked_text_range(Window&, App& app) override {
    std::optional<TextRange> out;
    app.update_weak(view_, [&](EditorView& v, Context<EditorView>&) {
      if (v.marked_) out = TextRange{v.marked_->start, v.marked_->end};
    });
    return out;
  }
  std::string text_for_range(TextRange r, Window&, App& app) override {
    std::string out;
    app.update_weak(view_, [&](EditorView& v, Context<EditorView>&) {
      out = std::string(v.editor_.buffer().slice(v.editor_.buffer().clamp({r.start, r.end})));
    });
    return out;
  }
  // Commits text. An explicit range wins, then the marked composition, then the selection; the
  // mark is gone in each case, as exchange clears it first. Only the last case counts as typing
  // and can open the completion menu.
  void replace_text_in_range(std::optional<TextRange> range, std::string_view t, Window&,
                             App& app) override {
    app.update_weak(view_, [&](EditorView& v, Context<EditorView>& cx) {
      auto marked = std::exchange(v.marked_, std::nullopt);
      if (range) {
        v.editor_.replace_range({range->start, range->end}, t);
      } else if (marked) {
        v.editor_.replace_range(*marked, t);
      } else {
        v.editor_.insert(t);  // typed: bracket pairs apply
        // changed() comes first, so an open menu has been refiltered, and perhaps closed, by the
        // time typed() looks whether to open one.
        v.changed(cx);
        return v.typed(t, cx);
      }
      v.changed(cx);
    });
  }
  void replace_and_mark_text_in_range(std::optional<TextRange> range, std::string_view t,
                                      std::optional<TextRange> selected, Window&,
                                      App& app) override {
    app.update_weak(view_, [&](EditorView& v, Context<EditorView>& cx) {
      TextEditor& e = v.editor_;
      // Without a range, the new composition replaces the former one, or the selection when none
      // is marked.
      Range target = range ? Range{range->start, range->end}
                           : v.marked_.value_or(e.newest_selection().range());
      e.replace_range(target, t);
      // Counts on the caret standing at the end of the inserted text: caret 7 after 3 bytes marks
      // 4 to 7. The min keeps the unsigned subtraction from wrapping.
      size_t start = e.newest_selection().head - std::min(e.newest_selection().head, t.size());
      size_t end = e.newest_selection().head;
      // An empty composition leaves no mark, so a later commit does not aim at an empty range.
      v.marked_ = start == end ? std::nullopt : std::optional<Range>(Range{start, end});
      if (selected) {
        // The selection is relative to the marked text and cut to its length: 1 to 9 within 4 to 7
        // becomes 5 to 7.
        e.set_selections({{start + std::min(selected->start, end - start),
                           start + std::min(selected->end, end - start)}});
      }
      v.changed(cx);
    });
  }
  void unmark_text(Window&, App& app) override {
    app.update_weak(view_, [&](EditorView& v, Context<EditorView>& cx) {
      v.marked_.reset();
      cx.notify();
    });
  }
  std::optional<Bounds> bounds_for_range(TextRange r, Window&, App& app) override {
    std::optional<Bounds> out;
    if (auto v = view_.upgrade()) out = app.read(*v).bounds_for_range({r.start, r.end});
    return out;
  }

 private:
  WeakEntity<EditorView> view_;
};

// The text laid out in soft-wrapped rows, with a caret per selection while focused. The layout
// it makes is kept in the view's geometry for the caret rectangle and line movement.
class EditorView::Text final : public CustomElement {
 public:
  // Colours over byte ranges of the text, outermost first: later ones paint over earlier ones.
  using Colored = std::vector<std::pair<Range, Hsla>>;

  struct Marks {
    bool focused = false;
    // The text's own colour is used when unset.
    std::optional<Hsla> caret;
    Hsla selection;
  };

  // Takes copies of the text, carets and selections, so painting does not read the editor again.
  // Without focus both lists stay empty and neither carets nor bands are drawn.
  Text(std::shared_ptr<Geometry> geometry, const TextEditor& e, Marks marks, Colored colored)
      : geometry_(std::move(geometry)),
        colored_(std::move(colored)),
        placeholder_(e.text().empty()),
        text_(placeholder_ ? e.placeholder() : e.text()),
        mode_(e.mode()),
        min_lines_(e.min_lines()),
        max_lines_(e.max_lines()),
        caret_color_(marks.caret),
        selection_color_(marks.selection) {
    if (!marks.focused) return;
    for (const auto& sel : e.selections()) {
      carets_.push_back(sel.head);
      if (!sel.empty()) selected_.push_back(sel.range());
    }
  }

  // A single line is one row high whatever its text; auto height keeps to its limits, so 12 rows
  // with a maximum of 8 measure as 8; full takes them all. The width is the one offered, or that
  // of the text when none is offered or the mode is single line.
  Size measure(std::optional<float> max_width, const ResolvedText& style, Window&,
               App& app) override {
    const WrapLayout& l = lay_out(max_width, style, app);
    size_t rows = l.rows().size();
    if (mode_ == EditorMode::SingleLine) rows = 1;
    // Wrapped rows count: the editor grows with them up to its limit.
    if (mode_ == EditorMode::AutoHeight)
      rows = std::clamp(rows, static_cast<size_t>(min_lines_), static_cast<size_t>(max_lines_));
    float width = max_width && mode_ != EditorMode::SingleLine ? *max_width : l.size().width;
    return {width, l.line_height() * static_cast<float>(rows)};
  }

  // Paints in order: selection bands, then text, then carets, each over the last.
  void paint(Bounds bounds, const ResolvedText& style, Scene& scene, Window&, App& app) override {
    const WrapLayout& l = lay_out(bounds.size.width, style, app);
    // Kept for the mouse, the input method and the menu, which turn window points into layout
    // points and back between frames.
    geometry_->origin = bounds.origin;
    TextRun run;
    run.color = placeholder_ ? style.color.with_alpha(style.color.a * 0.5f) : style.color;
    run.weight = style.weight;
    run.italic = style.italic;
    paint_selections(l, bounds.origin, style, scene, app);
    for (size_t r = 0; r < l.rows().size(); ++r) {
      std::string_view row = l.row_text(r);
      Point at{bounds.origin.x, bounds.origin.y + l.line_height() * static_cast<float>(r)};
      scene.primitives.emplace_back(
          std::in_place_type<TextPrimitive>,
          TextPrimitive{at, std::string(row), style, l.rows()[r].width,
                        app.text_system().shape_line(row, style.font_size, style.monospace,
                                                     runs(l.rows()[r], run))});
    }
    for (size_t c : carets_) {
      Bounds caret = l.caret_bounds(placeholder_ ? 0 : c, 1);
      caret.origin = caret.origin + bounds.origin;
      QuadPrimitive q;
      q.bounds = caret;
      q.background = caret_color_.value_or(style.color);
      scene.primitives.emplace_back(std::in_place_type<QuadPrimitive>, q);
    }
  }

 private:
  // Behind the text: a band per row a selection covers, past the row's end where the
  // selection goes on to the next line.
  void paint_selections(const WrapLayout& l, Point origin, const ResolvedText& style, Scene& scene,
                        App& app) const {
    for (Range sel : selected_) {
      for (size_t r = 0; r < l.rows().size(); ++r) {
        const DisplayRow& row = l.rows()[r];
        // Rows that only touch the selection pass this test, since the bounds are inclusive; the
        // test on a == b below drops those with nothing to show.
        if (sel.end < row.start || sel.start > row.end) continue;
        size_t a = std::max(sel.start, row.start), b = std::min(sel.end, row.end);
        bool goes_on = sel.end > row.end;
        // A selection ending where a row starts leaves no band there. An empty line inside a
        // selection has a == b as well, but goes_on keeps it, so it shows as a stub a third of the
        // font size wide.
        if (a == b && !goes_on) continue;
        auto x = [&](size_t at) {
          return app.text_system().x_for_index(l.row_text(r), style, at - row.start);
        };
        float left = x(a), right = goes_on ? row.width + style.font_size / 3 : x(b);
        QuadPrimitive q;
        q.bounds = {{origin.x + left, origin.y + l.line_height() * static_cast<float>(r)},
                    {right - left, l.line_height()}};
        q.background = selection_color_;
        scene.primitives.emplace_back(std::in_place_type<QuadPrimitive>, q);
      }
    }
  }

  // The row's runs: the base run, recoloured where highlights cover it.
  std::vector<TextRun> runs(const DisplayRow& row, TextRun base) const {
    size_t len = row.end - row.start;
    base.len = len;
    if (placeholder_ || colored_.empty() || len == 0) return {base};
    // One colour per byte, so overlaps settle by order alone. In a row of 10 bytes, A over 0 to 6
    // and then B over 2 to 4 give runs of 2 A, 2 B, 2 A and 4 in the base colour.
    std::vector<Hsla> colors(len, base.color);
    for (const auto& [range, color] : colored_) {
      size_t a = std::max(range.start, row.start), b = std::min(range.end, row.end);
      for (size_t i = a; i < b; ++i) colors[i - row.start] = color;
    }
    std::vector<TextRun> out;
    for (size_t i = 0; i < len;) {
      size_t j = i;
      while (j < len && colors[j] == colors[i]) ++j;
      TextRun r = base;
      r.len = j - i;
      r.color = colors[i];
      out.push_back(r);
      i = j;
    }
    return out;
  }

  // Measuring and painting both come here, so a frame whose width and style hold lays the text out
  // once. A change of text is not checked: EditorView::render clears laid_out for that.
  const WrapLayout& lay_out(std::optional<float> width, const ResolvedText& style, App& app) {
    if (mode_ == EditorMode::SingleLine) width.reset();
    Geometry& g = *geometry_;
    if (!g.laid_out || g.layout.width() != width || g.style != style) {
      // The placeholder is shown, not edited: positions are laid out over an empty text.
      g.layout = WrapLayout(placeholder_ ? std::string_view{} : std::string_view(text_),
                            app.text_system(), style, width);
      g.laid_out = true;
      g.style = style;
    }
    if (!placeholder_) return g.layout;
    // This element's own: the geometry may have been laid out by an earlier frame's.
    if (!shown_ || shown_->width() != width || shown_for_ != style) {
      shown_ = WrapLayout(text_, app.text_system(), style, width);
      shown_for_ = style;
    }
    return *shown_;
  }

  std::shared_ptr<Geometry> geometry_;
  Colored colored_;
  // Must stay declared before text_: members are initialised in this order, and text_ is chosen by
  // it.
  bool placeholder_;
  std::string text_;
  EditorMode mode_;
  int min_lines_, max_lines_;
  std::optional<Hsla> caret_color_;
  Hsla selection_color_;
  std::vector<size_t> carets_;
  std::vector<Range> selected_;
  std::optional<WrapLayout> shown_;
  ResolvedText shown_for_;
};

// Null until the text has been laid out, and again after render has seen a changed version until
// the next layout.
const WrapLayout* EditorView::layout() const {
  return geometry_->laid_out ? &geometry_->layout : nullptr;
}

// Answers from the last layout, in window coordinates; there is no answer before a first paint. A
// range over several rows gets only its part on the first one.
std::optional<Bounds> EditorView::bounds_for_range(Range r) const {
  const Geometry& g = *geometry_;
  if (!g.laid_out || !g.origin) return std::nullopt;
  const WrapLayout& l = g.layout;
  r = editor_.buffer().clamp(r);
  Bounds start = l.caret_bounds(r.start, 1);
  if (!r.empty()) {
    Bounds end = l.caret_bounds(r.end, 1, textbuf::Bias::Left);
    // An end on the same row gives the true width; otherwise the box runs to the end of the first
    // row.
    float right = end.origin.y == start.origin.y ? end.origin.x : l.rows()[l.row_of(r.start)].width;
    start.size.width = std::max(right - start.origin.x, 1.0f);
  }
  start.origin = start.origin + *g.origin;
  return start;
}

// All or nothing: if one caret has no usable layout or already stands on its edge, no caret moves
// and false tells the caller to go to the edge of the whole line. On success each selection
// collapses to a caret.
bool EditorView::move_to_row_edges(bool end) {
  std::vector<Selection> next;
  for (const auto& sel : editor_.selections()) {
    auto edge = display_row_edge(sel.head, end);
    if (!edge) return false;
    // Already there: the whole line's edge, as without wraps.
    if (*edge == sel.head) return false;
    next.push_back({*edge, *edge});
  }
  editor_.set_selections(std::move(next));
  return true;
}

std::optional<size_t> EditorView::display_row_edge(size_t offset, bool end) const {
  const WrapLayout* l = layout();
  // A last row that does not end where the text does belongs to a different text, so its rows
  // cannot be used for this one.
  if (!l || l->rows().empty() || l->rows().back().end != editor_.text().size()) return std::nullopt;
  const DisplayRow& row = l->rows()[l->row_of(offset)];
  if (!end) return row.start;
  // The end of a wrapped row is the next row's start: stop before its last cluster instead.
  return row.soft_end ? editor_.buffer().prev_boundary(row.end) : row.end;
}

EditorView::EditorView(Context<EditorView>& cx, EditorMode mode, std::string_view text)
    : editor_(mode, text), input_(std::make_shared<Input>(cx.weak_entity())) {
  // The text passed in counts as seen, so the first changed() does not report it as an edit.
  seen_version_ = editor_.buffer().version();
  // The callback holds the shared queue and not the view; edits wait there until reparse() takes
  // them.
  buffer_edits_ = editor_.buffer().on_edit(
      [pending = pending_](const textbuf::EditEvent& ev) { pending->push_back(ev.edit); });
}

// Asks the provider for items at the caret. The new id makes any answer still on its way stale,
// and an open menu stays up until the answer replaces it.
void EditorView::request_menu(Context<EditorView>& cx) {
  if (!provider_) return close_menu();
  const size_t caret = editor_.newest_selection().head;
  menu_request_ = {menu_request_.id + 1, editor_.buffer().version(), caret};
  const uint64_t request = menu_request_.id;
  // A provider that answers at once answers inside this update: the answer is taken here.
  auto immediate = std::make_shared<std::optional<CompletionResponse>>();
  // True only while the call below is running. An answer inside it is put aside and used after the
  // call; a later one goes through the weak handle, as the view may be gone by then.
  auto asking = std::make_shared<bool>(true);
  provider_->request_completions(
      editor_, caret,
      [immediate, asking, request, weak = cx.weak_entity(), app = &cx.app()](CompletionResponse r) {
        if (*asking) {
          *immediate = std::move(r);
          return;
        }
        app->update_weak(weak, [&](EditorView& v, Context<EditorView>& c) {
          v.answer_menu(request, std::move(r), c);
        });
      });
  *asking = false;
  if (*immediate) answer_menu(request, std::move(**immediate), cx);
}

// An answer without items, or with none that match, takes down a menu that was open, since
// build_menu then returns nothing.
void EditorView::answer_menu(uint64_t request, CompletionResponse r, Context<EditorView>& cx) {
  if (request != menu_request_.id || editor_.buffer().version() != menu_request_.version ||
      editor_.newest_selection().head != menu_request_.caret)
    return;
  menu_ = build_menu(std::move(r));
  cx.notify();
}

std::optional<CompletionMenu> EditorView::build_menu(CompletionResponse r) {
  size_t caret = editor_.newest_selection().head;
  if (r.items.empty()) return std::nullopt;
  // The anchor is the earliest start among the items, and at most the caret: caret 12 with items
  // from 8 and 10 gives 8, and the query is the text from 8 to 12.
  menu_anchor_ = caret;
  for (const auto& it : r.items) menu_anchor_ = std::min(menu_anchor_, it.replace_range.start);
  CompletionMenu m(std::move(r), provider_->sort_completions(), provider_->filter_completions(),
                   menu_rows_.first, menu_rows_.second);
  m.set_query(editor_.buffer().slice({menu_anchor_, caret}));
  if (m.empty()) return std::nullopt;
  return m;
}

// Raising the id drops an answer still awaited, which could otherwise open the menu again.
void EditorView::close_menu() {
  menu_.reset();
  ++menu_request_.id;
}

void EditorView::show_completions(Context<EditorView>& cx) {
  request_menu(cx);
  cx.notify();
}

void EditorView::hide_completions(Context<EditorView>& cx) {
  const bool open = menu_.has_value();
  close_menu();
  if (open) cx.notify();
}

std::optional<CompletionItem> EditorView::confirm_completion(Context<EditorView>& cx,
                                                             std::optional<size_t> index) {
  if (!menu_) return std::nullopt;
  auto item = menu_->confirm(editor_, provider_.get(), index);
  // Closed before changed(), which would otherwise refilter the menu against the text just
  // inserted.
  close_menu();
  changed(cx);
  return item;
}

// Called only with a menu open. A caret left of the anchor has left the word, so the menu closes;
// an incomplete list asks the provider again; otherwise the text from anchor to caret is the new
// query, and no match closes the menu.
void EditorView::refilter(Context<EditorView>& cx) {
  size_t caret = editor_.newest_selection().head;
  if (caret < menu_anchor_) {
    close_menu();
  } else if (menu_->incomplete()) {
    request_menu(cx);
  } else {
    menu_->set_query(editor_.buffer().slice({menu_anchor_, caret}));
    if (menu_->empty()) close_menu();
  }
}

void EditorView::typed(std::string_view t, Context<EditorView>& cx) {
  if (menu_ || !provider_ || t.empty()) return;
  if (provider_->is_completion_trigger(editor_, editor_.newest_selection().head, t)) {
    request_menu(cx);
    cx.notify();
  }
}

KeyContext EditorView::key_context() const {
  KeyContext k;
  k.add("Editor");
  switch (editor_.mode()) {
    case EditorMode::SingleLine:
      k.set("mode", "single_line");
      break;
    case EditorMode::AutoHeight:
      k.set("mode", "auto_height");
      break;
    case EditorMode::Full:
      k.set("mode", "full");
      break;
  }
  if (menu_) k.add("showing_completions");
  return k;
}

void EditorView::set_language(std::shared_ptr<const syntax::GrammarRegistry> registry,
                              std::string_view language, Context<EditorView>& cx) {
  registry_ = std::move(registry);
  syntax_ = std::make_unique<syntax::SyntaxTree>(registry_, language);
  // Without a grammar the tree is dropped, and a null syntax_ then means plain text elsewhere in
  // the view.
  if (!syntax_->has_grammar()) syntax_.reset();
  language_ = syntax_ ? std::string(language) : std::string();
  // Queued edits refer to the former tree; the full parse below already includes them.
  pending_->clear();
  if (syntax_) syntax_->parse(editor_.text());
  cx.emit(LanguageChangedEvent{language_});
  if (syntax_) cx.emit(ReparsedEvent{});
  cx.notify();
}

void EditorView::set_syntax_theme(std::shared_ptr<const syntax::SyntaxTheme> theme,
                                  Context<EditorView>& cx) {
  syntax_theme_ = std::move(theme);
  cx.notify();
}

// Brings the tree up to date with the queued edits and tells whether it did. The queue is emptied
// without a tree as well, or it would grow with each edit.
bool EditorView::reparse() {
  if (pending_->empty()) return false;
  if (!syntax_) {
    pending_->clear();
    return false;
  }
  // One edit reparses around it; a batch (several carets, an undo of them) parses afresh, as
  // the texts between its edits are gone.
  if (pending_->size() == 1)
    syntax_->edit(pending_->front(), {}, editor_.text());
  else
    syntax_->parse(editor_.text());
  pending_->clear();
  return true;
}

std::vector<std::pair<Range, Hsla>> EditorView::highlight_colors() const {
  std::vector<std::pair<Range, Hsla>> out;
  if (!syntax_) return out;
  auto theme = syntax_theme_ ? syntax_theme_ : registry_ ? registry_->theme() : nullptr;
  if (!theme) return out;
  const std::string& t = editor_.text();
  // Colours the spans of the whole text, in the order the tree gives them, which decides what Text
  // paints on top.
  for (const auto& span : syntax_->highlights(t, {0, t.size()}))
    if (auto c = theme->color_for(span.capture)) out.push_back({{span.start, span.end}, *c});
  return out;
}

// The common last step after an action, typed text or a mouse press. The version tells edits from
// caret moves, so moving the caret emits no EditedEvent; the tree is updated before the menu, and
// a redraw is asked for either way.
void EditorView::changed(Context<EditorView>& cx) {
  const textbuf::Buffer& b = editor_.buffer();
  if (b.version() != seen_version_) {
    seen_version_ = b.version();
    cx.emit(EditedEvent{});
    cx.emit(TransactionEndedEvent{});
  }
  if (reparse()) cx.emit(ReparsedEvent{});
  if (menu_) refilter(cx);  // the open menu follows the caret and filters by the typed word
  cx.notify();
}

// Binds action A to f on the editor and follows it with changed(), so a handler made this way need
// not report its own edits.
template <typename A, typename F>
static void on(Element& el, Context<EditorView>& cx, F f) {
  el.on_action(cx.listener<A>([f](EditorView& v, const A& a, Window& w, Context<EditorView>& c) {
    f(v.editor(), a, w, c);
    v.changed(c);
  }));
}

void EditorView::bind_actions(Element& el, Context<EditorView>& cx) {
  using E = TextEditor;
  // The tag exists only for its type, from which the lambda gets the action; m is the editor
  // method, and select says whether the selection is extended.
  auto move = [&](auto tag, void (E::*m)(bool), bool select) {
    using A = typename decltype(tag)::type;
    on<A>(el, cx, [m, select](E& e, const A&, Window&, Context<EditorView>&) { (e.*m)(select); });
  };
  auto edit = [&](auto tag, bool (E::*m)()) {
    using A = typename decltype(tag)::type;
    on<A>(el, cx, [m](E& e, const A&, Window&, Context<EditorView>&) { (e.*m)(); });
  };
  move(std::type_identity<MoveLeft>{}, &E::move_left, false);
  move(std::type_identity<MoveRight>{}, &E::move_right, false);
  move(std::type_identity<MoveUp>{}, &E::move_up, false);
  move(std::type_identity<MoveDown>{}, &E::move_down, false);
  move(std::type_identity<SelectLeft>{}, &E::move_left, true);
  move(std::type_identity<SelectRight>{}, &E::move_right, true);
  move(std::type_identity<SelectUp>{}, &E::move_up, true);
  move(std::type_identity<SelectDown>{}, &E::move_down, true);
  move(std::type_identity<MoveToPreviousWordStart>{}, &E::move_word_left, false);
  move(std::type_identity<MoveToNextWordEnd>{}, &E::move_word_right, false);
  move(std::type_identity<SelectToPreviousWordStart>{}, &E::move_word_left, true);
  move(std::type_identity<SelectToNextWordEnd>{}, &E::move_word_right, true);
  move(std::type_identity<MoveToStartOfParagraph>{}, &E::move_to_paragraph_start, false);
  move(std::type_identity<MoveToEndOfParagraph>{}, &E::move_to_paragraph_end, false);
  move(std::type_identity<MoveToBeginning>{}, &E::move_to_beginning, false);
  move(std::type_identity<MoveToEnd>{}, &E::move_to_end, false);
  move(std::type_identity<SelectToBeginning>{}, &E::move_to_beginning, true);
  move(std::type_identity<SelectToEnd>{}, &E::move_to_end, true);
  edit(std::type_identity<Backspace>{}, &E::backspace);
  edit(std::type_identity<Delete>{}, &E::delete_forward);
  edit(std::type_identity<DeleteToEndOfLine>{}, &E::delete_to_line_end);
  edit(std::type_identity<DeleteToPreviousWordStart>{}, &E::delete_word_left);
  edit(std::type_identity<DeleteToNextWordEnd>{}, &E::delete_word_right);
  edit(std::type_identity<Tab>{}, &E::tab);
  edit(std::type_identity<Undo>{}, &E::undo);
  edit(std::type_identity<Redo>{}, &E::redo);
  on<SelectAll>(el, cx,
                [](E& e, const SelectAll&, Window&, Context<EditorView>&) { e.select_all(); });
  on<DeleteToBeginningOfLine>(
      el, cx, [](E& e, const DeleteToBeginningOfLine&, Window&, Context<EditorView>&) {
        e.delete_to_line_start();
      });
  // With soft wraps, the start or end of the row on screen first, then of the whole line.
  el.on_action(cx.listener<MoveToBeginningOfLine>(
      [](EditorView& v, const MoveToBeginningOfLine& a, Window&, Context<EditorView>& c) {
        // move_to_row_edges moves the carets itself when it returns true, so the line move runs
        // only when it is not wanted or did nothing.
        if (!a.stop_at_soft_wraps || !v.move_to_row_edges(false))
          v.editor_.move_to_line_start(false, a.stop_at_indent);
        v.changed(c);
      }));
  el.on_action(cx.listener<MoveToEndOfLine>(
      [](EditorView& v, const MoveToEndOfLine& a, Window&, Context<EditorView>& c) {
        if (!a.stop_at_soft_wraps || !v.move_to_row_edges(true)) v.editor_.move_to_line_end(false);
        v.changed(c);
      }));
  // A single line leaves "enter" to whoever holds it (a dialog confirming, a cell splitting).
  on<Newline>(el, cx, [](E& e, const Newline&, Window& w, Context<EditorView>&) {
    if (!e.newline()) w.propagate();
  });
  on<Copy>(el, cx, [](E& e, const Copy&, Window&, Context<EditorView>& c) {
    if (auto t = e.copy_text(); !t.empty()) c.app().write_clipboard_text(t);
  });
  on<Cut>(el, cx, [](E& e, const Cut&, Window&, Context<EditorView>& c) {
    if (auto t = e.cut(); !t.empty()) c.app().write_clipboard_text(t);
  });
  // The menu's actions: what they do not use goes on to the owner.
  el.on_action(cx.listener<ConfirmCompletion>(
      [](EditorView& v, const ConfirmCompletion&, Window& w, Context<EditorView>& c) {
        if (!v.confirm_completion(c)) w.propagate();
      }));
  el.on_action(
      cx.listener<Cancel>([](EditorView& v, const Cancel&, Window& w, Context<EditorView>& c) {
        if (!v.menu_) return w.propagate();
        v.hide_completions(c);
      }));
  el.on_action(cx.listener<ShowCompletions>([](EditorView& v, const ShowCompletions&, Window&,
                                               Context<EditorView>& c) { v.show_completions(c); }));
  el.on_action(cx.listener<SelectNextCompletion>(
      [](EditorView& v, const SelectNextCompletion&, Window& w, Context<EditorView>& c) {
        if (!v.menu_) return w.propagate();
        v.menu_->select_next();
        c.notify();
      }));
  el.on_action(cx.listener<SelectPreviousCompletion>(
      [](EditorView& v, const SelectPreviousCompletion&, Window& w, Context<EditorView>& c) {
        if (!v.menu_) return w.propagate();
        v.menu_->select_previous();
        c.notify();
      }));
  on<Paste>(el, cx, [](E& e, const Paste&, Window&, Context<EditorView>& c) {
    if (auto t = c.app().read_clipboard_text()) e.paste(*t);
  });
}

std::optional<Element> EditorView::render_menu(Context<EditorView>& cx) const {
  if (!menu_ || menu_->empty()) return std::nullopt;
  // Under the start of the word being completed, where the last frame laid it out: the text
  // before the caret is the same, and the overlay keeps itself inside the window.
  const Geometry& g = *geometry_;
  if (!g.origin || g.layout.rows().empty()) return std::nullopt;
  // The layout may be of a shorter text than the current one, so the anchor is held to its end.
  Bounds word = g.layout.caret_bounds(std::min(menu_anchor_, g.layout.rows().back().end), 1);
  word.origin = word.origin + *g.origin;
  const Theme& t = theme(cx.app());
  Element list = div()
                     .id("completion-menu")
                     .flex_col()
                     .py(px(4))
                     .min_w(px(240))
                     .max_w(px(560))
                     .bg(t.colors.elevated_surface_background)
                     .border(1, t.colors.border)
                     .rounded(6)
                     .shadow();
  const auto& entries = menu_->entries();
  const size_t first = menu_->scroll_top();
  // visible_count() can exceed the entries when the minimum does, hence the min: 3 entries with a
  // minimum of 5 show 3 rows.
  const size_t last = std::min(entries.size(), first + menu_->visible_count());
  for (size_t i = first; i < last; ++i) {
    const CompletionItem& item = menu_->items()[entries[i].item];
    Element row = div()
                      .id("completion-entry-" + std::to_string(i))
                      .flex_row()
                      .items_center()
                      .gap(px(6))
                      .px(px(8))
                      .py(px(3))
                      .cursor(CursorStyle::PointingHand);
    if (menu_->selected() == i) row.bg(t.colors.element_selected);
    if (!item.icon.empty()) row.child(svg(item.icon).size(px(14)).text_color(t.colors.text_muted));
    Element words = div().flex_col().min_w(px(0)).grow().overflow_hidden();
    words.child(text(item.label).text_size(13).whitespace_nowrap());
    if (!item.documentation.empty())
      words.child(text(item.documentation)
                      .text_size(11)
                      .text_color(t.colors.text_muted)
                      .whitespace_nowrap());
    row.child(words);
    // A press on an entry is the menu's: the editor under it keeps its caret.
    row.on_mouse_down(MouseButton::Left, [](const MouseDownEvent&, Window& w, App&) {
      w.stop_propagation();
    });
    // i is captured by value as an entry position; confirm_completion takes that and uses it in
    // place of the selection.
    row.on_click(cx.listener<ClickEvent>(
        [i](EditorView& v, const ClickEvent&, Window& w, Context<EditorView>& c) {
          w.stop_propagation();
          v.confirm_completion(c, i);
        }));
    list.child(row);
  }
  return anchored({word.left(), word.bottom() + 2}, std::move(list));
}

Element EditorView::render(Window& window, Context<EditorView>& cx) {
  // Done on the first render, as it is here that the view gets a window; later renders find the
  // list filled.
  if (subscriptions_.empty()) {
    auto weak = cx.weak_entity();
    auto report = [weak](bool focused) {
      return [weak, focused](Window&, App& app) {
        app.update_weak(weak, [&](EditorView& v, Context<EditorView>& c) {
          // A repeat of the same state is ignored, so the event marks real changes only.
          if (v.was_focused_ == focused) return;
          v.was_focused_ = focused;
          // The menu goes with the keys: none stays drawn over an editor that lost them.
          if (!focused) v.close_menu();
          c.emit(FocusChangedEvent{focused});
          c.notify();
        });
      };
    };
    subscriptions_.push_back(window.on_focus_in(focus_, report(true)));
    subscriptions_.push_back(window.on_focus_out(focus_, report(false)));
  }
  reparse();  // text set from outside the view's actions
  // Marks the layout stale when the text has changed since the last render, because lay_out()
  // compares only width and style.
  if (editor_.buffer().version() != laid_out_version_) {
    geometry_->laid_out = false;
    laid_out_version_ = editor_.buffer().version();
  }
  Text::Marks marks{focus_.is_focused(window), caret_color_, selection_color_};
  Element el =
      div()
          .id("editor")
          .key_context(key_context())
          .track_focus(focus_)
          .input_handler(input_)
          .child(custom(std::make_shared<Text>(geometry_, editor_, marks, highlight_colors())));
  if (auto menu = render_menu(cx)) el.child(std::move(*menu));
  el.on_mouse_down(MouseButton::Left, cx.listener<MouseDownEvent>(
                                          [](EditorView& v, const MouseDownEvent& e, Window& w,
                                             Context<EditorView>& c) { v.mouse_down(e, w, c); }));
  el.on_mouse_drag(cx.listener<MouseMoveEvent>([](EditorView& v, const MouseMoveEvent& e, Window&,
                                                  Context<EditorView>& c) { v.mouse_drag(e, c); }));
  // A click in the field is the field's: a row around it does not act on it too.
  el.on_click([](const ClickEvent&, Window& w, App&) { w.stop_propagation(); });
  bind_actions(el, cx);
  return el;
}

// Gives the text offset for a window point, from the last layout. By default it is the nearest
// boundary; with under it is the start of the character below the point, so the right half of a
// letter gives the offset before it. A boundary at a row's start is kept, as the one before it
// lies on the row above.
std::optional<size_t> EditorView::offset_at(Point window_point, bool under) const {
  const Geometry& g = *geometry_;
  if (!g.laid_out || !g.origin) return std::nullopt;
  const Point p = window_point - *g.origin;
  size_t at = editor_.buffer().clamp(g.layout.offset_at(p));
  // The nearest boundary may be after the character the point is on.
  if (under && at > 0 && at != g.layout.rows()[g.layout.row_of(at)].start &&
      p.x < g.layout.caret_bounds(at, 1).origin.x)
    at = editor_.buffer().prev_boundary(at);
  return at;
}

void EditorView::mouse_down(const MouseDownEvent& e, Window& window, Context<EditorView>& cx) {
  window.stop_propagation();
  focus_.focus(window);
  // The press ends a composition where it stands, and any open menu.
  marked_.reset();
  close_menu();
  const bool word = e.click_count >= 2;
  // Before a first paint there is no layout to ask, and the caret stays where it is.
  size_t at = offset_at(e.position, word).value_or(editor_.newest_selection().head);
  // Only a single press sets the anchor again, so dragging after a double click does not break up
  // the selected word.
  drag_anchor_.reset();
  if (word) {
    editor_.select_range(editor_.word_at(at));
  } else {
    editor_.set_selections({{at, at}});
    drag_anchor_ = at;
  }
  changed(cx);
}

// Keeps one end at the press and moves the other to the pointer. The text does not change, so a
// redraw is enough and changed() is not needed.
void EditorView::mouse_drag(const MouseMoveEvent& e, Context<EditorView>& cx) {
  if (!drag_anchor_) return;
  auto at = offset_at(e.position);
  if (!at) return;
  editor_.set_selections({{*drag_anchor_, *at}});
  cx.notify();
}

}  // namespace kit::editor
