#pragma once
// Text measurement, wrapping and shaping come from the platform (Pango in the windowed
// backend); shaped lines are cached between frames by LineLayoutCache.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/style.hpp"

namespace kit {

// A stretch of a line's bytes sharing one style. Runs cover the line in order.
struct TextRun {
  size_t len = 0;
  Hsla color;
  FontWeight weight = FontWeight::Normal;
  bool italic = false;
  bool underline = false;
  std::optional<Hsla> background;  // highlights and selections
  // A face of its own (a family list, e.g. "Monaco,Monospace"; empty: the line's) and a size
  // relative to the line's.
  std::string family;
  float scale = 1;
  bool operator==(const TextRun&) const = default;
};
// A hash of runs for caches keyed by them.
size_t hash_runs(const std::vector<TextRun>& runs, size_t seed = 0);

// A line shaped once: where each character boundary lies, for painting and for placing the
// cursor. Handles are shared and immutable.
class ShapedLine {
 public:
  std::string text;
  std::vector<TextRun> runs;
  float font_size = 0;
  bool monospace = false;
  float width = 0;
  std::vector<size_t> boundaries;  // byte offsets of character starts, then text.size()
  std::vector<float> xs;           // x of each boundary

  // Byte offset of the boundary closest to x.
  size_t index_for_x(float x) const;
  // x of the boundary at or before `index`.
  float x_for_index(size_t index) const;
};
using ShapedLineHandle = std::shared_ptr<const ShapedLine>;

// The runs of the bytes [start, start + len) of a text, from offset 0 of that line; without
// runs, one run of the text's own look.
std::vector<TextRun> runs_for_line(const std::vector<TextRun>& runs, size_t start, size_t len,
                                   const ResolvedText& text);

struct TextLine {
  std::string text;
  size_t byte_start = 0;
  float width = 0;
  // The line's box below the text's top: a line holding larger runs (a heading) is taller.
  float top = 0;
  float height = 0;
};

struct TextLayout {
  std::vector<TextLine> lines;
  float line_height = 0;  // of a line at the text's own size
  Size size;
  // The line at y below the text's top; above the first line the first, below the last the
  // last. None without lines.
  const TextLine* line_at(float y) const;
  // Stacks the lines from the top, each as tall as `line_height` times the largest relative
  // size among the runs over it (never less than once), and sets the height.
  void stack_lines(const std::vector<TextRun>& runs);
};

class TextSystem {
 public:
  virtual ~TextSystem() = default;
  // Lays the text out in lines no wider than `wrap_width` when given (and style.wrap); runs
  // that change the face or the size are measured in theirs, and a line is as tall as its
  // largest run needs.
  virtual TextLayout layout(std::string_view text, const ResolvedText& style,
                            std::optional<float> wrap_width,
                            const std::vector<TextRun>& runs = {}) = 0;
  // Byte offset in `line` closest to x (for cursor placement by text components).
  virtual size_t index_for_x(std::string_view line, const ResolvedText& style, float x) = 0;
  virtual float x_for_index(std::string_view line, const ResolvedText& style, size_t index) = 0;
  // Shapes one line (no line breaks) with its style runs; runs change colour, weight, slant,
  // underline, background, family and relative size.
  virtual ShapedLineHandle shape_line(std::string_view text, float font_size, bool monospace,
                                      std::vector<TextRun> runs) = 0;
};

// Shaped lines kept across frames: a line asked for in this frame or the last one is handed
// back without shaping it again; lines no frame asked for are let go at the frame's end.
class LineLayoutCache {
 public:
  explicit LineLayoutCache(TextSystem& text) : text_(text) {}
  ShapedLineHandle layout_line(std::string_view text, float font_size, bool monospace,
                               const std::vector<TextRun>& runs);
  void finish_frame();
  size_t shaped_count() const { return shaped_; }  // lines shaped so far, for tests

 private:
  struct Key {
    std::string text;
    float font_size;
    bool monospace;
    std::vector<TextRun> runs;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  TextSystem& text_;
  std::unordered_map<Key, ShapedLineHandle, KeyHash> current_, previous_;
  size_t shaped_ = 0;
};

// Every code point is half the font size wide, East Asian wide ones and emoji the full
// size: a deterministic model for headless layout.
class FixedWidthTextSystem final : public TextSystem {
 public:
  TextLayout layout(std::string_view text, const ResolvedText& style,
                    std::optional<float> wrap_width,
                    const std::vector<TextRun>& runs = {}) override;
  size_t index_for_x(std::string_view line, const ResolvedText& style, float x) override;
  float x_for_index(std::string_view line, const ResolvedText& style, size_t index) override;
  ShapedLineHandle shape_line(std::string_view text, float font_size, bool monospace,
                              std::vector<TextRun> runs) override;
  static float advance(uint32_t code_point, float font_size);
};

}  // namespace kit
