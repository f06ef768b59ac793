#pragma once
// Colours for highlight captures: an ordered list of (highlight name, colour). A capture takes
// the colour of its longest name that is a dotted prefix of it ("markup.heading.marker" falls
// back to "markup.heading", then "markup"); markup captures also answer to the names themes
// commonly use ("title", "emphasis", "text.literal", ...). A capture no entry covers keeps the
// text colour.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/color.hpp"

namespace kit::syntax {

// "#rrggbb" (either case) as an opaque colour; nothing for anything else.
std::optional<Hsla> parse_hex_color(std::string_view s);

class SyntaxTheme {
 public:
  SyntaxTheme() = default;
  explicit SyntaxTheme(std::vector<std::pair<std::string, Hsla>> entries);
  // From a JSON object of highlight names to "#rrggbb" strings; entries that are not such a
  // string are skipped and named in `skipped`.
  static SyntaxTheme from_json(std::string_view json, std::vector<std::string>* skipped = nullptr);

  const std::vector<std::pair<std::string, Hsla>>& entries() const { return entries_; }
  std::optional<Hsla> color_for(std::string_view capture) const;

 private:
  std::vector<std::pair<std::string, Hsla>> entries_;
};

}  // namespace kit::syntax
