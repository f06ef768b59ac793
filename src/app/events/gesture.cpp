/*
 * Turns raw pointer input into drag, double-click and text-selection events by updating the
 * caller's MouseState. A press sets the reference point and decides whether a double click is
 * pending, a move beyond the threshold starts a drag, and the release reports what was found. Each
 * step reads what earlier ones left, so one state must see its events in order.
 */
#include "src/app/events/gesture.hpp"

#include <cmath>

#include "src/logging/logging.hpp"

namespace ulvane::app::events {
namespace {

constexpr const char* kTarget = "ulvane::app::events::gesture";

double distance(GesturePoint a, GesturePoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

void on_left_down(MouseState& s, GesturePoint p, GestureClock::time_point now,
                  GestureClock::duration interval, const GestureThresholds& t) {
  s.mouse_down = true;
  if (!s.last_click_time) {
    s.last_click_position = p;
  } else {
    auto elapsed = now - *s.last_click_time;
    // A time before the last press counts as no delay, so the press is treated as within the
    // interval.
    if (elapsed < GestureClock::duration::zero()) elapsed = GestureClock::duration::zero();
    // Strict: with a 400 ms interval, a press exactly 400 ms later can still complete a double
    // click.
    if (elapsed > interval) {
      s.pending_double_click = false;
      s.last_click_position = p;
    } else if (s.last_click_position &&
               distance(p, *s.last_click_position) <= t.double_click_radius) {
      s.pending_double_click = true;
      // Must be read before last_click_time is overwritten below; it marks the first press of the
      // pair.
      s.double_click_started = *s.last_click_time;
      ULV_DEBUG(kTarget, "Double-click detected (pending) at ({:.1f}, {:.1f}), interval: {}ms", p.x,
                p.y, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
    // Within the interval but too far away: the older click stays the reference, so a third
    // click near the first one still completes a double click.
  }
  // Moves on at every press, even when the reference position stays. Presses at 0, 300 and 600 ms
  // are thus each 300 ms after the one before.
  s.last_click_time = now;
  s.press_position = p;
  s.press_time = now;
  s.is_dragging = false;
}

void on_move(MouseState& s, GesturePoint p, const GestureThresholds& t,
             std::vector<MouseEvent>& out) {
  if (!s.mouse_down) return;
  if (s.is_dragging) {
    out.push_back({MouseEventKind::Move, p.x, p.y});
  } else if (distance(s.press_position, p) > t.drag) {
    s.is_dragging = true;
    ULV_DEBUG(kTarget, "Drag start at ({:.1f}, {:.1f})", s.press_position.x, s.press_position.y);
    // The start carries the press position, not the current one; the Move after it brings the
    // receiver up to the pointer.
    out.push_back({MouseEventKind::DragStart, s.press_position.x, s.press_position.y});
    out.push_back({MouseEventKind::Move, p.x, p.y});
  }
}

void on_left_up(MouseState& s, GesturePoint p, GestureClock::time_point now,
                const GestureThresholds& t, std::vector<MouseEvent>& out) {
  s.mouse_down = false;
  // Independent of the drag check below, so one release can report a double click and then a drag
  // end.
  if (s.pending_double_click) {
    ULV_INFO(kTarget, "Double-click confirmed at ({:.1f}, {:.1f})", p.x, p.y);
    out.push_back({MouseEventKind::DoubleClick, p.x, p.y});
    out.push_back({MouseEventKind::TextSelectionGesture, p.x, p.y, s.double_click_started});
    s.pending_double_click = false;
  }
  if (s.is_dragging) {
    // Straight line from press to release, not the path travelled: a drag that returns to its
    // start measures about zero.
    double d = distance(s.press_position, p);
    long long ms = 0;
    if (s.press_time) {
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.press_time).count();
    }
    ULV_INFO(kTarget, "Drag end at ({:.1f}, {:.1f}) - distance: {:.1f}px, duration: {}ms", p.x, p.y,
             d, ms);
    out.push_back({MouseEventKind::DragEnd, p.x, p.y});
    double dx = std::abs(p.x - s.press_position.x);
    double dy = std::abs(p.y - s.press_position.y);
    // With the defaults, 30 right and 40 down in 150 ms qualifies: distance 50, and 30 exceeds 0.3
    // * 40 = 12. With 10 right and 40 down the slope test fails.
    if (d > t.selection_distance && ms > t.selection_duration.count() &&
        dx > t.selection_slope * dy) {
      ULV_INFO(kTarget, "Text selection gesture detected via drag");
      out.push_back({MouseEventKind::TextSelectionGesture, p.x, p.y,
                     s.press_time.value_or(GestureClock::time_point{})});
    }
  }
  s.is_dragging = false;
}

}  // namespace

std::vector<MouseEvent> detect_gesture(MouseState& state, const platform::InputEvent& event,
                                       GestureClock::time_point now,
                                       GestureClock::duration double_click_interval,
                                       const GestureThresholds& thresholds) {
  using platform::InputEventKind;
  std::vector<MouseEvent> out;
  GesturePoint p{event.x, event.y};
  // Moves are passed on without this check; on_move relies on mouse_down, which only a left press
  // sets.
  bool left = event.button == platform::MouseButton::Left;
  switch (event.kind) {
    case InputEventKind::ButtonDown:
      if (left) on_left_down(state, p, now, double_click_interval, thresholds);
      break;
    case InputEventKind::ButtonUp:
      if (left) on_left_up(state, p, now, thresholds, out);
      break;
    case InputEventKind::PointerMoved:
      on_move(state, p, thresholds, out);
      break;
  }
  return out;
}

}  // namespace ulvane::app::events
