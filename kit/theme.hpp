#pragma once
// Colour roles that views name instead of fixed colours, kept as a global of the App.
#include "kit/color.hpp"
#include "kit/style.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kit {

class App;

struct ThemeColors {
  Hsla background, surface_background, elevated_surface_background, panel_background;
  Hsla title_bar_background;
  // The text editor's area and its text.
  Hsla editor_background, editor_foreground;
  Hsla border, border_variant, border_focused;
  // text_accent is the text drawn on `accent` (a filled button, a badge); `accent` itself is
  // the colour for accented text and marks on the window's own background.
  Hsla text, text_muted, text_placeholder, text_disabled, text_accent;
  Hsla accent;
  Hsla element_hover, element_active, element_selected;
  // Elements without a fill of their own (list rows, tabs, icon buttons) in their states.
  Hsla ghost_element_background, ghost_element_hover, ghost_element_active,
      ghost_element_selected;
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

// Colours laid over whatever theme is active, by role: the App's one override slot.
struct ThemeOverride {
  std::vector<std::pair<Hsla ThemeColors::*, Hsla>> colors;
};
void apply_override(Theme& theme, const ThemeOverride& over);

// The active theme; a light one is installed when none was set.
const Theme& theme(App& app);
// Makes `theme` the active one, with the override laid over it, and redraws every window.
void set_theme(App& app, Theme theme);
// Replaces the override and applies it to the active theme (and to every later one).
void set_theme_override(App& app, ThemeOverride over);

}  // namespace kit
