#pragma once
// Text measurement and wrapping come from the platform (Pango in the windowed backend).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/style.hpp"

namespace kit {

struct TextLine {
  std::string text;
  size_t byte_start = 0;
  float width = 0;
};

struct TextLayout {
  std::vector<TextLine> lines;
  float line_height = 0;
  Size size;
};

class TextSystem {
 public:
  virtual ~TextSystem() = default;
  // Lays the text out in lines no wider than `wrap_width` when given (and style.wrap).
  virtual TextLayout layout(std::string_view text, const ResolvedText& style,
                            std::optional<float> wrap_width) = 0;
  // Byte offset in `line` closest to x (for cursor placement by text components).
  virtual size_t index_for_x(std::string_view line, const ResolvedText& style, float x) = 0;
  virtual float x_for_index(std::string_view line, const ResolvedText& style, size_t index) = 0;
};

// Every code point is half the font size wide, East Asian wide ones and emoji the full
// size: a deterministic model for headless layout.
class FixedWidthTextSystem final : public TextSystem {
 public:
  TextLayout layout(std::string_view text, const ResolvedText& style,
                    std::optional<float> wrap_width) override;
  size_t index_for_x(std::string_view line, const ResolvedText& style, float x) override;
  float x_for_index(std::string_view line, const ResolvedText& style, size_t index) override;
  static float advance(uint32_t code_point, float font_size);
};

}  // namespace kit
