/*
 * Turns Markdown into plain text plus styled runs, and keeps the selection over that text. render
 * walks the cmark tree once in document order; a Builder appends text and looks up where each
 * literal sits in the source, then apply_search splits the runs at match borders. Matches are in
 * source offsets, while selections and the scroll target are in rendered-text offsets.
 * MarkdownView renders on demand and reuses the result until set_source or set_search drops it.
 */
#include "kit/markdown/markdown.hpp"

#include <cmark.h>

#include <algorithm>
#include <memory>

#include "kit/text/buffer.hpp"

namespace kit::markdown {

namespace {

// State of one render call. It only views the source, which must outlive it. Line ends added by
// end_block belong to no run, so the runs need not cover the whole text.
struct Builder {
  std::string_view source;
  const syntax::GrammarRegistry* registry = nullptr;
  std::vector<size_t> line_starts{0};
  size_t cursor = 0;  // literals are looked for from here on, in order
  Style style;
  Rendered out;

  size_t offset_of(int line, int column) const {
    if (line < 1) return cursor;
    size_t row = std::min(static_cast<size_t>(line - 1), line_starts.size() - 1);
    return std::min(source.size(), line_starts[row] + static_cast<size_t>(std::max(column - 1, 0)));
  }

  // Moves the cursor past each hit, so a repeated word matches its next occurrence. A hit more
  // than 256 bytes ahead is refused, since jumping there would lose the literals in between; the
  // cursor then stays put.
  std::optional<size_t> locate(std::string_view literal) {
    if (literal.empty()) return std::nullopt;
    size_t at = source.find(literal, cursor);
    // A literal rewritten by cmark (escapes, entities) is not in the source as it is.
    if (at == std::string_view::npos || at > cursor + 256) return std::nullopt;
    cursor = at + literal.size();
    return at;
  }

  // When `src` is set, the text must equal the source bytes from there on, one for one:
  // apply_search carries offsets over between the two. Generated text passes none.
  void emit(std::string_view t, std::optional<size_t> src, const Style& s) {
    if (t.empty()) return;
    size_t start = out.text.size();
    out.text += t;
    out.runs.push_back({start, out.text.size(), src, s});
  }

  // Adds at most one newline and none at the very start, so callers may end a block twice without
  // making blank lines.
  void end_block() {
    if (!out.text.empty() && out.text.back() != '\n') out.text += '\n';
  }

  void code_block(std::string_view literal, std::string_view info) {
    std::optional<size_t> src = locate(literal);
    // The language ends at a blank, tab or brace: "cpp {1}" gives "cpp", while "{1}" gives an
    // empty name and no highlighting.
    std::string lang(info.substr(0, info.find_first_of(" \t{")));
    // One capture name per byte of the literal; an empty one means unstyled code.
    std::vector<std::string> caps(literal.size());
    if (registry && !lang.empty()) {
      // The deleter does nothing because the caller owns the registry; the tree is local and ends
      // before this call returns.
      syntax::SyntaxTree tree(
          std::shared_ptr<const syntax::GrammarRegistry>(registry, [](auto*) {}), lang);
      if (tree.has_grammar()) {
        tree.parse(literal);
        // Sorted outermost first: inner captures overwrite.
        for (const auto& sp : tree.highlights(literal, {0, literal.size()}))
          for (size_t i = sp.start; i < sp.end && i < caps.size(); ++i) caps[i] = sp.capture;
      }
    }
    Style s = style;
    s.code = true;
    auto theme = registry ? registry->theme() : nullptr;
    // Neighbouring bytes with the same capture form one run, so the captures k, k, none, n give
    // the runs [0, 2), [2, 3) and [3, 4).
    for (size_t i = 0; i < literal.size();) {
      size_t j = i;
      while (j < literal.size() && caps[j] == caps[i]) ++j;
      s.capture = caps[i];
      s.color = theme && !s.capture.empty() ? theme->color_for(s.capture) : std::nullopt;
      emit(literal.substr(i, j - i), src ? std::optional<size_t>(*src + i) : std::nullopt, s);
      i = j;
    }
  }
};

// Splits runs at search-match boundaries and marks the matches.
void apply_search(Rendered& r, const Search& search) {
  if (search.matches.empty()) return;
  std::vector<Run> runs;
  for (const Run& run : r.runs) {
    // Generated text such as bullets and line breaks has no source offset a match could be
    // compared with.
    if (!run.source_start) {
      runs.push_back(run);
      continue;
    }
    size_t s0 = *run.source_start, len = run.end - run.start;
    // Cuts are relative to the run. A run at source 10 of length 8 with a match [12, 15) gets the
    // cuts 0, 2, 5, 8, and only the piece from 2 to 5 is marked.
    std::vector<size_t> cuts{0, len};
    for (const auto& m : search.matches) {
      if (m.start > s0 && m.start < s0 + len) cuts.push_back(m.start - s0);
      if (m.end > s0 && m.end < s0 + len) cuts.push_back(m.end - s0);
    }
    std::sort(cuts.begin(), cuts.end());
    // Touching matches give the same cut twice, which would make an empty piece.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      Run piece = run;
      piece.start = run.start + cuts[k];
      piece.end = run.start + cuts[k + 1];
      piece.source_start = s0 + cuts[k];
      for (size_t m = 0; m < search.matches.size(); ++m) {
        const auto& match = search.matches[m];
        // No match border lies inside a piece, so its first byte decides for all of it.
        if (match.start <= s0 + cuts[k] && s0 + cuts[k] < match.end) {
          piece.style.search = true;
          if (search.active == m) {
            piece.style.active_search = true;
            // The active match can span several runs; the target is the start of its earliest
            // piece.
            if (!r.scroll_target || piece.start < *r.scroll_target) r.scroll_target = piece.start;
          }
        }
      }
      runs.push_back(std::move(piece));
    }
  }
  r.runs = std::move(runs);
}

}  // namespace

