/*
 * Measures, wraps and shapes text from a fixed width per character, and keeps shaped lines between
 * frames. The layout cuts text into paragraphs and those into wrapped lines, recording where each
 * starts in the whole text; stack_lines then gives the lines their tops and heights, which line_at
 * relies on. Offsets are in bytes throughout, while widths are summed per decoded code point.
 * LineLayoutCache sits in front of a TextSystem and has a line shaped only when neither of its two
 * maps holds an equal key.
 */
#include "kit/text_system.hpp"

#include <algorithm>
#include <functional>

namespace kit {

namespace {

// Decodes one UTF-8 code point at `i`, advancing it; invalid bytes count as one each.
uint32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length, and the lines below keep its payload bits and append
  // six from each following byte. For C3 A9 the length is 2, and 0x03 shifted by six with 0x29
  // gives 0xE9.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the string is taken as a single byte, so the loop never reads
  // past the end.
  if (i + static_cast<size_t>(len) > s.size()) len = 1;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<size_t>(len);
  return cp;
}

bool is_wide(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
         (cp >= 0x20000 && cp <= 0x3FFFD);
}

// The relative size of the run over each byte, walked forwards.
class ScaleWalk {
 public:
  explicit ScaleWalk(const std::vector<TextRun>& runs) : runs_(runs) {}
  float at(size_t byte) {
    // Wrapping sends the layout back to an earlier byte; the walk then starts over from the first
    // run.
    if (byte < start_) run_ = 0, start_ = 0;
    while (run_ < runs_.size() && byte >= start_ + runs_[run_].len) start_ += runs_[run_++].len;
    return run_ < runs_.size() ? runs_[run_].scale : 1.f;
  }

 private:
  const std::vector<TextRun>& runs_;
  size_t run_ = 0, start_ = 0;
};

}  // namespace

std::vector<TextRun> runs_for_line(const std::vector<TextRun>& runs, size_t start, size_t len,
                                   const ResolvedText& text) {
  if (runs.empty()) {
    TextRun r;
    r.len = len;
    r.color = text.color;
    r.weight = text.weight;
    r.italic = text.italic;
    return {r};
  }
  std::vector<TextRun> out;
  size_t at = 0, end = start + len;
  for (auto& r : runs) {
    // Clips the run to the asked range. With runs of 3 and 4 bytes, start 2 and length 3, the
    // first gives bytes 2 to 3 (length 1) and the second 3 to 5 (length 2).
    size_t lo = std::max(at, start), hi = std::min(at + r.len, end);
    if (lo < hi) {
      out.push_back(r);
      out.back().len = hi - lo;
    }
    at += r.len;
  }
  return out;
}

const TextLine* TextLayout::line_at(float y) const {
  if (lines.empty()) return nullptr;
  // Needs the tops in ascending order, as stack_lines leaves them. With tops 0, 20 and 40, y = 25
  // finds the third line as the first one below, so the second is returned. The pointer is into
  // `lines` and lasts only until that vector changes.
  auto below = std::upper_bound(lines.begin(), lines.end(), y,
                                [](float v, const TextLine& l) { return v < l.top; });
  return below == lines.begin() ? &lines.front() : &*std::prev(below);
}

void TextLayout::stack_lines(const std::vector<TextRun>& runs) {
  float y = 0;
  size_t run = 0, run_start = 0;
  for (auto& line : lines) {
    // Runs are in order and so are lines: the walk goes on from the last line's first run.
    while (run < runs.size() && run_start + runs[run].len <= line.byte_start) {
      run_start += runs[run].len;
      ++run;
    }
    float scale = 1;
    const size_t end = line.byte_start + line.text.size();
    // Walks on with copies of the position, because a run that reaches over this line may also
    // cover the next one.
    for (size_t r = run, at = run_start; r < runs.size() && at < end; at += runs[r++].len)
      if (at + runs[r].len > line.byte_start) scale = std::max(scale, runs[r].scale);
    line.top = y;
    line.height = line_height * scale;
    y += line.height;
  }
  size.height = y;
}

float FixedWidthTextSystem::advance(uint32_t cp, float font_size) {
  return is_wide(cp) ? font_size : font_size / 2;
}

TextLayout FixedWidthTextSystem::layout(std::string_view text, const ResolvedText& style,
                                        std::optional<float> wrap_width,
                                        const std::vector<TextRun>& runs) {
  TextLayout out;
  ScaleWalk scales(runs);
  out.line_height = style.font_size * style.line_height;
  bool wrap = style.wrap && wrap_width;
  size_t line_start = 0;
  while (true) {
    // One paragraph (up to a line break) at a time.
    size_t end = text.find('\n', line_start);
    std::string_view para = text.substr(
        line_start, end == std::string_view::npos ? std::string_view::npos : end - line_start);
    size_t i = 0, seg_start = 0, last_space = std::string_view::npos;
    float width = 0, width_at_space = 0;
    while (i < para.size()) {
      size_t at = i;
      uint32_t cp = next_code_point(para, i);
      // Runs count bytes from the start of the whole text, so the paragraph's offset is added.
      float adv = advance(cp, style.font_size * scales.at(line_start + at));
      // The small margin keeps float rounding from wrapping a line that just fits. Requiring `at >
      // seg_start` puts at least one character on each line, so a width narrower than a character
      // cannot loop forever.
      if (wrap && width + adv > *wrap_width + 0.01f && at > seg_start) {
        // Break after the last space when there is one, else inside the word.
        size_t brk = last_space != std::string_view::npos ? last_space + 1 : at;
        // The space stays in the line's text but not in its width. At font size 10 and wrap width
        // 20, "ab cd" overflows at the d (25), giving "ab " with width 10 and then "cd" from byte
        // 3.
        float w = last_space != std::string_view::npos ? width_at_space : width;
        out.lines.push_back(
            {std::string(para.substr(seg_start, brk - seg_start)), line_start + seg_start, w});
        seg_start = brk;
        i = brk;
        width = 0;
        last_space = std::string_view::npos;
        continue;
      }
      if (cp == ' ') {
        last_space = at;
        width_at_space = width;
      }
      width += adv;
    }
    // Runs even for an empty paragraph, so empty text gives one empty line and a final line break
    // adds one.
    out.lines.push_back({std::string(para.substr(seg_start)), line_start + seg_start, width});
    if (end == std::string_view::npos) break;
    line_start = end + 1;
  }
  for (auto& l : out.lines) out.size.width = std::max(out.size.width, l.width);
  out.stack_lines(runs);
  return out;
}

