/*
 * Works out monitor bounds and the pointer's place in one shared coordinate system, and picks the
 * monitor a window should go to. read_monitors returns root coordinates with the primary monitor
 * in front; monitors and pointer_position both subtract that front corner, which is what makes
 * their results comparable. The lookups ask the server anew on each call and keep nothing between
 * calls.
 */
#include "src/platform/screen/screen.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "src/logging/logging.hpp"

namespace ulvane::platform::screen {
namespace {

constexpr const char* kTarget = "ulvane::platform::screen";

struct RawMonitors {
  std::vector<Bounds> list;  // root coordinates, primary first
};

RawMonitors read_monitors(Display* display) {
  RawMonitors out;
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!info) return out;
  for (int i = 0; i < count; ++i) {
    Bounds b{static_cast<float>(info[i].x), static_cast<float>(info[i].y),
             static_cast<float>(info[i].width), static_cast<float>(info[i].height)};
    // Later code takes the front entry as the origin. With no primary monitor, the first one the
    // server lists ends up there.
    if (info[i].primary) {
      out.list.insert(out.list.begin(), b);
    } else {
      out.list.push_back(b);
    }
  }
  XRRFreeMonitors(info);
  return out;
}

}  // namespace

Point center_window_on_display(const Bounds& display, float width, float height) {
  // An 800x600 window on a 1920x1080 display at (0, 0) goes to (560, 240); one 2000 wide starts at
  // x = -40.
  Point origin{display.x + (display.width - width) * 0.5f,
               display.y + (display.height - height) * 0.5f};
  ULV_TRACE(kTarget,
            "Centering window: size=({}, {}), display origin=({}, {}), centered at=({}, {})", width,
            height, display.x, display.y, origin.x, origin.y);
  return origin;
}

std::optional<Bounds> monitor_containing(const std::vector<Bounds>& monitors, Point p) {
  for (const auto& m : monitors) {
    // Exclusive far edges give a shared border to one monitor: with widths of 1920 side by side, x
    // = 1920 belongs to the second. Where mirrored monitors overlap, the earlier entry wins.
    if (m.x <= p.x && p.x < m.x + m.width && m.y <= p.y && p.y < m.y + m.height) return m;
  }
  return std::nullopt;
}

std::vector<Bounds> monitors(Display* display) {
  auto raw = read_monitors(display).list;
  if (raw.empty()) return raw;
  // Global coordinates start at the primary monitor's corner.
  float ox = raw.front().x, oy = raw.front().y;
  // The origin was copied beforehand because the first pass sets the front entry to (0, 0). With
  // the primary at (1920, 0), a monitor at root (0, 0) moves to (-1920, 0).
  for (auto& m : raw) {
    m.x -= ox;
    m.y -= oy;
  }
  return raw;
}

std::optional<Point> pointer_position(Display* display) {
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &root_x, &root_y,
                     &win_x, &win_y, &mask)) {
    return std::nullopt;  // the pointer is on another screen
  }
  auto raw = read_monitors(display).list;
  // Without monitors the root position is returned unshifted.
  float ox = raw.empty() ? 0 : raw.front().x, oy = raw.empty() ? 0 : raw.front().y;
  return Point{static_cast<float>(root_x) - ox, static_cast<float>(root_y) - oy};
}

std::optional<Bounds> get_display_containing_mouse(Display* display) {
  auto pointer = pointer_position(display);
  std::optional<Bounds> found;
  if (pointer) found = monitor_containing(monitors(display), *pointer);
  if (found) {
    ULV_DEBUG(kTarget, "Found display containing mouse at ({}, {})", pointer->x, pointer->y);
  } else {
    // Reached when the pointer is on another screen, and also when it lies in a gap that no
    // monitor covers.
    ULV_DEBUG(kTarget, "Could not find display containing mouse cursor");
  }
  return found;
}

std::optional<Bounds> get_current_display_bounds(Display* display) {
  if (auto found = get_display_containing_mouse(display)) return found;
  auto all = monitors(display);
  if (all.empty()) return std::nullopt;
  ULV_DEBUG(kTarget, "Using main display bounds");
  // The front entry is the primary monitor, or the first listed when none is marked primary.
  return all.front();
}

}  // namespace ulvane::platform::screen
