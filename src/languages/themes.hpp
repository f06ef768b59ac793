#pragma once
// Theme definitions in our JSON format: a name, "appearance" ("light" or "dark"), "ui" with
// colour roles named like kit::ThemeColors' fields, and "syntax" with capture colours. Roles
// a file leaves out keep the kit's light or dark default.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "kit/syntax/theme.hpp"
#include "kit/theme.hpp"
#include "src/languages/assets.hpp"

namespace ulvane::languages {

struct LoadedTheme {
  kit::Theme ui;
  std::shared_ptr<const kit::syntax::SyntaxTheme> syntax;
  bool dark = false;
};

// An error names what is wrong: not JSON, no name, an unknown appearance, a colour that is
// not "#rrggbb", an unknown role.
base::Result<LoadedTheme> theme_from_json(std::string_view json);

// The colours the client lays over whichever theme is active.
kit::ThemeOverride light_theme_override();
// Makes `theme` the active one with the client's colours laid over it.
void install_theme(kit::App& app, kit::Theme theme);

// Every "themes/<family>/<family>.json" of the assets, sorted by path. A theme that does not
// load is logged once and left out.
std::vector<LoadedTheme> load_themes(const EmbeddedAssets& assets);

}  // namespace ulvane::languages
