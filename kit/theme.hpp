#pragma once
// Colour roles that views name instead of fixed colours, kept as a global of the App.
#include "kit/color.hpp"
#include "kit/style.hpp"

namespace kit {

class App;

struct ThemeColors {
  Hsla background, surface_background, elevated_surface_background, panel_background;
  Hsla border, border_variant, border_focused;
  Hsla text, text_muted, text_placeholder, text_disabled, text_accent;
  Hsla element_hover, element_active, element_selected;
  Hsla ghost_element_hover, ghost_element_selected;
  Hsla drop_target_background;
  Hsla icon, icon_muted;
  // Status roles.
  Hsla created, modified, deleted, info, success, warning, error, hint;
  // Rows of the cells editor: the frame of a selected reference or embed and of a selected
  // query cell, the bar of a marked cell, and the indentation guides and root separators.
  Hsla link_frame, query_frame, mark, divider;
};

struct Theme {
  std::string name;
  ThemeColors colors;
  float ui_font_size = 14;
  float label_small = 12;  // px of small labels
  static Theme light();
  static Theme dark();
  Hsla text_color(TextRole role) const;
};

// The active theme; a light one is installed when none was set.
const Theme& theme(App& app);

}  // namespace kit
