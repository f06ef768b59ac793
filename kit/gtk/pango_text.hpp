#pragma once
// Text shaping and layout on Pango: the font map picks fallbacks (CJK, colour emoji) itself.
#include <pango/pangocairo.h>

#include "kit/text_system.hpp"

namespace kit {

// Colours of kit's HSL model for Cairo.
struct Rgba {
  double r, g, b, a;
};
Rgba to_rgba(Hsla c);

class PangoTextSystem final : public TextSystem {
 public:
  PangoTextSystem();
  ~PangoTextSystem() override;
  PangoTextSystem(const PangoTextSystem&) = delete;
  PangoTextSystem& operator=(const PangoTextSystem&) = delete;

  TextLayout layout(std::string_view text, const ResolvedText& style,
                    std::optional<float> wrap_width) override;
  size_t index_for_x(std::string_view line, const ResolvedText& style, float x) override;
  float x_for_index(std::string_view line, const ResolvedText& style, size_t index) override;
  ShapedLineHandle shape_line(std::string_view text, float font_size, bool monospace,
                              std::vector<TextRun> runs) override;

  // Takes the font options and transform of a Cairo target (HiDPI, antialiasing).
  void update_for(cairo_t* cr) { pango_cairo_update_context(cr, context_); }
  // A layout of one line with its runs' attributes, for painting (the caller unrefs it).
  PangoLayout* line_layout(std::string_view text, float font_size, bool monospace,
                           const std::vector<TextRun>& runs, FontWeight weight, bool italic);

 private:
  PangoContext* context_;
};

}  // namespace kit