Rendered render(std::string_view source, const syntax::GrammarRegistry* registry,
                const Search* search) {
  Builder b;
  b.source = source;
  b.registry = registry;
  for (size_t i = 0; i < source.size(); ++i)
    if (source[i] == '\n') b.line_starts.push_back(i + 1);
  std::unique_ptr<cmark_node, void (*)(cmark_node*)> doc(
      cmark_parse_document(source.data(), source.size(), CMARK_OPT_DEFAULT), cmark_node_free);
  // Declared after the document, so the iterator is freed before the tree it walks.
  std::unique_ptr<cmark_iter, void (*)(cmark_iter*)> it(cmark_iter_new(doc.get()), cmark_iter_free);
  std::vector<Style> stack;
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it.get());
    cmark_node_type type = cmark_node_get_type(n);
    const char* lit = cmark_node_get_literal(n);
    std::string_view literal = lit ? lit : "";
    bool container = ev == CMARK_EVENT_ENTER || ev == CMARK_EVENT_EXIT;
    // Starting the search at the block keeps a literal from matching earlier text that was
    // skipped, such as a link address. The maximum keeps the cursor from going back.
    if (ev == CMARK_EVENT_ENTER && type >= CMARK_NODE_FIRST_BLOCK &&
        type <= CMARK_NODE_LAST_BLOCK && cmark_node_get_start_line(n) > 0)
      b.cursor = std::max(
          b.cursor, b.offset_of(cmark_node_get_start_line(n), cmark_node_get_start_column(n)));
    switch (type) {
      case CMARK_NODE_TEXT:
        b.emit(literal, b.locate(literal), b.style);
        break;
      case CMARK_NODE_CODE: {
        // A copy, because leaf nodes get no exit event that would restore the style.
        Style s = b.style;
        s.code = true;
        b.emit(literal, b.locate(literal), s);
        break;
      }
      case CMARK_NODE_HTML_INLINE:
        b.emit(literal, b.locate(literal), b.style);
        break;
      case CMARK_NODE_SOFTBREAK:
        // A search match that spans this break is marked on both sides, but not on the space.
        b.emit(" ", std::nullopt, b.style);
        break;
      case CMARK_NODE_LINEBREAK:
        b.emit("\n", std::nullopt, b.style);
        break;
      case CMARK_NODE_CODE_BLOCK: {
        const char* info = cmark_node_get_fence_info(n);
        b.code_block(literal, info ? info : "");
        b.end_block();
        break;
      }
      case CMARK_NODE_HTML_BLOCK:
        b.emit(literal, b.locate(literal), b.style);
        b.end_block();
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        b.end_block();
        b.emit("―", std::nullopt, b.style);
        b.end_block();
        break;
      default:
        if (!container) break;
        if (ev == CMARK_EVENT_ENTER) {
          // Saved for every container, even one that changes no style, because each exit pops one
          // entry.
          stack.push_back(b.style);
          if (type == CMARK_NODE_HEADING) b.style.heading = cmark_node_get_heading_level(n);
          if (type == CMARK_NODE_STRONG) b.style.strong = true;
          if (type == CMARK_NODE_EMPH) b.style.italic = true;
          if (type == CMARK_NODE_BLOCK_QUOTE) b.style.quote = true;
          if (type == CMARK_NODE_LIST) ++b.style.list_depth;
          if (type == CMARK_NODE_LINK) {
            const char* url = cmark_node_get_url(n);
            b.style.link = url ? url : "";
          }
          if (type == CMARK_NODE_ITEM) {
            // An item without a paragraph leaves its marker's line open, so it is ended here.
            b.end_block();
            cmark_node* list = cmark_node_parent(n);
            std::string marker = "• ";
            if (list && cmark_node_get_list_type(list) == CMARK_ORDERED_LIST) {
              // The number is the list's start plus the count of earlier siblings: the third item
              // of a list starting at 3 gets 3 + 2 = 5.
              int k = cmark_node_get_list_start(list);
              for (cmark_node* p = cmark_node_previous(n); p; p = cmark_node_previous(p)) ++k;
              marker = std::to_string(k) + ". ";
            }
            // The enclosing list has already raised the depth to at least 1, so the subtraction
            // cannot wrap. Depth 1 has no indent, depth 2 has two spaces.
            b.emit(std::string(2 * static_cast<size_t>(b.style.list_depth - 1), ' ') + marker,
                   std::nullopt, b.style);
          }
        } else {
          if (!stack.empty()) {
            b.style = stack.back();
            stack.pop_back();
          }
          if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) b.end_block();
        }
        break;
    }
  }
  if (!b.out.text.empty() && b.out.text.back() == '\n') b.out.text.pop_back();
  // The last run of a code or HTML block may have included the newline just removed.
  for (auto& r : b.out.runs) r.end = std::min(r.end, b.out.text.size());
  if (search) apply_search(b.out, *search);
  // A member is not moved implicitly on return; without the move the text and runs would be
  // copied.
  return std::move(b.out);
}

