#pragma once
// The style of a block or text element: flex layout, box edges, colours and text.
#include <optional>
#include <string>

#include "kit/color.hpp"
#include "kit/geometry.hpp"

namespace kit {

struct Length {
  enum class Kind { Auto, Px, Rem, Percent };
  Kind kind = Kind::Auto;
  float value = 0;
  bool operator==(const Length&) const = default;
  bool is_auto() const { return kind == Kind::Auto; }
  // Resolves against a base for percentages (none: treated as auto) and the rem size.
  std::optional<float> resolve(std::optional<float> percent_base, float rem) const {
    switch (kind) {
      case Kind::Auto:
        return std::nullopt;
      case Kind::Px:
        return value;
      case Kind::Rem:
        return value * rem;
      case Kind::Percent:
        if (!percent_base) return std::nullopt;
        return *percent_base * value / 100.f;
    }
    return std::nullopt;
  }
};

inline Length px(float v) {
  return {Length::Kind::Px, v};
}
inline Length rems(float v) {
  return {Length::Kind::Rem, v};
}
inline Length percent(float v) {
  return {Length::Kind::Percent, v};
}
inline Length relative(float fraction) {
  return percent(fraction * 100);
}
inline Length auto_length() {
  return {};
}
inline Length full() {
  return percent(100);
}

enum class FlexDirection { Row, Column };
enum class Align { Start, Center, End, Stretch };
enum class Justify { Start, Center, End, SpaceBetween };
enum class Position { Relative, Absolute };
enum class Overflow { Visible, Clip, Scroll };
enum class BorderStyle { Solid, Dashed };
enum class CursorStyle { Arrow, PointingHand, IBeam, ResizeColumn, ResizeRow, Crosshair };
enum class FontWeight { Normal, Medium, Semibold, Bold };

// Text roles: the theme maps them to colours, the text system to fonts.
enum class TextRole { Default, Muted, Placeholder, Disabled, Accent, Code };

struct TextStyle {
  std::optional<float> font_size;  // px; inherited when absent
  std::optional<Hsla> color;
  std::optional<TextRole> role;
  std::optional<FontWeight> weight;
  std::optional<bool> italic;
  std::optional<bool> monospace;
  std::optional<bool> wrap;          // normal wrapping (default) or one line
  std::optional<float> line_height;  // multiple of the font size
};

// Text attributes after inheritance from the ancestors.
struct ResolvedText {
  float font_size = 16;
  Hsla color = {0, 0, 0.1f, 1};
  TextRole role = TextRole::Default;
  FontWeight weight = FontWeight::Normal;
  bool italic = false;
  bool monospace = false;
  bool wrap = true;
  float line_height = 1.25f;
  bool operator==(const ResolvedText&) const = default;
};

struct Style {
  bool visible = true;
  bool display_none = false;
  FlexDirection direction = FlexDirection::Column;
  float grow = 0, shrink = 1;
  Length basis;
  Length width, height, min_width, min_height, max_width, max_height;
  Edges<Length> padding = Edges<Length>::all(px(0));
  Edges<Length> margin = Edges<Length>::all(px(0));  // auto margins take free space
  Length gap = px(0);
  Position position = Position::Relative;
  Edges<Length> inset;  // absolute placement; auto sides are free
  Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;
  std::optional<Align> align_items;  // default stretch
  std::optional<Align> align_self;
  Justify justify = Justify::Start;

  std::optional<Hsla> background;
  Edges<float> border_widths;
  Hsla border_color = {0, 0, 0, 0};
  BorderStyle border_style = BorderStyle::Solid;
  float corner_radius = 0;
  bool shadow = false;
  float opacity = 1;
  std::optional<CursorStyle> cursor;
  TextStyle text;
};

// Partial styles laid over a base one: hover, drag-over, group hover.
struct StyleRefinement {
  std::optional<Hsla> background = std::nullopt;
  std::optional<Hsla> border_color = std::nullopt;
  std::optional<Edges<float>> border_widths = std::nullopt;
  std::optional<Hsla> text_color = std::nullopt;
  std::optional<float> opacity = std::nullopt;
  std::optional<CursorStyle> cursor = std::nullopt;
  static StyleRefinement bg(Hsla c) {
    StyleRefinement r;
    r.background = c;
    return r;
  }
  void apply(Style& s) const {
    if (background) s.background = background;
    if (border_color) s.border_color = *border_color;
    if (border_widths) s.border_widths = *border_widths;
    if (text_color) s.text.color = text_color;
    if (opacity) s.opacity = *opacity;
    if (cursor) s.cursor = cursor;
  }
};

}  // namespace kit
