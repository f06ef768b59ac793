#include <gtest/gtest.h>

#include "kit/editor/soft_wrap.hpp"

namespace kit::editor {
namespace {

// Headless metrics at 16 px: ASCII and combining marks 8 px, CJK and emoji 16 px.
struct Wrap {
  FixedWidthTextSystem ts;
  ResolvedText style;
  WrapLayout layout(std::string_view text, std::optional<float> width) {
    return WrapLayout(text, ts, style, width);
  }
};

std::vector<std::string> row_texts(const WrapLayout& l) {
  std::vector<std::string> out;
  for (size_t r = 0; r < l.rows().size(); ++r) out.emplace_back(l.row_text(r));
  return out;
}

using Rows = std::vector<std::string>;

TEST(SoftWrap, BreaksAtUnicodeLineBreaksAndNeverInsideACluster) {
  Wrap w;
  struct Case {
    std::string text;
    float width;
    Rows rows;
  };
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string e_acute = "e\xCC\x81";
  const Case cases[] = {
      {"hello world foo", 80, {"hello ", "world foo"}},
      {"hello world", 88, {"hello world"}},  // exactly the width
      {"hello\nworld foo bar", 80, {"hello", "world foo ", "bar"}},
      // CJK has no spaces: it breaks between characters.
      {"我们今天去公园散步", 48, {"我们今", "天去公", "园散步"}},
      // A word wider than the row breaks between clusters; a cluster wider than the row
      // keeps a row of its own.
      {"abcdefghij", 32, {"abcd", "efgh", "ij"}},
      {"ab" + family + "cd", 40, {"ab", family, "cd"}},
      {e_acute + e_acute + e_acute, 40, {e_acute + e_acute, e_acute}},
      {"", 80, {""}},
      {"a\n", 80, {"a", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto l = w.layout(c.text, c.width);
    EXPECT_EQ(row_texts(l), c.rows);
    textbuf::Buffer buffer(c.text);
    for (const auto& r : l.rows()) {
      EXPECT_TRUE(buffer.is_boundary(r.start)) << r.start;
      EXPECT_TRUE(buffer.is_boundary(r.end)) << r.end;
    }
  }
  // Without a width, or with a style that does not wrap: one row per line.
  EXPECT_EQ(row_texts(w.layout("hello world foo\nx", std::nullopt)),
            (Rows{"hello world foo", "x"}));
  w.style.wrap = false;
  EXPECT_EQ(row_texts(w.layout("hello world foo", 40)), (Rows{"hello world foo"}));
}

TEST(SoftWrap, CaretRectangleAndHitTestingFollowTheRows) {
  Wrap w;
  auto l = w.layout("hello world foo\nnext", 80);
  ASSERT_EQ(row_texts(l), (Rows{"hello ", "world foo", "next"}));
  const float lh = l.line_height();
  // At the wrap the caret starts the next row, or ends the earlier one.
  EXPECT_EQ(l.caret_bounds(6), (Bounds{{0, lh}, {2, lh}}));
  EXPECT_EQ(l.caret_bounds(6, 2, textbuf::Bias::Left), (Bounds{{48, 0}, {2, lh}}));
  EXPECT_EQ(l.caret_bounds(8), (Bounds{{16, lh}, {2, lh}}));
  // The end of a line is not a wrap: both biases stay on it.
  EXPECT_EQ(l.row_of(15, textbuf::Bias::Left), 1u);
  EXPECT_EQ(l.row_of(16), 2u);
  EXPECT_EQ(l.caret_bounds(20), (Bounds{{32, 2 * lh}, {2, lh}}));

  EXPECT_EQ(l.offset_at({17, lh * 1.5f}), 8u);
  // Past the end of a wrapped row: before its trailing space, still on that row.
  EXPECT_EQ(l.offset_at({500, lh * 0.5f}), 5u);
  EXPECT_EQ(l.offset_at({500, lh * 1.5f}), 15u);
  EXPECT_EQ(l.offset_at({5, -3}), 0u);
  EXPECT_EQ(l.offset_at({5, lh * 10}), 20u);
  EXPECT_EQ(l.size(), (Size{72, 3 * lh}));
}

}  // namespace
}  // namespace kit::editor