void MarkdownView::set_source(std::string source) {
  // Setting the same text again keeps the selection and the rendered result.
  if (source == source_) return;
  source_ = std::move(source);
  rendered_.reset();
  selection_ = {};
  anchor_.reset();
}

void MarkdownView::set_search(Search search) {
  search_ = std::move(search);
  // The selection stays, because a search changes only the runs and not the text its offsets refer
  // to.
  rendered_.reset();
}

const Rendered& MarkdownView::rendered() {
  if (!rendered_) {
    rendered_ = render(source_, registry_.get(), &search_);
    ++renders_;
  }
  return *rendered_;
}

// Steps back from UTF-8 continuation bytes (10xxxxxx) to the start of the character: offset 1
// inside a leading two-byte "é" becomes 0.
size_t MarkdownView::clamp(size_t offset) {
  const std::string& text = rendered().text;
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && (text[offset] & 0xC0) == 0x80) --offset;
  return offset;
}

void MarkdownView::select(TextRange range) {
  size_t a = clamp(range.start), b = clamp(range.end);
  // Ordered here, so a drag towards the start of the text gives a valid range too.
  selection_ = {std::min(a, b), std::max(a, b)};
}

std::string MarkdownView::selected_text() {
  select(selection_);  // the text may have been rendered again since
  return rendered().text.substr(selection_.start, selection_.length());
}

bool MarkdownView::select_word_at(size_t offset) {
  const std::string& text = rendered().text;
  if (offset >= text.size()) return false;
  textbuf::Buffer buffer(text);
  size_t at = buffer.clamp(offset);
  size_t end = buffer.next_word_end(at);
  size_t start = buffer.prev_word_start(end);
  // The word found may not contain the position, for example between words; then just the one
  // character there is selected.
  if (start > at || end <= at) {
    start = at;
    end = buffer.next_boundary(at);
  }
  select({start, end});
  // Without an anchor, further drag_to calls leave the selected word alone until the next press.
  anchor_.reset();
  return true;
}

void MarkdownView::press(size_t offset) {
  anchor_ = clamp(offset);
  selection_ = {};
}

// The anchor stays where the press put it, so the drag can cross it either way. Returns whether
// the selection changed, and false without a press.
bool MarkdownView::drag_to(size_t offset) {
  if (!anchor_) return false;
  TextRange before = selection_;
  select({*anchor_, offset});
  return selection_ != before;
}

}  // namespace kit::markdown
