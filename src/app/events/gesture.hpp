#pragma once
// Mouse gesture detection: left-button drags, double clicks and the text-selection gesture,
// as a pure function of the listener's events, a monotonic time and the double-click
// interval. The caller keeps the state and sends what comes out.

#include <chrono>
#include <optional>
#include <vector>

#include "src/app/events/event_bus.hpp"
#include "src/platform/input_event.hpp"

namespace ulvane::app::events {

using GestureClock = std::chrono::steady_clock;

struct GesturePoint {
  double x = 0;
  double y = 0;
};

struct MouseState {
  bool mouse_down = false;
  bool is_dragging = false;
  bool pending_double_click = false;  // decided at the press, reported at the release
  GesturePoint press_position;
  std::optional<GestureClock::time_point> press_time;
  std::optional<GesturePoint> last_click_position;
  std::optional<GestureClock::time_point> last_click_time;
  GestureClock::time_point double_click_started{};  // the first press of a pending double click
};

struct GestureThresholds {
  double drag = 10;                 // moved strictly farther than this: a drag
  double double_click_radius = 10;  // second press at most this far away
  double selection_distance = 20;
  std::chrono::milliseconds selection_duration{100};
  double selection_slope = 0.3;  // |dx| must exceed this times |dy|
};

// Used when the desktop publishes no double-click time.
inline constexpr std::chrono::milliseconds kDefaultDoubleClickInterval{400};

std::vector<MouseEvent> detect_gesture(MouseState& state, const platform::InputEvent& event,
                                       GestureClock::time_point now,
                                       GestureClock::duration double_click_interval,
                                       const GestureThresholds& thresholds = {});

}  // namespace ulvane::app::events
