/*
 * Covers plain rectangle arithmetic and queries to a live X server. The first two tests pass in
 * bounds as left, top, width and height, so they need no display. The third starts a private Xvfb,
 * moves its pointer with xdotool and expects the lookups to lead to its one monitor.
 */
#include "src/platform/screen/screen.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include "tests/platform/xvfb.hpp"

namespace ulvane::platform::screen {
namespace {

TEST(Screen, CentresWithoutClamping) {
  Bounds display{0, 0, 1920, 1080};
  EXPECT_EQ(center_window_on_display(display, 800, 600), (Point{560, 240}));
  // A window larger than the display hangs over both sides equally: (1920 - 2000) / 2 = -40 and
  // (1080 - 1200) / 2 = -60.
  EXPECT_EQ(center_window_on_display(display, 2000, 1200), (Point{-40, -60}));
  // The display's origin is added to the offset: 1920 + (1280 - 280) / 2 = 2420.
  EXPECT_EQ(center_window_on_display({1920, 0, 1280, 1024}, 280, 24), (Point{2420, 500}));
}

TEST(Screen, MonitorEdgesLeftAndTopInsideRightAndBottomOutside) {
  std::vector<Bounds> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    Point p;
    std::optional<Bounds> want;
  };
  for (const auto& c : std::vector<Case>{
           {{2000, 100}, monitors[1]},
           {{1920, 0}, monitors[1]},  // left edge of the second
           {{1919.5f, 0}, monitors[0]},
           {{3200, 100}, std::nullopt},   // right edge of the second
           {{2000, 1024}, std::nullopt},  // bottom edge of the second
           {{100, 1079}, monitors[0]},
           {{-1, 0}, std::nullopt},
       }) {
    // Half-open ranges give a shared edge to one monitor: x = 1920 belongs to the second, and 1920
    // + 1280 = 3200 to none.
    EXPECT_EQ(monitor_containing(monitors, c.p), c.want) << c.p.x << "," << c.p.y;
  }
}

TEST(ScreenX11, FindsTheMonitorUnderThePointer) {
  testing::Xvfb xvfb;
  ULV_REQUIRE_XVFB(xvfb);
  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(xvfb.run("xdotool", {"mousemove", "700", "500"}).exit_code, 0);
  EXPECT_EQ(monitors(display), (std::vector<Bounds>{{0, 0, 1280, 1024}}));
  EXPECT_EQ(pointer_position(display), (Point{700, 500}));
  EXPECT_EQ(get_display_containing_mouse(display), (Bounds{0, 0, 1280, 1024}));
  EXPECT_EQ(get_current_display_bounds(display), (Bounds{0, 0, 1280, 1024}));
  XCloseDisplay(display);
}

}  // namespace
}  // namespace ulvane::platform::screen