size_t FixedWidthTextSystem::index_for_x(std::string_view line, const ResolvedText& style,
                                         float x) {
  size_t i = 0;
  float pos = 0;
  while (i < line.size()) {
    size_t at = i;
    float adv = advance(next_code_point(line, i), style.font_size);
    // The middle of a character decides between its two sides: at font size 10 an "a" is 5 wide,
    // so x = 2 gives offset 0 and x = 3 gives offset 1.
    if (x < pos + adv / 2) return at;
    pos += adv;
  }
  return line.size();
}

float FixedWidthTextSystem::x_for_index(std::string_view line, const ResolvedText& style,
                                        size_t index) {
  size_t i = 0;
  float pos = 0;
  while (i < line.size() && i < index) pos += advance(next_code_point(line, i), style.font_size);
  return pos;
}

ShapedLineHandle FixedWidthTextSystem::shape_line(std::string_view text, float font_size,
                                                  bool monospace, std::vector<TextRun> runs) {
  auto line = std::make_shared<ShapedLine>();
  line->text = std::string(text);
  line->runs = std::move(runs);
  line->font_size = font_size;
  line->monospace = monospace;
  size_t i = 0, run = 0, run_end = line->runs.empty() ? text.size() : line->runs[0].len;
  float x = 0;
  while (i < text.size()) {
    while (i >= run_end && run + 1 < line->runs.size()) run_end += line->runs[++run].len;
    // Bytes beyond the last run, or a line without runs, are measured at the line's own size.
    const float scale = i < run_end && run < line->runs.size() ? line->runs[run].scale : 1.f;
    line->boundaries.push_back(i);
    line->xs.push_back(x);
    x += advance(next_code_point(text, i), font_size * scale);
  }
  // The closing entry makes both vectors one longer than the number of characters, which gives the
  // last character a right edge in index_for_x.
  line->boundaries.push_back(text.size());
  line->xs.push_back(x);
  line->width = x;
  return line;
}

size_t ShapedLine::index_for_x(float x) const {
  for (size_t k = 0; k + 1 < xs.size(); ++k)
    if (x < (xs[k] + xs[k + 1]) / 2) return boundaries[k];
  return text.size();
}

float ShapedLine::x_for_index(size_t index) const {
  // Finds the first boundary past `index` and steps back one, so an index inside a multi-byte
  // character gives that character's start, and one past the end gives the full width.
  auto it = std::upper_bound(boundaries.begin(), boundaries.end(), index);
  if (it == boundaries.begin()) return 0;
  return xs[static_cast<size_t>(it - boundaries.begin()) - 1];
}

size_t hash_runs(const std::vector<TextRun>& runs, size_t h) {
  auto mix = [&](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (auto& r : runs) {
    mix(r.len);
    mix(std::hash<float>()(r.color.h + r.color.s * 3 + r.color.l * 7 + r.color.a * 11));
    mix(static_cast<size_t>(r.weight) * 4 + r.italic * 2 + r.underline);
    // Only the presence of a background is hashed. Runs differing just in its colour share a hash,
    // and the key's equality still tells them apart.
    mix(r.background.has_value());
    mix(std::hash<std::string>()(r.family));
    mix(std::hash<float>()(r.scale));
  }
  return h;
}

size_t LineLayoutCache::KeyHash::operator()(const Key& k) const {
  size_t h = std::hash<std::string>()(k.text);
  auto mix = [&](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<float>()(k.font_size));
  mix(k.monospace);
  return hash_runs(k.runs, h);
}

ShapedLineHandle LineLayoutCache::layout_line(std::string_view text, float font_size,
                                              bool monospace, const std::vector<TextRun>& runs) {
  Key key{std::string(text), font_size, monospace, runs};
  if (auto it = current_.find(key); it != current_.end()) return it->second;
  if (auto it = previous_.find(key); it != previous_.end()) {
    auto line = it->second;
    // Moving the entry to current_ carries it through the next finish_frame; the local handle
    // keeps the line alive across the erase.
    previous_.erase(it);
    current_.emplace(std::move(key), line);
    return line;
  }
  auto line = text_.shape_line(text, font_size, monospace, runs);
  ++shaped_;
  current_.emplace(std::move(key), line);
  return line;
}

void LineLayoutCache::finish_frame() {
  // What is left in previous_ was not asked for during this frame and is dropped here, though a
  // handle held elsewhere keeps its line alive.
  previous_ = std::move(current_);
  // A moved-from map has no guaranteed contents, so it is emptied explicitly before the next
  // frame.
  current_.clear();
}

}  // namespace kit
