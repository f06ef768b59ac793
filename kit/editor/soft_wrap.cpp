/*
 * Cuts a text into display rows for a width and maps between byte offsets and points on them. The
 * constructor splits the text at line breaks and passes each line to wrap_line, which appends to
 * rows_ in ascending order, at least one row even for empty text. Caret and hit-testing queries
 * then read rows_, whose offsets point into the layout's own copy of the text. The TextSystem is
 * held by pointer and asked again by those queries, so it has to outlive the layout.
 */
#include "kit/editor/soft_wrap.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kit::editor {

namespace {

struct BreakDeleter {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakDeleter>;

// The boundaries of one kind within `s` (relative, ascending, without 0, with s.size()).
std::vector<size_t> boundaries(UBreakIteratorType type, std::string_view s) {
  std::vector<size_t> out;
  UErrorCode status = U_ZERO_ERROR;
  // ICU calls do nothing once status holds an error, so failures are checked after the opening
  // calls. Over a UTF-8 UText the boundaries come back as byte offsets: the clusters of "a界" end
  // at 1 and 4. On failure the whole of `s` is one piece, and an empty `s` yields {0}, so callers
  // may use front().
  BreakIterator it(ubrk_open(type, "", nullptr, 0, &status));
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, s.data(), static_cast<int64_t>(s.size()), &status);
  if (U_SUCCESS(status)) ubrk_setUText(it.get(), &ut, &status);
  if (U_SUCCESS(status)) {
    for (int32_t b = ubrk_next(it.get()); b != UBRK_DONE; b = ubrk_next(it.get()))
      out.push_back(static_cast<size_t>(b));
  }
  utext_close(&ut);
  if (out.empty() || out.back() != s.size()) out.push_back(s.size());
  return out;
}

// Spaces at the end of a row hang past the width.
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

WrapLayout::WrapLayout(std::string_view text, TextSystem& text_system, const ResolvedText& style,
                       std::optional<float> width)
    : text_(text),
      text_system_(&text_system),
      style_(style),
      width_(style.wrap ? width : std::nullopt),
      line_height_(style.font_size * style.line_height) {
  // The default member value holds one empty row, which would otherwise stay in front of the real
  // ones. A text ending in a line break gets a last empty row: "a\n" gives {0,1} and {2,2}.
  rows_.clear();
  size_t start = 0;
  for (;;) {
    size_t nl = text_.find('\n', start);
    size_t end = nl == std::string::npos ? text_.size() : nl;
    wrap_line(start, end);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

float WrapLayout::measure(std::string_view s) const {
  return s.empty() ? 0 : text_system_->x_for_index(s, style_, s.size());
}

void WrapLayout::wrap_line(size_t start, size_t end) {
  std::string_view line = std::string_view(text_).substr(start, end - start);
  if (!width_ || line.empty()) {
    rows_.push_back({start, end, measure(line), false});
    return;
  }
  const float limit = *width_ + 0.01f;
  std::vector<size_t> breaks = boundaries(UBRK_LINE, line);
  size_t row = 0;  // relative start of the row being filled
  size_t fit = 0;  // the furthest break that fits on it
  // A break that overflows is not consumed: the row closes at `fit` and the same break is tried
  // again on the next row. With room for five equal characters, "aa bb cc" has breaks 3, 6 and 8;
  // 3 and 6 fit, as the blank after "bb" hangs, 8 does not, and the rows are [0,6) and [6,8).
  for (size_t k = 0; k < breaks.size();) {
    size_t b = breaks[k];
    if (measure(trim_end(line.substr(row, b - row))) <= limit) {
      fit = b;
      ++k;
      continue;
    }
    if (fit <= row) {
      // One word wider than the row: as many clusters as fit, at least one.
      std::vector<size_t> clusters = boundaries(UBRK_CHARACTER, line.substr(row, b - row));
      // Taking the first cluster before measuring keeps the loop moving when even that one is too
      // wide.
      fit = row + clusters.front();
      for (size_t c : clusters) {
        if (measure(line.substr(row, c)) > limit) break;
        fit = row + c;
      }
    }
    rows_.push_back(
        {start + row, start + fit, measure(trim_end(line.substr(row, fit - row))), true});
    row = fit;
  }
  rows_.push_back({start + row, end, measure(trim_end(line.substr(row))), false});
}

Size WrapLayout::size() const {
  float w = 0;
  for (const auto& r : rows_) w = std::max(w, r.width);
  return {width_ ? std::max(w, 0.0f) : w, line_height_ * static_cast<float>(rows_.size())};
}

std::string_view WrapLayout::row_text(size_t row) const {
  const DisplayRow& r = rows_.at(row);
  return std::string_view(text_).substr(r.start, r.end - r.start);
}

size_t WrapLayout::row_of(size_t offset, textbuf::Bias bias) const {
  offset = std::min(offset, text_.size());
  // Finds the last row starting at or before the offset. With wrapped rows [0,6) and [6,8), offset
  // 6 gives the second, and Left steps back to the first.
  auto it = std::upper_bound(rows_.begin(), rows_.end(), offset,
                             [](size_t o, const DisplayRow& r) { return o < r.start; });
  size_t row = it == rows_.begin() ? 0 : static_cast<size_t>(it - rows_.begin()) - 1;
  if (bias == textbuf::Bias::Left && row > 0 && rows_[row].start == offset &&
      rows_[row - 1].soft_end)
    --row;
  return row;
}

Bounds WrapLayout::caret_bounds(size_t offset, float caret_width, textbuf::Bias bias) const {
  size_t row = row_of(offset, bias);
  const DisplayRow& r = rows_[row];
  size_t in_row = std::min(std::max(offset, r.start), r.end) - r.start;
  float x = text_system_ ? text_system_->x_for_index(row_text(row), style_, in_row) : 0;
  return {{x, line_height_ * static_cast<float>(row)}, {caret_width, line_height_}};
}

size_t WrapLayout::offset_at(Point p) const {
  if (p.y < 0) return 0;
  auto row = static_cast<size_t>(line_height_ > 0 ? std::floor(p.y / line_height_) : 0);
  if (row >= rows_.size()) return text_.size();
  const DisplayRow& r = rows_[row];
  size_t in_row =
      text_system_ ? text_system_->index_for_x(row_text(row), style_, std::max(p.x, 0.0f)) : 0;
  size_t at = r.start + std::min(in_row, r.end - r.start);
  // Past the end of a wrapped row stays on it, before the next row's first character.
  if (r.soft_end && at == r.end && at > r.start) {
    // A wrapped row's end is also the next row's start, where row_of puts it by default. So a row
    // [0,6) ending in a space answers 5, not 6; a row of one cluster answers its start.
    std::vector<size_t> clusters = boundaries(UBRK_CHARACTER, row_text(row));
    at = r.start + (clusters.size() > 1 ? clusters[clusters.size() - 2] : 0);
  }
  return at;
}

}  // namespace kit::editor
