#pragma once
// A MarkdownView drawn as a text element whose text the mouse selects: a drag selects from the
// press to the pointer, a double click selects a word, and markdown::Copy (bound in the
// "Markdown" key context the element declares) puts the selection on the clipboard. The text
// holds the focus only while something is selected, so a plain click leaves the focus to
// whatever the click is for. The window gives moves only to the elements under the pointer, so
// a drag extends the selection while the pointer is over the text.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/action.hpp"
#include "kit/element.hpp"
#include "kit/markdown/markdown.hpp"

namespace kit::markdown {

struct Copy : ActionOf<Copy> {
  static constexpr std::string_view action_name = "markdown::Copy";
};

inline constexpr std::string_view kKeyContext = "Markdown";

struct ElementStyle {
  float text_size = 14;
  float line_height = 1.6f;  // times the text size
  Hsla text_color;
  Hsla link_color;  // underlined
  Hsla inline_code_background;
  // Code spans and blocks: a family list (the first installed one is used) and a size.
  std::string code_family = "Monospace";
  float code_size = 13;
  Hsla selection_background;
  Hsla search_background;
  Hsla active_search_background;
};

// Called after the user changed the selection, so the element's owner draws it again.
using SelectionChanged = std::function<void(Window&, App&)>;

// `id` names the element within its view.
Element element(const std::shared_ptr<MarkdownView>& view, const ElementStyle& style,
                std::string id, SelectionChanged changed);

// The byte offset in a laid-out text element's text of the character under window point `at`;
// none beside or below its lines.
std::optional<size_t> character_at(const Node& text_node, Point at, App& app);
// The character boundary in the text closest to `at`, a point beside the lines counting as on
// the nearest line.
size_t boundary_near(const Node& text_node, Point at, App& app);

}  // namespace kit::markdown
