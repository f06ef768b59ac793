#include "src/ui/focus_window/placement.hpp"

#include <gtest/gtest.h>

namespace ulvane::ui::focus_window {
namespace {

using kit::Bounds;
using kit::Display;
using kit::Point;

const Bounds kLaptop{{0, 0}, {1440, 900}};
// A taller display right of a 1920 × 1080 primary, its top 200 px above the primary's.
const Bounds kPrimary{{0, 0}, {1920, 1080}};
const Bounds kRightTall{{1920, -200}, {1200, 1920}};

TEST(FocusWindowPlacement, InitialOriginCentresOnFirstDisplay) {
  EXPECT_EQ(initial_origin({}), (Point{760, 240}));
  EXPECT_EQ(initial_origin({Display{1, kPrimary}}), (Point{760, 240}));
  EXPECT_EQ(initial_origin({Display{1, kLaptop}, Display{2, kRightTall}}), (Point{520, 150}));
  // A primary display that does not start at the global origin.
  EXPECT_EQ(initial_origin({Display{2, kRightTall}}), (Point{2320, 460}));
}

TEST(FocusWindowPlacement, CornerDetectionIsStrictOnBothEdges) {
  struct Case {
    Point pointer;
    Bounds display;
    std::optional<ScreenCorner> corner;
  };
  const Case cases[] = {
      {{5, 5}, kLaptop, ScreenCorner::TopLeft},
      {{1435, 895}, kLaptop, ScreenCorner::BottomRight},
      {{1435, 2}, kLaptop, ScreenCorner::TopRight},
      {{0, 899}, kLaptop, ScreenCorner::BottomLeft},
      {{9.9f, 450}, kLaptop, std::nullopt},  // one edge only
      {{10, 5}, kLaptop, std::nullopt},      // x must be below 10
      {{5, 890}, kLaptop, std::nullopt},     // y must be above bottom − 10
      {{1430, 5}, kLaptop, std::nullopt},    // x must be above right − 10
      {{720, 450}, kLaptop, std::nullopt},
      // Another display's corners are its own, y included.
      {{3115, -195}, kRightTall, ScreenCorner::TopRight},
      {{1925, 1715}, kRightTall, ScreenCorner::BottomLeft},
      {{1925, 1075}, kRightTall, std::nullopt},  // the primary's bottom is not this one's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corner_at(c.pointer, c.display), c.corner) << c.pointer;
  }
}

TEST(FocusWindowPlacement, FarthestCornerWithTiesInFixedOrder) {
  struct Case {
    Point pointer;
    ScreenCorner corner;
  };
  const Case cases[] = {
      {{100, 80}, ScreenCorner::BottomRight}, {{1300, 80}, ScreenCorner::BottomLeft},
      {{100, 800}, ScreenCorner::TopRight},   {{1300, 800}, ScreenCorner::TopLeft},
      {{720, 450}, ScreenCorner::TopLeft},     // all four equal
      {{720, 800}, ScreenCorner::TopLeft},     // top two equal
      {{720, 100}, ScreenCorner::BottomLeft},  // bottom two equal
      {{100, 450}, ScreenCorner::TopRight},    // right two equal
  };
  for (const auto& c : cases) {
    EXPECT_EQ(farthest_corner(c.pointer, kLaptop), c.corner) << c.pointer;
  }
}

TEST(FocusWindowPlacement, CornerOriginKeepsTheMarginOnAnyDisplay) {
  const kit::Size window{400, 300};
  EXPECT_EQ(corner_origin(ScreenCorner::TopLeft, kLaptop, window), (Point{10, 10}));
  EXPECT_EQ(corner_origin(ScreenCorner::TopRight, kLaptop, window), (Point{1030, 10}));
  EXPECT_EQ(corner_origin(ScreenCorner::BottomLeft, kLaptop, window), (Point{10, 590}));
  EXPECT_EQ(corner_origin(ScreenCorner::BottomRight, kLaptop, window), (Point{1030, 590}));
  // A display above and right of the primary: its own origin, no flip against another height.
  EXPECT_EQ(corner_origin(ScreenCorner::TopLeft, kRightTall, window), (Point{1930, -190}));
  EXPECT_EQ(corner_origin(ScreenCorner::BottomRight, kRightTall, window), (Point{2710, 1410}));
}

TEST(FocusWindowPlacement, DodgeTargetsTheFarthestCornerOfTheDisplay) {
  // Pointer enters a 400 × 300 window at (100, 80) on screen.
  EXPECT_EQ(dodge_target({{50, 40}, {400, 300}}, {50, 40}, kLaptop), (Point{1030, 590}));
  // Pointer exactly at the centre: top-left wins the tie.
  EXPECT_EQ(dodge_target({{620, 400}, {400, 300}}, {100, 50}, kLaptop), (Point{10, 10}));
  // On the tall right display the window lands in that display's bottom-left.
  EXPECT_EQ(dodge_target({{2700, -100}, {400, 300}}, {300, 50}, kRightTall), (Point{1930, 1410}));
}

TEST(FocusWindowPlacement, DisplayUnderThePointer) {
  const std::vector<Display> two{{1, kPrimary}, {2, kRightTall}};
  EXPECT_EQ(display_under_pointer(two, {2000, -100}), kRightTall);
  EXPECT_EQ(display_under_pointer(two, {-50, -50}), kPrimary);
  EXPECT_EQ(display_under_pointer({}, {0, 0}), std::nullopt);
}

}  // namespace
}  // namespace ulvane::ui::focus_window
