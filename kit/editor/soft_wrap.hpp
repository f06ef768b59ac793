#pragma once
// The rows a text is shown in at a width: its lines, each wrapped at the line-break
// opportunities of Unicode (between words, and between CJK characters, which have no spaces),
// never inside a grapheme cluster; a word wider than the width breaks between clusters. The
// caret's rectangle and hit-testing follow the rows, so painting and the input method's
// candidate window need nothing more.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/geometry.hpp"
#include "kit/style.hpp"
#include "kit/text/buffer.hpp"
#include "kit/text_system.hpp"

namespace kit::editor {

struct DisplayRow {
  size_t start = 0, end = 0;  // bytes of the text, without the line break
  float width = 0;
  bool soft_end = false;  // wrapped: the next row goes on with the same line
};

class WrapLayout {
 public:
  WrapLayout() = default;
  // No width (or a style that does not wrap): one row per line.
  WrapLayout(std::string_view text, TextSystem& text_system, const ResolvedText& style,
             std::optional<float> width);

  const std::vector<DisplayRow>& rows() const { return rows_; }
  std::optional<float> width() const { return width_; }
  float line_height() const { return line_height_; }
  Size size() const;
  std::string_view row_text(size_t row) const;

  // The row of a caret at `offset`. Where a row wraps, the caret is at the start of the next
  // row with Bias::Right and at the end of the earlier one with Bias::Left.
  size_t row_of(size_t offset, textbuf::Bias bias = textbuf::Bias::Right) const;
  // The caret's rectangle, relative to the text's top-left: its x in its row, the row's line
  // box, `caret_width` wide.
  Bounds caret_bounds(size_t offset, float caret_width = 2,
                      textbuf::Bias bias = textbuf::Bias::Right) const;
  // The offset nearest to a point relative to the text's top-left.
  size_t offset_at(Point p) const;

 private:
  float measure(std::string_view s) const;
  void wrap_line(size_t start, size_t end);

  std::string text_;
  TextSystem* text_system_ = nullptr;
  ResolvedText style_;
  std::optional<float> width_;
  float line_height_ = 0;
  std::vector<DisplayRow> rows_{DisplayRow{}};
};

}  // namespace kit::editor
