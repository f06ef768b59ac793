#pragma once
// Where the monitors are and where a window should go. Coordinates are global, in pixels,
// with the origin at the top-left corner of the primary monitor and y growing downwards.

#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace ulvane::platform::screen {

struct Bounds {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The origin that centres a window on the display; not clamped, so a window larger than the
// display starts before it.
Point center_window_on_display(const Bounds& display, float width, float height);

// The first monitor that holds the point, left and top edges inclusive, right and bottom
// edges exclusive.
std::optional<Bounds> monitor_containing(const std::vector<Bounds>& monitors, Point point);

// XRandR monitors, the primary first; empty when the server has none to tell.
std::vector<Bounds> monitors(Display* display);

std::optional<Point> pointer_position(Display* display);

// The monitor under the pointer, else none.
std::optional<Bounds> get_display_containing_mouse(Display* display);

// The monitor under the pointer, else the primary monitor.
std::optional<Bounds> get_current_display_bounds(Display* display);

}  // namespace ulvane::platform::screen
