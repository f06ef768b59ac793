/*
 * Turns theme JSON into kit themes and holds the fixed light colours laid over whichever theme is
 * active. load_themes reads each family's file and passes its text to theme_from_json, which
 * starts from a kit default and replaces the colours the file names. install_theme then activates
 * a theme together with light_theme_override. The parser and the override both resolve colour
 * names through kRoles, so that table decides which names exist.
 */
#include "src/languages/themes.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "src/logging/logging.hpp"

namespace ulvane::languages {

namespace {

using Role = kit::Hsla kit::ThemeColors::*;

// Maps the key used in a theme's "ui" object to the kit::ThemeColors field it sets. A field
// without a row here is an unknown role to theme_from_json, which rejects the whole theme, while
// light_theme_override passes over the name without a word.
constexpr std::pair<std::string_view, Role> kRoles[] = {
    {"background", &kit::ThemeColors::background},
    {"surface_background", &kit::ThemeColors::surface_background},
    {"elevated_surface_background", &kit::ThemeColors::elevated_surface_background},
    {"panel_background", &kit::ThemeColors::panel_background},
    {"title_bar_background", &kit::ThemeColors::title_bar_background},
    {"editor_background", &kit::ThemeColors::editor_background},
    {"editor_foreground", &kit::ThemeColors::editor_foreground},
    {"border", &kit::ThemeColors::border},
    {"border_variant", &kit::ThemeColors::border_variant},
    {"border_focused", &kit::ThemeColors::border_focused},
    {"text", &kit::ThemeColors::text},
    {"text_muted", &kit::ThemeColors::text_muted},
    {"text_placeholder", &kit::ThemeColors::text_placeholder},
    {"text_disabled", &kit::ThemeColors::text_disabled},
    {"text_accent", &kit::ThemeColors::text_accent},
    {"accent", &kit::ThemeColors::accent},
    {"element_hover", &kit::ThemeColors::element_hover},
    {"element_active", &kit::ThemeColors::element_active},
    {"element_selected", &kit::ThemeColors::element_selected},
    {"ghost_element_background", &kit::ThemeColors::ghost_element_background},
    {"ghost_element_hover", &kit::ThemeColors::ghost_element_hover},
    {"ghost_element_active", &kit::ThemeColors::ghost_element_active},
    {"ghost_element_selected", &kit::ThemeColors::ghost_element_selected},
    {"drop_target_background", &kit::ThemeColors::drop_target_background},
    {"icon", &kit::ThemeColors::icon},
    {"icon_muted", &kit::ThemeColors::icon_muted},
    {"created", &kit::ThemeColors::created},
    {"modified", &kit::ThemeColors::modified},
    {"deleted", &kit::ThemeColors::deleted},
    {"info", &kit::ThemeColors::info},
    {"success", &kit::ThemeColors::success},
    {"warning", &kit::ThemeColors::warning},
    {"error", &kit::ThemeColors::error},
    {"hint", &kit::ThemeColors::hint},
    {"link_frame", &kit::ThemeColors::link_frame},
    {"query_frame", &kit::ThemeColors::query_frame},
    {"mark", &kit::ThemeColors::mark},
    {"divider", &kit::ThemeColors::divider},
};

// Empty for a non-string as well as for text that is no colour; the caller turns both into one
// error that names the key. The type test must come first, since get_ref throws on a JSON value of
// another type.
std::optional<kit::Hsla> color_of(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  return kit::syntax::parse_hex_color(v.get_ref<const std::string&>());
}

}  // namespace

// Stops at the first problem and returns no partly filled theme.
base::Result<LoadedTheme> theme_from_json(std::string_view json) {
  // With exceptions switched off, malformed text yields a discarded value, which is not an object
  // and so fails the next test just as an array or a number does.
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return base::fail(base::ErrorKind::invalid, "not a JSON object");
  // The order of the tests matters: operator[] on a missing key would insert a null, and
  // get<std::string> throws on a non-string.
  if (!doc.contains("name") || !doc["name"].is_string() || doc["name"].get<std::string>().empty())
    return base::fail(base::ErrorKind::invalid, "no name");
  std::string appearance = doc.contains("appearance") && doc["appearance"].is_string()
                               ? doc["appearance"].get<std::string>()
                               : "";
  if (appearance != "light" && appearance != "dark")
    return base::fail(base::ErrorKind::invalid, "appearance \"{}\" is neither light nor dark",
                      appearance);
  LoadedTheme out;
  out.dark = appearance == "dark";
  // Copies a complete default theme, so it has to come before the name and the "ui" colours, which
  // it would otherwise overwrite.
  out.ui = out.dark ? kit::Theme::dark() : kit::Theme::light();
  out.ui.name = doc["name"].get<std::string>();
  if (doc.contains("ui")) {
    if (!doc["ui"].is_object()) return base::fail(base::ErrorKind::invalid, "ui is not an object");
    for (const auto& [key, value] : doc["ui"].items()) {
      const Role* role = nullptr;
      // The binding refers to the table's own element, so the pointer kept in role stays valid
      // after the loop.
      for (const auto& [name, r] : kRoles)
        if (name == key) role = &r;
      if (!role) return base::fail(base::ErrorKind::invalid, "unknown colour role {}", key);
      auto c = color_of(value);
      if (!c) return base::fail(base::ErrorKind::invalid, "ui.{} is not a #rrggbb colour", key);
      // Writes through the member pointer: for the key "text_muted" this assigns
      // out.ui.colors.text_muted.
      out.ui.colors.*(*role) = *c;
    }
  }
  std::vector<std::pair<std::string, kit::Hsla>> syntax;
  if (doc.contains("syntax")) {
    if (!doc["syntax"].is_object())
      return base::fail(base::ErrorKind::invalid, "syntax is not an object");
    // Unlike the "ui" roles, capture names are not checked against a list; a name the highlighter
    // does not know is kept, and only its colour must parse.
    for (const auto& [key, value] : doc["syntax"].items()) {
      auto c = color_of(value);
      if (!c) return base::fail(base::ErrorKind::invalid, "syntax.{} is not a #rrggbb colour", key);
      syntax.emplace_back(key, *c);
    }
  }
  // Built even when the file has no "syntax" object, so a loaded theme has a non-null syntax
  // pointer.
  out.syntax = std::make_shared<kit::syntax::SyntaxTheme>(std::move(syntax));
  return out;
}

// Resolves each name below to its ThemeColors member through kRoles and pairs it with the parsed
// colour.
kit::ThemeOverride light_theme_override() {
  // The client's fixed colours: white surfaces, black text, and the blue selection states of
  // rows and list items; everything else stays the active theme's.
  static constexpr std::pair<std::string_view, std::string_view> kColors[] = {
      {"border_variant", "#f8f9fa"},
      {"elevated_surface_background", "#ffffff"},
      {"surface_background", "#ffffff"},
      {"background", "#ffffff"},
      {"ghost_element_background", "#ffffff"},
      {"ghost_element_hover", "#f0f0f0"},
      {"ghost_element_active", "#BBDEFB"},
      {"ghost_element_selected", "#E3F2FD"},
      {"text", "#000000"},
      {"text_muted", "#666666"},
      {"text_accent", "#ffffff"},
      {"title_bar_background", "#80808026"},
      {"panel_background", "#80808019"},
      {"editor_foreground", "#000000"},
      {"editor_background", "#f5f5f5"},
  };
  kit::ThemeOverride over;
  for (const auto& [key, hex] : kColors) {
    // The parse result is dereferenced unchecked, so each colour in the list above must be one
    // that parse_hex_color accepts. A name that kRoles lacks adds nothing to the override.
    for (const auto& [name, role] : kRoles)
      if (name == key) over.colors.emplace_back(role, *kit::syntax::parse_hex_color(hex));
  }
  return over;
}

// The override does not depend on the theme passed in: a dark theme gets the same white surfaces
// and black text, and keeps its own colours only for roles the override leaves out.
void install_theme(kit::App& app, kit::Theme theme) {
  kit::set_theme(app, std::move(theme));
  kit::set_theme_override(app, light_theme_override());
}

// One bad theme does not stop the others: it is skipped, and the result may be shorter than the
// list of families or empty.
std::vector<LoadedTheme> load_themes(const EmbeddedAssets& assets) {
  std::vector<LoadedTheme> out;
  for (const auto& family : assets.list("themes")) {
    // The family name serves as both folder and file name, so "nord" is looked up as
    // "themes/nord/nord.json".
    std::string path = "themes/" + family + "/" + family + ".json";
    auto bytes = assets.load(path);
    if (!bytes.ok() || !bytes->has_value()) continue;  // a licence file, not a family
    auto theme = theme_from_json((*bytes)->text());
    if (!theme.ok()) {
      ULV_WARN("ulvane::assets", "theme {} does not load: {}", path, theme.error());
      continue;
    }
    out.push_back(std::move(*theme));
  }
  return out;
}

}  // namespace ulvane::languages
