/*
 * Turns a theme's JSON into an ordered list of highlight names and colours, then answers colour
 * lookups from it. Loading drops entries whose colour does not parse, so lookups meet only usable
 * colours and search the list linearly.
 */
#include "kit/syntax/theme.hpp"

#include <nlohmann/json.hpp>

namespace kit::syntax {

std::optional<Hsla> parse_hex_color(std::string_view s) {
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return std::nullopt;
  uint32_t v = 0;
  for (char c : s.substr(1)) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    // Each digit shifts in four bits, so "#1a2B3c" gives 0x1a2b3c, and the eight digits of the
    // longer form just fill 32 bits.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return s.size() == 9 ? rgba(v) : rgb(v);
}

SyntaxTheme::SyntaxTheme(std::vector<std::pair<std::string, Hsla>> entries)
    : entries_(std::move(entries)) {}

SyntaxTheme SyntaxTheme::from_json(std::string_view json, std::vector<std::string>* skipped) {
  std::vector<std::pair<std::string, Hsla>> out;
  // With exceptions off, malformed JSON yields a discarded value, which fails the object test
  // below and gives an empty theme.
  auto doc = nlohmann::ordered_json::parse(json, nullptr, false);
  if (!doc.is_object()) {
    if (skipped) skipped->push_back("(not an object)");
    return SyntaxTheme{};
  }
  for (const auto& [name, value] : doc.items()) {
    std::optional<Hsla> c;
    if (value.is_string()) c = parse_hex_color(value.get<std::string>());
    if (c)
      out.emplace_back(name, *c);
    else if (skipped)
      skipped->push_back(name);
  }
  return SyntaxTheme(std::move(out));
}

namespace {

// Markup captures under the names themes commonly give them.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"markup.heading", "title"},
    {"markup.italic", "emphasis"},
    {"markup.strong", "emphasis.strong"},
    {"markup.raw", "text.literal"},
    {"markup.link.url", "link_uri"},
    {"markup.link.label", "link_text"},
    {"markup.list.marker", "punctuation.list_marker"},
};

}  // namespace

std::optional<Hsla> SyntaxTheme::color_for(std::string_view capture) const {
  for (;;) {
    for (const auto& [name, color] : entries_)
      if (name == capture) return color;
    // An exact entry beats the alias, and both beat a shorter prefix. "markup.strong" tries
    // "emphasis.strong" next, then "markup"; the alias itself is never shortened to "emphasis".
    for (const auto& [ours, theirs] : kAliases)
      if (ours == capture)
        for (const auto& [name, color] : entries_)
          if (name == theirs) return color;
    size_t dot = capture.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    capture = capture.substr(0, dot);
  }
}

}  // namespace kit::syntax
