/*
 * Checks how PangoTextSystem shapes single lines, lays out wrapped text and reuses earlier work.
 * Positions in the results are byte offsets into the UTF-8 string, while widths and heights are
 * compared with each other or derived from font size and line height, so the expectations do not
 * depend on the metrics of one font. The cache test watches layouts_made() to tell reused results
 * from new ones.
 */
#include <gtest/gtest.h>

#include "kit/gtk/pango_text.hpp"

namespace kit {
namespace {

TEST(PangoText, CaretStopsAreGraphemesAndWrappingBreaksBetweenWords) {
  PangoTextSystem text;
  // "é" as e + combining accent, a family emoji (one ZWJ sequence), and two ideographs.
  std::string s = "ae\u0301👨\u200d👩\u200d👧你好";
  auto line = text.shape_line(s, 16, false, {});
  // In bytes: "a" takes 1 and the accented e takes 1 + 2, so the emoji starts at 4. The family is
  // three 4-byte emoji and two 3-byte joiners, 18 in all, so the ideographs start at 22 and 25 and
  // the string ends at 28.
  size_t e = 1, emoji = 1 + 3, cjk = emoji + std::string("👨\u200d👩\u200d👧").size();
  std::vector<size_t> expected{0, e, emoji, cjk, cjk + 3, s.size()};
  EXPECT_EQ(line->boundaries, expected);
  ASSERT_EQ(line->xs.size(), expected.size());
  for (size_t i = 1; i < line->xs.size(); ++i) EXPECT_GT(line->xs[i], line->xs[i - 1]) << i;
  EXPECT_FLOAT_EQ(line->xs.back(), line->width);
  // xs[3] is the caret stop before the first ideograph; one pixel past it is still nearest to that
  // stop.
  EXPECT_EQ(text.index_for_x(s, {.font_size = 16}, line->xs[3] + 1), cjk);

  ResolvedText style;
  style.font_size = 16;
  auto one = text.layout("alpha beta gamma", style, std::nullopt);
  ASSERT_EQ(one.lines.size(), 1u);
  // Three quarters of the one-line width forces a break. The space before the break stays with the
  // first line, so the second starts at byte 11, at "gamma".
  auto wrapped = text.layout("alpha beta gamma", style, one.size.width * 0.75f);
  ASSERT_GE(wrapped.lines.size(), 2u);
  EXPECT_EQ(wrapped.lines[0].byte_start, 0u);
  EXPECT_EQ(wrapped.lines[1].byte_start, std::string("alpha beta ").size());
  auto paragraphs = text.layout("one\ntwo", style, std::nullopt);
  ASSERT_EQ(paragraphs.lines.size(), 2u);
  EXPECT_EQ(paragraphs.lines[0].text, "one");
  // The line break is left out of the first line's text but still counts in offsets: "one" and its
  // break take bytes 0 to 3.
  EXPECT_EQ(paragraphs.lines[1].byte_start, 4u);
  EXPECT_FLOAT_EQ(paragraphs.size.height, 2 * 16 * style.line_height);
}

TEST(PangoText, RunsTakeTheirOwnFamilyListAndRelativeSize) {
  PangoTextSystem text;
  const std::string s = "iiiMMM";
  // Returns the widths of "iii" and "MMM". The text is ASCII, so there is one caret stop per byte
  // and xs can be indexed with byte offsets 3 and 6.
  auto advances = [&](std::string family, float scale) {
    TextRun look;
    look.len = s.size();
    look.family = std::move(family);
    look.scale = scale;
    auto line = text.shape_line(s, 14, false, {look});
    return std::pair{line->xs[3], line->xs[6] - line->xs[3]};
  };
  // The body face is proportional; a family list falls back to the installed fixed-width face.
  auto [body_i, body_m] = advances("", 1);
  EXPECT_LT(body_i * 1.5f, body_m);
  auto [code_i, code_m] = advances("NoSuchFaceInstalled,Monospace", 1);
  EXPECT_NEAR(code_i, code_m, 0.5f);
  auto [big_i, big_m] = advances("", 1.5f);
  EXPECT_NEAR(big_m, body_m * 1.5f, body_m * 0.1f);
}

TEST(PangoText, ALineWithALargerRunIsTallerAndMeasuredInItsSize) {
  PangoTextSystem text;
  ResolvedText style;
  style.font_size = 14;
  style.line_height = 1.6f;
  const std::string s = "Heading\nbody";
  TextRun big;
  big.len = 8;  // the heading and its line break
  big.scale = 2;
  TextRun plain;
  plain.len = 4;
  auto layout = text.layout(s, style, std::nullopt, {big, plain});
  ASSERT_EQ(layout.lines.size(), 2u);
  // A line's height follows its largest run: 2 × 14 × 1.6 = 44.8 for the heading and 22.4 for the
  // body, 67.2 together.
  EXPECT_FLOAT_EQ(layout.lines[0].height, 2 * 14 * 1.6f);
  EXPECT_FLOAT_EQ(layout.lines[1].top, layout.lines[0].height);
  EXPECT_FLOAT_EQ(layout.lines[1].height, 14 * 1.6f);
  EXPECT_FLOAT_EQ(layout.size.height, 3 * 14 * 1.6f);
  auto flat = text.layout(s, style, std::nullopt);
  EXPECT_NEAR(layout.lines[0].width, 2 * flat.lines[0].width, flat.lines[0].width * 0.15f);
  // At a width the body text fits in, the larger heading wraps.
  const float width = flat.lines[0].width * 3.5f;
  // Shows that the width itself is enough at the normal size, so the wrapping below comes from the
  // doubled run alone.
  ASSERT_EQ(text.layout("Heading words here", style, width).lines.size(), 1u);
  // The byte length of "Heading words here", so the run covers the whole text.
  big.len = 18;
  auto wrapped = text.layout("Heading words here", style, width, {big});
  EXPECT_GE(wrapped.lines.size(), 2u);
  for (const auto& line : wrapped.lines) EXPECT_FLOAT_EQ(line.height, 2 * 14 * 1.6f);
}

TEST(PangoText, TextsMeasuredAndLinesPaintedBeforeAreNotLaidOutAgain) {
  PangoTextSystem text;
  ResolvedText style;
  style.font_size = 14;
  auto first = text.layout("alpha beta", style, 200.f);
  // Later counts are taken relative to this one, so the cost of the first layout does not matter.
  const auto made = text.layouts_made();
  // Another colour or role does not move a line; another width or size does.
  ResolvedText recoloured = style;
  recoloured.color = {0.5f, 1, 0.5f, 1};
  auto again = text.layout("alpha beta", recoloured, 200.f);
  EXPECT_EQ(text.layouts_made(), made);
  EXPECT_EQ(again.lines[0].width, first.lines[0].width);
  (void)text.layout("alpha beta", style, 20.f);
  EXPECT_EQ(text.layouts_made(), made + 1);
  ResolvedText larger = style;
  larger.font_size = 20;
  EXPECT_GT(text.layout("alpha beta", larger, 200.f).size.width, first.size.width);
  EXPECT_EQ(text.layouts_made(), made + 2);

  // A painted line is shaped once; other runs are another line.
  TextRun run;
  run.len = 5;
  PangoLayout* painted = text.painted_line("gamma", 14, false, {run}, FontWeight::Normal, false);
  // The same pointer shows that the cached layout was handed out again; the count below shows that
  // the two calls made only one.
  EXPECT_EQ(text.painted_line("gamma", 14, false, {run}, FontWeight::Normal, false), painted);
  EXPECT_EQ(text.layouts_made(), made + 3);
  run.underline = true;
  EXPECT_NE(text.painted_line("gamma", 14, false, {run}, FontWeight::Normal, false), painted);

  // The cache is bounded: lines past its size push the oldest out.
  for (size_t i = 0; i <= PangoTextSystem::kMeasuredEntries; ++i)
    (void)text.layout("line " + std::to_string(i), style, std::nullopt);
  const auto before = text.layouts_made();
  (void)text.layout("line 0", style, std::nullopt);
  EXPECT_EQ(text.layouts_made(), before + 1);
}

}  // namespace
}  // namespace kit
