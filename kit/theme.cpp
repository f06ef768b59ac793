/*
 * Builds the light and dark palettes and keeps the active theme as a global of the App. A theme
 * being set first takes on the colours of the stored override, then replaces the global, and then
 * every window is refreshed. Setting an override goes through the same path, using a copy of the
 * active theme. Reading the theme before one was set installs the light one.
 */
#include "kit/theme.hpp"

#include "kit/app.hpp"
#include "kit/window.hpp"

namespace kit {

Theme Theme::light() {
  Theme t;
  t.name = "Light";
  auto& c = t.colors;
  c.background = rgb(0xFFFFFF);
  c.surface_background = rgb(0xF7F7F8);
  c.elevated_surface_background = rgb(0xFFFFFF);
  c.panel_background = rgb(0xF2F2F3);
  c.title_bar_background = rgb(0xF2F2F3);
  c.editor_background = rgb(0xFFFFFF);
  c.editor_foreground = rgb(0x1A1A1A);
  c.border = rgb(0xD9D9DC);
  c.border_variant = rgb(0xE5E5E5);
  c.border_focused = rgb(0x3B82F6);
  c.text = rgb(0x1A1A1A);
  c.text_muted = rgb(0x6B6B73);
  c.text_placeholder = rgb(0x9A9AA1);
  c.text_disabled = rgb(0xB4B4BA);
  c.text_accent = rgb(0xFFFFFF);
  c.accent = rgb(0x2563EB);
  // The last two hex digits are the alpha, so these state colours tint whatever lies beneath: 0x0F
  // is 15 of 255, about 6 percent black.
  c.element_hover = rgba(0x0000000F);
  c.element_active = rgba(0x0000001A);
  c.element_selected = rgba(0x3B82F633);
  c.ghost_element_background = rgba(0x00000000);
  c.ghost_element_hover = rgba(0x0000000F);
  c.ghost_element_active = rgba(0x0000001A);
  c.ghost_element_selected = rgba(0x3B82F626);
  c.drop_target_background = rgba(0x3B82F61F);
  c.icon = rgb(0x3F3F46);
  c.icon_muted = rgb(0x8A8A93);
  c.created = rgb(0x16A34A);
  c.modified = rgb(0xD97706);
  c.deleted = rgb(0xDC2626);
  c.info = rgb(0x2563EB);
  c.success = rgb(0x16A34A);
  c.warning = rgb(0xD97706);
  c.error = rgb(0xDC2626);
  c.hint = rgb(0x7C3AED);
  c.link_frame = rgb(0x0066FF);
  c.query_frame = rgb(0xFF9900);
  c.mark = rgb(0x3B82F6);
  c.divider = rgb(0xE5E5E5);
  return t;
}

Theme Theme::dark() {
  // Starts from the light palette, so a role not assigned below, such as accent or the status
  // colours, keeps its light value. A role added to light() shows up here the same way.
  Theme t = light();
  t.name = "Dark";
  auto& c = t.colors;
  c.background = rgb(0x1E1E22);
  c.surface_background = rgb(0x26262B);
  c.elevated_surface_background = rgb(0x2E2E34);
  c.panel_background = rgb(0x232328);
  c.title_bar_background = rgb(0x232328);
  c.editor_background = rgb(0x1E1E22);
  c.editor_foreground = rgb(0xEDEDEF);
  c.border = rgb(0x3A3A42);
  c.border_variant = rgb(0x303037);
  c.text = rgb(0xEDEDEF);
  c.text_muted = rgb(0xA1A1AA);
  c.text_placeholder = rgb(0x71717A);
  c.text_disabled = rgb(0x52525B);
  // White tints take the place of the light theme's black ones, which would hardly show on dark
  // surfaces.
  c.element_hover = rgba(0xFFFFFF14);
  c.element_active = rgba(0xFFFFFF24);
  c.ghost_element_hover = rgba(0xFFFFFF14);
  c.ghost_element_active = rgba(0xFFFFFF24);
  c.divider = rgb(0x303037);
  return t;
}

Hsla Theme::text_color(TextRole role) const {
  switch (role) {
    case TextRole::Default:
      return colors.text;
    case TextRole::Muted:
      return colors.text_muted;
    case TextRole::Placeholder:
      return colors.text_placeholder;
    case TextRole::Disabled:
      return colors.text_disabled;
    case TextRole::Accent:
      return colors.text_accent;
    case TextRole::Code:
      return colors.text;
  }
  return colors.text;
}

void apply_override(Theme& theme, const ThemeOverride& over) {
  // Each role is a pointer to a ThemeColors member; if a role is listed twice, the later colour
  // wins.
  for (const auto& [role, color] : over.colors) theme.colors.*role = color;
}

const Theme& theme(App& app) {
  if (!app.has_global<Theme>()) app.set_global(Theme::light());
  return app.global<Theme>();
}

void set_theme(App& app, Theme theme) {
  // The override is mixed in before the theme is stored, so readers of the global need not know
  // about it.
  if (app.has_global<ThemeOverride>()) apply_override(theme, app.global<ThemeOverride>());
  app.set_global(std::move(theme));
  for (const auto& handle : app.windows())
    (void)handle.update(app, [](Window& window, App&) { window.refresh(); });
}

void set_theme_override(App& app, ThemeOverride over) {
  // Must come before set_theme, which reads the override back from the App.
  app.set_global(std::move(over));
  Theme active = kit::theme(app);
  set_theme(app, std::move(active));
}

}  // namespace kit
