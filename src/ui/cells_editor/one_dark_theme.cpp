/*
 * Builds the syntax theme from a fixed table that pairs highlight capture names with hex colours.
 * Each call parses the table again and returns a new immutable theme, which callers can share.
 */
#include "src/ui/cells_editor/one_dark_theme.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace ulvane::ui::cells_editor {

namespace {

// The names must match the captures that highlight queries emit; those of query_sql_highlights,
// such as "storageclass" and "function.call", have their entries here, apart from "spell". The
// array size must be updated with the rows: too small fails to compile, while too large quietly
// adds blank pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kEntries{{
    {"comment", "#7F838C"},
    {"comment.doc", "#7f848e"},
    {"conditional", "#c678dd"},
    {"attribute", "#d19a66"},
    {"boolean", "#d19a66"},
    {"constant", "#d19a66"},
    {"constructor", "#e06c75"},
    {"embedded", "#abb2bf"},
    {"emphasis", "#c678dd"},
    {"emphasis.strong", "#c678dd"},
    {"enum", "#56b6c2"},
    {"field", "#e06c75"},
    {"float", "#d19a66"},
    {"function", "#61afef"},
    {"function.method", "#61afef"},
    {"function.call", "#61afef"},
    {"keyword", "#c678dd"},
    {"keyword.operator", "#c678dd"},
    {"link_text", "#61afef"},
    {"link_uri", "#61afef"},
    {"number", "#d19a66"},
    {"operator", "#abb2bf"},
    {"parameter", "#e06c75"},
    {"predictive", "#4d5970"},
    {"property", "#e06c75"},
    {"punctuation", "#abb2bf"},
    {"punctuation.bracket", "#abb2bf"},
    {"punctuation.delimiter", "#abb2bf"},
    {"punctuation.list_marker", "#d07277"},
    {"string", "#98c379"},
    {"string.escape", "#56b6c2"},
    {"string.regex", "#e06c75"},
    {"string.special", "#e06c75"},
    {"string.special.symbol", "#e06c75"},
    {"storageclass", "#c678dd"},
    {"tag", "#e06c75"},
    {"text.literal", "#98c379"},
    {"title", "#d07277"},
    {"type", "#e5c07b"},
    {"type.builtin", "#e5c07b"},
    {"type.qualifier", "#c678dd"},
    {"variable", "#e06c75"},
    {"variable.special", "#e5c07b"},
    {"variant", "#61afef"},
}};

}  // namespace

std::shared_ptr<const kit::syntax::SyntaxTheme> create_one_dark_pro_syntax_theme() {
  std::vector<std::pair<std::string, kit::Hsla>> entries;
  entries.reserve(kEntries.size());
  // The names are copied into strings the theme owns. value() demands that every colour in the
  // table parses, so a mistyped one shows up when the theme is first built.
  for (const auto& [name, hex] : kEntries)
    entries.emplace_back(std::string(name), kit::syntax::parse_hex_color(hex).value());
  return std::make_shared<const kit::syntax::SyntaxTheme>(std::move(entries));
}

}  // namespace ulvane::ui::cells_editor
