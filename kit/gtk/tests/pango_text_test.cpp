#include <gtest/gtest.h>

#include "kit/gtk/pango_text.hpp"

namespace kit {
namespace {

TEST(PangoText, CaretStopsAreGraphemesAndWrappingBreaksBetweenWords) {
  PangoTextSystem text;
  // "é" as e + combining accent, a family emoji (one ZWJ sequence), and two ideographs.
  std::string s = "ae\u0301👨\u200d👩\u200d👧你好";
  auto line = text.shape_line(s, 16, false, {});
  size_t e = 1, emoji = 1 + 3, cjk = emoji + std::string("👨\u200d👩\u200d👧").size();
  std::vector<size_t> expected{0, e, emoji, cjk, cjk + 3, s.size()};
  EXPECT_EQ(line->boundaries, expected);
  ASSERT_EQ(line->xs.size(), expected.size());
  for (size_t i = 1; i < line->xs.size(); ++i) EXPECT_GT(line->xs[i], line->xs[i - 1]) << i;
  EXPECT_FLOAT_EQ(line->xs.back(), line->width);
  EXPECT_EQ(text.index_for_x(s, {.font_size = 16}, line->xs[3] + 1), cjk);

  ResolvedText style;
  style.font_size = 16;
  auto one = text.layout("alpha beta gamma", style, std::nullopt);
  ASSERT_EQ(one.lines.size(), 1u);
  auto wrapped = text.layout("alpha beta gamma", style, one.size.width * 0.75f);
  ASSERT_GE(wrapped.lines.size(), 2u);
  EXPECT_EQ(wrapped.lines[0].byte_start, 0u);
  EXPECT_EQ(wrapped.lines[1].byte_start, std::string("alpha beta ").size());
  auto paragraphs = text.layout("one\ntwo", style, std::nullopt);
  ASSERT_EQ(paragraphs.lines.size(), 2u);
  EXPECT_EQ(paragraphs.lines[0].text, "one");
  EXPECT_EQ(paragraphs.lines[1].byte_start, 4u);
  EXPECT_FLOAT_EQ(paragraphs.size.height, 2 * 16 * style.line_height);
}

TEST(PangoText, RunsTakeTheirOwnFamilyListAndRelativeSize) {
  PangoTextSystem text;
  const std::string s = "iiiMMM";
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

}  // namespace
}  // namespace kit
