#pragma once
// What a frame paints, in order: the backend draws it, the headless platform keeps it.
#include <string>
#include <variant>
#include <vector>

#include "kit/style.hpp"
#include "kit/text_system.hpp"

namespace kit {

struct QuadPrimitive {
  Bounds bounds;
  std::optional<Hsla> background;
  Edges<float> border_widths;
  Hsla border_color;
  BorderStyle border_style = BorderStyle::Solid;
  float corner_radius = 0;
  bool shadow = false;
  float opacity = 1;
};

struct TextPrimitive {
  Point origin;  // top-left of the line box
  std::string text;
  ResolvedText style;
  float width = 0;
  // The shaped line with its style runs (colour, weight, slant, underline, background).
  ShapedLineHandle line;
  // The height of the line box the glyphs are centred in; 0: the style's line height.
  float height = 0;
  float box_height() const { return height > 0 ? height : style.font_size * style.line_height; }
};

struct ImagePrimitive {
  Bounds bounds;
  std::string source;  // a path or a name the backend resolves
  float corner_radius = 0;
  bool svg = false;
  std::optional<Hsla> tint;
};

struct ClipPush {
  Bounds bounds;
};
struct ClipPop {};

using Primitive = std::variant<QuadPrimitive, TextPrimitive, ImagePrimitive, ClipPush, ClipPop>;

struct Scene {
  std::vector<Primitive> primitives;
  void clear() { primitives.clear(); }
};

}  // namespace kit
