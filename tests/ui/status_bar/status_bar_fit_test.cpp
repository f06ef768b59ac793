// The status bar fitted to one line: what goes first when the figures do not fit.

#include "src/ui/status_bar/status_bar_fit.hpp"

#include <gtest/gtest.h>

namespace ulvane::ui::status_bar {
namespace {

// One pixel per code point, no gaps or padding: widths are easy to count.
const StatusRowMetrics kMetrics{[](std::string_view text) {
                                  float n = 0;
                                  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
                                  return n;
                                },
                                0, 0, 0};

std::vector<std::string> texts(const std::vector<StatusItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    for (const auto& label : item.labels) out.push_back(label.text);
  return out;
}

TEST(StatusBarFit, TimesLoseTheirClockFirstThenTheLastLabelsAreCut) {
  StatusBarInfo info;
  info.children_count = 2;
  info.done_count = 1;
  info.todo_count = 1;
  info.created_text = "12-01 10:42 (3周前)";
  info.updated_text = "10:42 (5分前)";
  info.creator = "somebody";
  // "2 children" "✓ 1" "○ 1" "创建 12-01 10:42 (3周前)" "更新 10:42 (5分前)" "by somebody",
  // four "·" between the five items.
  const float whole = status_row_width(status_bar_items(info), kMetrics);
  ASSERT_EQ(whole, 10 + 3 + 3 + 20 + 14 + 11 + 4);
  struct Case {
    float width;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {whole, {"2 children", "✓ 1", "○ 1", "创建 12-01 10:42 (3周前)", "更新 10:42 (5分前)",
               "by somebody"}},
      {whole - 1, {"2 children", "✓ 1", "○ 1", "创建 3周前", "更新 5分前", "by somebody"}},
      // 10 + 6 + 6 + 6 and four "·" take 32: the creator keeps 2 code points and "…".
      {35, {"2 children", "✓ 1", "○ 1", "创建 3周前", "更新 5分前", "by…"}},
      // No room for a code point of the creator: it goes, and the time before it is cut.
      {30, {"2 children", "✓ 1", "○ 1", "创建 3周前", "更新 5…"}},
      // The task counts stay whole or go.
      {12, {"2 children"}},
      {10, {"2 children"}},
      {9, {"2 childr…"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto fitted = fit_status_bar_items(info, c.width, kMetrics);
    EXPECT_EQ(texts(fitted), c.shown);
    EXPECT_LE(status_row_width(fitted, kMetrics), c.width);
  }
}

}  // namespace
}  // namespace ulvane::ui::status_bar
