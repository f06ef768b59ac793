/*
 * Plays scripted pointer input through detect_gesture and compares the gestures that come out with
 * expected lists. Each script runs on a fresh MouseState, which carries earlier presses from call
 * to call, so the result of a step depends on the steps before it. Two further tests call the
 * detector directly, for the start time that the scripts leave out and for a clock that jumps
 * back.
 */
#include "src/app/events/gesture.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ulvane::app::events {
namespace {

using platform::InputEvent;
using platform::InputEventKind;
using platform::MouseButton;
using K = MouseEventKind;

// One step of a script: at `ms` after the start, this input.
struct Step {
  int ms;
  char what;  // 'd' left down, 'u' left up, 'm' move, 'D' right down, 'U' right up
  double x, y;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<MouseEvent> expected;
  // Counts from the first press to the second, not from the release between them.
  int interval_ms = 500;
};

std::vector<MouseEvent> run(const Case& c) {
  MouseState state;
  // Starting an hour after the clock's epoch keeps a press at 0 ms distinct from a default time
  // point, the value that an unset start time holds.
  auto start = GestureClock::time_point{} + std::chrono::hours(1);
  std::vector<MouseEvent> out;
  for (const auto& s : c.steps) {
    InputEvent e;
    e.x = s.x;
    e.y = s.y;
    switch (s.what) {
      case 'd':
        e.kind = InputEventKind::ButtonDown;
        e.button = MouseButton::Left;
        break;
      case 'u':
        e.kind = InputEventKind::ButtonUp;
        e.button = MouseButton::Left;
        break;
      case 'D':
        e.kind = InputEventKind::ButtonDown;
        e.button = MouseButton::Right;
        break;
      case 'U':
        e.kind = InputEventKind::ButtonUp;
        e.button = MouseButton::Right;
        break;
      default:
        e.kind = InputEventKind::PointerMoved;
        break;
    }
    auto got = detect_gesture(state, e, start + std::chrono::milliseconds(s.ms),
                              std::chrono::milliseconds(c.interval_ms));
    // The expected lists give only a kind and a position, so the start time is put back to its
    // default before comparing.
    for (auto& g : got) g.started = {};  // checked on its own below
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

std::string describe(const std::vector<MouseEvent>& events) {
  std::string text;
  for (const auto& e : events) text += fmt::format("{}({},{}) ", to_string(e.kind), e.x, e.y);
  return text;
}

// A drag begins once the pointer is more than 10 from the press: 105 gives nothing, while 111
// gives DragStart at the press point 100 and then Move at 111. The release adds a text selection
// only after more than 100 ms, more than 20 away, and with enough sideways movement: 31 across for
// 100 down passes, 5 for 100 does not.
TEST(GestureDetection, FollowsTheTable) {
  // A second press makes a double click up to and including 10 away and 500 ms later: (6,8) at 500
  // ms is exactly on both limits and counts, while 501 ms or a distance of 11 does not. It is
  // reported at the second release, with that position. In a triple click the second press also
  // opens the next pair. A press that is too far away does not replace the reference: the one at 3
  // still pairs with the one at 0.
  const std::vector<Case> cases = {
      {"click that moves 10 is no drag",
       {{0, 'd', 100, 100}, {50, 'm', 110, 100}, {200, 'u', 110, 100}},
       {}},
      {"drag of 15 has no selection",
       {{0, 'd', 100, 100},
        {50, 'm', 105, 100},
        {60, 'm', 111, 100},
        {70, 'm', 115, 100},
        {300, 'u', 115, 100}},
       {{K::DragStart, 100, 100},
        {K::Move, 111, 100},
        {K::Move, 115, 100},
        {K::DragEnd, 115, 100}}},
      {"horizontal drag of 50 released after 80 ms",
       {{0, 'd', 0, 0}, {20, 'm', 50, 0}, {80, 'u', 50, 0}},
       {{K::DragStart, 0, 0}, {K::Move, 50, 0}, {K::DragEnd, 50, 0}}},
      {"horizontal drag of 50 released after 300 ms selects",
       {{0, 'd', 0, 0}, {20, 'm', 50, 0}, {300, 'u', 50, 0}},
       {{K::DragStart, 0, 0},
        {K::Move, 50, 0},
        {K::DragEnd, 50, 0},
        {K::TextSelectionGesture, 50, 0}}},
      {"exactly 100 ms is not enough",
       {{0, 'd', 0, 0}, {20, 'm', 50, 0}, {100, 'u', 50, 0}},
       {{K::DragStart, 0, 0}, {K::Move, 50, 0}, {K::DragEnd, 50, 0}}},
      {"exactly 20 away is not enough",
       {{0, 'd', 0, 0}, {20, 'm', 20, 0}, {300, 'u', 20, 0}},
       {{K::DragStart, 0, 0}, {K::Move, 20, 0}, {K::DragEnd, 20, 0}}},
      {"steep drag dx 5 dy 100 has no selection",
       {{0, 'd', 0, 0}, {20, 'm', 5, 100}, {300, 'u', 5, 100}},
       {{K::DragStart, 0, 0}, {K::Move, 5, 100}, {K::DragEnd, 5, 100}}},
      {"slope just above 0.3 selects",
       {{0, 'd', 0, 0}, {20, 'm', 31, 100}, {300, 'u', 31, 100}},
       {{K::DragStart, 0, 0},
        {K::Move, 31, 100},
        {K::DragEnd, 31, 100},
        {K::TextSelectionGesture, 31, 100}}},
      {"double click reports at the second release",
       {{0, 'd', 10, 10}, {50, 'u', 10, 10}, {150, 'd', 12, 11}, {200, 'u', 13, 11}},
       {{K::DoubleClick, 13, 11}, {K::TextSelectionGesture, 13, 11}}},
      {"second press exactly 10 away and exactly one interval later",
       {{0, 'd', 0, 0}, {50, 'u', 0, 0}, {500, 'd', 6, 8}, {520, 'u', 6, 8}},
       {{K::DoubleClick, 6, 8}, {K::TextSelectionGesture, 6, 8}}},
      {"second press after the interval",
       {{0, 'd', 0, 0}, {50, 'u', 0, 0}, {501, 'd', 0, 0}, {520, 'u', 0, 0}},
       {}},
      {"second press too far away",
       {{0, 'd', 0, 0}, {50, 'u', 0, 0}, {100, 'd', 11, 0}, {120, 'u', 11, 0}},
       {}},
      {"triple click gives two pairs",
       {{0, 'd', 0, 0},
        {30, 'u', 0, 0},
        {100, 'd', 1, 0},
        {130, 'u', 1, 0},
        {200, 'd', 2, 0},
        {230, 'u', 2, 0}},
       {{K::DoubleClick, 1, 0},
        {K::TextSelectionGesture, 1, 0},
        {K::DoubleClick, 2, 0},
        {K::TextSelectionGesture, 2, 0}}},
      {"a far click in between keeps the first click as reference",
       {{0, 'd', 0, 0},
        {30, 'u', 0, 0},
        {100, 'd', 50, 0},
        {130, 'u', 50, 0},
        {200, 'd', 3, 0},
        {230, 'u', 3, 0}},
       {{K::DoubleClick, 3, 0}, {K::TextSelectionGesture, 3, 0}}},
      {"double click whose second press drags",
       {{0, 'd', 0, 0}, {30, 'u', 0, 0}, {100, 'd', 0, 0}, {120, 'm', 40, 0}, {300, 'u', 40, 0}},
       {{K::DragStart, 0, 0},
        {K::Move, 40, 0},
        {K::DoubleClick, 40, 0},
        {K::TextSelectionGesture, 40, 0},
        {K::DragEnd, 40, 0},
        {K::TextSelectionGesture, 40, 0}}},
      {"right-button drag and clicks change nothing",
       {{0, 'D', 0, 0},
        {20, 'm', 100, 0},
        {300, 'U', 100, 0},
        {320, 'D', 100, 0},
        {340, 'U', 100, 0}},
       {}},
      {"moves without a press change nothing", {{0, 'm', 0, 0}, {10, 'm', 100, 100}}, {}},
      {"a press whose release was lost starts over",
       {{0, 'd', 0, 0},
        {20, 'm', 30, 0},
        {1000, 'd', 200, 200},
        {1010, 'm', 205, 200},
        {1300, 'u', 205, 200}},
       {{K::DragStart, 0, 0}, {K::Move, 30, 0}}},
  };
  for (const auto& c : cases) {
    auto got = run(c);
    // Order counts as well: when the second press of a double click drags, the double click and
    // its selection come before DragEnd and the drag's own selection. A new press after a lost
    // release drops the old drag without a DragEnd.
    EXPECT_EQ(got, c.expected) << c.name << "\n got: " << describe(got)
                               << "\n want: " << describe(c.expected);
  }
}

TEST(GestureDetection, SelectionGestureCarriesWhenItsFirstPressWentDown) {
  MouseState state;
  auto t0 = GestureClock::time_point{} + std::chrono::hours(1);
  auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  auto interval = std::chrono::milliseconds(400);
  auto input = [](InputEventKind kind, double x) {
    return InputEvent{
        kind,
        kind == InputEventKind::PointerMoved ? std::nullopt : std::optional(MouseButton::Left),
        x,
        0,
        {}};
  };
  detect_gesture(state, input(InputEventKind::ButtonDown, 0), ms(0), interval);
  detect_gesture(state, input(InputEventKind::PointerMoved, 50), ms(50), interval);
  auto drag = detect_gesture(state, input(InputEventKind::ButtonUp, 50), ms(300), interval);
  // Released after 300 ms and 50 away, the drag passes both limits, and its selection is the last
  // event returned.
  ASSERT_EQ(drag.back().kind, K::TextSelectionGesture);
  EXPECT_EQ(drag.back().started, ms(0));

  // This press is too late and too far away to pair with the drag's press, so it opens a new pair.
  // The one at 1200 ms completes it, and the selection carries 1000 ms, the time of the first
  // press.
  detect_gesture(state, input(InputEventKind::ButtonDown, 500), ms(1000), interval);
  detect_gesture(state, input(InputEventKind::ButtonUp, 500), ms(1050), interval);
  detect_gesture(state, input(InputEventKind::ButtonDown, 500), ms(1200), interval);
  auto twice = detect_gesture(state, input(InputEventKind::ButtonUp, 500), ms(1250), interval);
  ASSERT_EQ(twice.back().kind, K::TextSelectionGesture);
  EXPECT_EQ(twice.back().started, ms(1000));
}

TEST(GestureDetection, ClockGoingBackwardsCountsAsNoTimeAtAll) {
  MouseState state;
  auto t = GestureClock::time_point{} + std::chrono::hours(1);
  InputEvent down{InputEventKind::ButtonDown, MouseButton::Left, 0, 0, {}};
  InputEvent up{InputEventKind::ButtonUp, MouseButton::Left, 0, 0, {}};
  auto interval = std::chrono::milliseconds(400);
  detect_gesture(state, down, t, interval);
  detect_gesture(state, up, t, interval);
  // The second press is stamped five seconds before the first. The negative gap is taken as zero,
  // which is within the 400 ms interval, so the pair still counts as a double click.
  detect_gesture(state, down, t - std::chrono::seconds(5), interval);
  auto got = detect_gesture(state, up, t, interval);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, K::DoubleClick);
}

}  // namespace
}  // namespace ulvane::app::events
