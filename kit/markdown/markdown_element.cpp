/*
 * Turns a view's rendered Markdown into one text element and maps mouse points back to byte
 * offsets in that text. At build time the styled runs become pieces that cover the whole text, are
 * cut again at the selection's ends, and go to the element as text runs. The mouse listeners work
 * the other way: they find the laid-out line near the pointer, shape it with the same runs and
 * turn x into an offset for the view's selection. The highlight is fixed when the element is
 * built, so listeners call `changed` to have it drawn again.
 */
#include "kit/markdown/markdown_element.hpp"

#include <algorithm>
#include <cmath>

#include "kit/window.hpp"

namespace kit::markdown {

namespace {

// A stretch of display text, `end` excluded, with a single look; `look.len` is left for text_runs
// to set, since a selection may still cut the piece.
struct Piece {
  size_t start = 0, end = 0;
  TextRun look;
};

// Headings are drawn larger by level, their lines as much taller.
float heading_scale(int level) {
  constexpr float kScales[] = {2.f, 1.5f, 1.25f};
  // Levels 4 to 6 get 1, so only the bold weight sets them apart from body text.
  return level >= 1 && level <= 3 ? kScales[level - 1] : 1.f;
}

// The looks of the display text, covering all of it in order.
std::vector<Piece> pieces(const Rendered& rendered, const ElementStyle& style) {
  std::vector<Piece> out;
  size_t at = 0;
  auto plain = [&](size_t up_to) {
    if (up_to > at) {
      TextRun look;
      look.color = style.text_color;
      out.push_back({at, up_to, look});
    }
    at = up_to;
  };
  for (const auto& run : rendered.runs) {
    // An empty run, or one starting before `at`, is dropped, which keeps the pieces in order and
    // free of overlap: after a run 5 to 9, a run 7 to 12 is skipped, and plain() covers from 9 up
    // to the next accepted run.
    if (run.start < at || run.end <= run.start) continue;
    plain(run.start);
    const Style& s = run.style;
    TextRun look;
    look.color = s.color.value_or(style.text_color);
    if (s.heading > 0 || s.strong) look.weight = FontWeight::Bold;
    if (s.heading > 0) look.scale = heading_scale(s.heading);
    look.italic = s.italic;
    // Comes after the heading scale and replaces it; the default sizes give 13 / 14, about 0.93.
    if (s.code) {
      look.family = style.code_family;
      look.scale = style.code_size / style.text_size;
    }
    // Code with a highlight colour gets no background here. The search background below is set
    // last, so it wins over this one.
    if (s.code && !s.color) look.background = style.inline_code_background;
    if (!s.link.empty()) {
      look.color = style.link_color;
      look.underline = true;
    }
    if (s.search)
      look.background = s.active_search ? style.active_search_background : style.search_background;
    out.push_back({run.start, run.end, look});
    at = run.end;
  }
  plain(rendered.text.size());
  return out;
}

// Cuts each piece into the parts before, inside and after the selection. Clamping handles every
// overlap: for a piece 10 to 20, a selection 15 to 30 gives 10 to 15 plain and 15 to 20 selected,
// while a selection 0 to 5 collapses to 10 and leaves the piece whole. A run carries a length but
// no start, so the runs must follow one another without gaps.
std::vector<TextRun> text_runs(const Rendered& rendered, TextRange selection,
                               const ElementStyle& style) {
  std::vector<TextRun> runs;
  auto add = [&](size_t start, size_t end, TextRun look) {
    if (end <= start) return;
    look.len = end - start;
    runs.push_back(look);
  };
  for (const Piece& p : pieces(rendered, style)) {
    const size_t lo = std::clamp(selection.start, p.start, p.end);
    const size_t hi = std::clamp(selection.end, p.start, p.end);
    add(p.start, lo, p.look);
    TextRun selected = p.look;
    selected.background = style.selection_background;
    add(lo, hi, selected);
    add(hi, p.end, p.look);
  }
  return runs;
}

// The laid-out line nearest to `at` with the point's x in it; none when the node has no lines,
// or, when `strict`, when the point lies beside or below them.
struct LineHit {
  const TextLine* line;
  float dx;
};
std::optional<LineHit> line_at(const Node& node, Point at, bool strict) {
  const auto& layout = node.layout;
  const float dy = at.y - layout.bounds.top();
  const float dx = at.x - layout.bounds.left();
  const TextLine* line = layout.text_layout.line_at(dy);
  if (!line) return std::nullopt;
  // The bottom edge already counts as below, but a point exactly on the right edge passes;
  // character_at settles that case.
  if (strict && (dy < 0 || dy >= layout.text_layout.size.height)) return std::nullopt;
  if (strict && (dx < 0 || dx > line->width)) return std::nullopt;
  return LineHit{line, std::clamp(dx, 0.f, line->width)};
}

// The line shaped with the runs over it, so a heading's wider glyphs are hit where drawn.
ShapedLineHandle shaped(const Node& node, const TextLine& line, App& app) {
  const ResolvedText& style = node.layout.text;
  return app.text_system().shape_line(
      line.text, style.font_size, style.monospace,
      runs_for_line(node.runs(), line.byte_start, line.text.size(), style));
}

// Installs the watch before moving the focus, so losing the focus later clears the selection and
// reports it. The watch holds the view weakly because the view stores the subscription: a strong
// pointer would make a cycle.
void take_focus(const std::shared_ptr<MarkdownView>& view, const SelectionChanged& changed,
                Window& window) {
  if (view->focus_handle().is_focused(window)) return;
  std::weak_ptr<MarkdownView> weak = view;
  view->keep_focus_watch(
      window.on_focus_out(view->focus_handle(), [weak, changed](Window& w, App& app) {
        auto v = weak.lock();
        if (!v || v->selection().empty()) return;
        v->select({});
        changed(w, app);
      }));
  window.focus(view->focus_handle());
}

}  // namespace

std::optional<size_t> character_at(const Node& text_node, Point at, App& app) {
  auto hit = line_at(text_node, at, true);
  if (!hit) return std::nullopt;
  const std::string& line = hit->line->text;
  const ShapedLineHandle glyphs = shaped(text_node, *hit->line, app);
  // The character under the point starts at the last boundary at or left of it.
  const auto& xs = glyphs->xs;
  // upper_bound finds the first boundary right of the point, and the one before it starts the
  // character: with xs 0, 8, 16 and dx 10 it finds 16, so k is 1.
  auto right = std::upper_bound(xs.begin(), xs.end(), hit->dx);
  if (right == xs.begin()) return std::nullopt;
  size_t k = static_cast<size_t>(right - xs.begin()) - 1;
  if (glyphs->boundaries[k] >= line.size() && k > 0) --k;  // the far edge of the last one
  const size_t index = glyphs->boundaries[k];
  // Reached on an empty line, whose one boundary is also its end.
  if (index >= line.size()) return std::nullopt;
  return hit->line->byte_start + index;
}

size_t boundary_near(const Node& text_node, Point at, App& app) {
  auto hit = line_at(text_node, at, false);
  if (!hit) return 0;
  return hit->line->byte_start + shaped(text_node, *hit->line, app)->index_for_x(hit->dx);
}

Element element(const std::shared_ptr<MarkdownView>& view, const ElementStyle& style,
                std::string id, SelectionChanged changed) {
  // Calling an empty std::function throws, so a missing callback becomes one that does nothing.
  if (!changed) changed = [](Window&, App&) {};
  const Rendered& rendered = view->rendered();
  Element el = text(rendered.text)
                   .id(std::move(id))
                   .key_context(kKeyContext)
                   .track_focus(view->focus_handle())
                   .text_size(style.text_size)
                   .line_height(style.line_height)
                   .text_color(style.text_color)
                   .text_runs(text_runs(rendered, view->selection(), style));
  // The listeners live in the node, so they hold it weakly.
  std::weak_ptr<Node> node = el.ptr();
  std::weak_ptr<MarkdownView> weak = view;
  el.on_mouse_down(MouseButton::Left,
                   [node, weak, changed](const MouseDownEvent& event, Window& window, App& app) {
                     auto n = node.lock();
                     auto v = weak.lock();
                     if (!n || !v) return;
                     // Returns before press(), so a double click sets no drag anchor; a third
                     // click in a row is handled as an ordinary press.
                     if (event.click_count == 2) {
                       auto at = character_at(*n, event.position, app);
                       if (!at || !v->select_word_at(*at)) return;
                       take_focus(v, changed, window);
                       changed(window, app);
                       return;
                     }
                     // Read before press() can alter the selection; with nothing selected before,
                     // a press asks for no redraw.
                     const bool had_selection = !v->selection().empty();
                     v->press(boundary_near(*n, event.position, app));
                     if (had_selection) changed(window, app);
                   });
  el.on_mouse_move([node, weak, changed](const MouseMoveEvent& event, Window& window, App& app) {
    auto n = node.lock();
    auto v = weak.lock();
    // The button may be down from a press that began elsewhere; pressed() keeps such a move from
    // selecting text.
    if (!n || !v || event.pressed_button != MouseButton::Left || !v->pressed()) return;
    if (!v->drag_to(boundary_near(*n, event.position, app))) return;
    if (!v->selection().empty()) take_focus(v, changed, window);
    changed(window, app);
  });
  el.on_mouse_up(MouseButton::Left, [weak](const MouseUpEvent&, Window&, App&) {
    if (auto v = weak.lock()) v->release();
  });
  // A release outside the text never reached it: a press elsewhere ends the drag.
  el.on_mouse_down_out([weak](const MouseDownEvent&, Window&, App&) {
    if (auto v = weak.lock()) v->release();
  });
  el.on_action<Copy>([weak](const Copy&, Window& window, App& app) {
    auto v = weak.lock();
    // With nothing to copy, the action is passed on rather than swallowed, and the clipboard keeps
    // its content.
    if (!v || v->selection().empty()) {
      window.propagate();
      return;
    }
    app.write_clipboard_text(v->selected_text());
  });
  return el;
}

}  // namespace kit::markdown
