#pragma once
// A cell's Markdown rendered (by cmark) into display text with styled runs: headings,
// emphasis, strong, code spans and blocks (highlighted through the grammar registry), links,
// lists and block quotes. Runs keep the source bytes they came from, so search matches given
// as source ranges land on the right display text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/focus.hpp"
#include "kit/input.hpp"
#include "kit/subscription.hpp"
#include "kit/syntax/syntax.hpp"

namespace kit::markdown {

struct Style {
  int heading = 0;  // 1..6
  bool strong = false;
  bool italic = false;
  bool code = false;   // a code span or block
  bool quote = false;  // inside a block quote
  int list_depth = 0;
  std::string link;           // the destination of a link
  std::string capture;        // the syntax capture of highlighted code
  std::optional<Hsla> color;  // the capture's colour in the registry's theme
  bool search = false;        // inside a search match
  bool active_search = false;
  bool operator==(const Style&) const = default;
};

struct Run {
  size_t start = 0, end = 0;           // in the display text
  std::optional<size_t> source_start;  // where its text lies in the source, when it is literal
  Style style;
};

struct Rendered {
  std::string text;  // blocks separated by newlines
  std::vector<Run> runs;
  std::optional<size_t> scroll_target;  // display offset of the active search match
};

struct Search {
  std::vector<syntax::Span> matches;  // source byte ranges (capture unused)
  std::optional<size_t> active;
};

Rendered render(std::string_view source, const syntax::GrammarRegistry* registry,
                const Search* search = nullptr);

// Holds a cell's source and its rendering; renders again only when either changes. It also
// holds what the user selected of the display text (markdown_element.hpp draws it and lets
// the mouse make it); a new source ends the selection.
class MarkdownView {
 public:
  explicit MarkdownView(std::shared_ptr<const syntax::GrammarRegistry> registry)
      : registry_(std::move(registry)), focus_(FocusHandle::create()) {}
  void set_source(std::string source);
  void set_search(Search search);
  const Rendered& rendered();
  int render_count() const { return renders_; }

  // Display-text bytes, start before end; empty when nothing is selected.
  TextRange selection() const { return selection_; }
  // Clamped to the display text.
  void select(TextRange range);
  std::string selected_text();
  // The word holding the character at `offset` (that character alone when it is no word's);
  // false when the offset lies past the text.
  bool select_word_at(size_t offset);

  // A press at a display offset, then drags extend the selection from there until release.
  void press(size_t offset);
  bool pressed() const { return anchor_.has_value(); }
  // Returns whether the selection changed.
  bool drag_to(size_t offset);
  void release() { anchor_.reset(); }

  // The text takes the focus while it has a selection, so the copy key reaches it.
  const FocusHandle& focus_handle() const { return focus_; }
  // The watch that ends the selection when the focus leaves; replaced by the next one.
  void keep_focus_watch(Subscription watch) { focus_watch_ = std::move(watch); }

 private:
  size_t clamp(size_t offset);

  std::shared_ptr<const syntax::GrammarRegistry> registry_;
  std::string source_;
  Search search_;
  std::optional<Rendered> rendered_;
  int renders_ = 0;
  TextRange selection_;
  std::optional<size_t> anchor_;
  FocusHandle focus_;
  Subscription focus_watch_;
};

}  // namespace kit::markdown
