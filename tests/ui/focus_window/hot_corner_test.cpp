#include "src/ui/focus_window/hot_corner.hpp"

#include <gtest/gtest.h>

namespace ulvane::ui::focus_window {
namespace {

using namespace std::chrono_literals;
using Action = HotCornerAction;
constexpr auto BR = ScreenCorner::BottomRight;
constexpr auto TL = ScreenCorner::TopLeft;

// Polls 50 ms apart, as the watcher does.
class HotCornerTest : public ::testing::Test {
 protected:
  HotCornerReaction poll(std::optional<ScreenCorner> corner, bool busy = false) {
    now += kHotCornerPoll;
    return react_to_pointer(state, corner, busy, now);
  }
  // Polls away from any corner until something happens; how many polls that took.
  int polls_until_hidden(int limit = 40) {
    for (int i = 1; i <= limit; ++i) {
      if (poll(std::nullopt).action == Action::Hide) return i;
    }
    return -1;
  }

  HotCornerState state;
  kit::Instant now{};
};

TEST_F(HotCornerTest, ShowStayMoveAndHideAfterMoreThan500ms) {
  EXPECT_EQ(poll(std::nullopt), HotCornerReaction{});  // hidden: nothing
  EXPECT_EQ(poll(BR), (HotCornerReaction{Action::Show, BR}));
  EXPECT_EQ(state.opacity, 1.f);
  EXPECT_EQ(poll(BR), HotCornerReaction{});  // already there
  EXPECT_EQ(poll(TL), (HotCornerReaction{Action::Move, TL}));
  EXPECT_EQ(state.active_corner, TL);
  // The first poll away starts the timer; hidden on the first poll more than 500 ms later.
  EXPECT_EQ(polls_until_hidden(), 12);
  EXPECT_EQ(state.opacity, 0.f);
  EXPECT_EQ(state.active_corner, std::nullopt);
}

TEST_F(HotCornerTest, HoverAndEditingHoldTheWindowAndRestartTheTimer) {
  poll(BR);
  for (int i = 0; i < 8; ++i) poll(std::nullopt);  // 350 ms into the leave timer
  state.is_hovered = true;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(poll(std::nullopt).action, Action::None);
  EXPECT_EQ(state.corner_left_at, std::nullopt);
  state.is_hovered = false;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(poll(std::nullopt, true).action, Action::None);
  EXPECT_EQ(polls_until_hidden(), 12);
  EXPECT_FALSE(state.is_hovered);
}

TEST_F(HotCornerTest, AfterSwitchingInOnlyACornerArmsTheHide) {
  state.opacity = 1;  // on screen, no active corner yet
  for (int i = 0; i < 30; ++i) EXPECT_EQ(poll(std::nullopt).action, Action::None);
  EXPECT_EQ(poll(TL), (HotCornerReaction{Action::Move, TL}));
  EXPECT_EQ(polls_until_hidden(), 12);
}

TEST_F(HotCornerTest, CornerDuringAnotherFadeShowsAtFullOpacity) {
  state.opacity = 0.4f;
  state.active_corner = TL;
  EXPECT_EQ(poll(TL), (HotCornerReaction{Action::Show, TL}));
  EXPECT_EQ(state.opacity, 1.f);
}

TEST_F(HotCornerTest, ClockGoingBackwardsNeverHides) {
  poll(BR);
  poll(std::nullopt);
  now -= 10s;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(poll(std::nullopt).action, Action::None);
}

}  // namespace
}  // namespace ulvane::ui::focus_window
