/*
 * Works out positions for the focus window from plain geometry: the first centred origin, the hot
 * corner a pointer is in, and the origin a window takes in a given corner. Dodging chains these
 * steps: the pointer becomes global, the farthest corner is picked, and that corner is turned into
 * an origin. Nothing is stored between calls.
 */
#include "src/ui/focus_window/placement.hpp"

#include <cmath>

namespace ulvane::ui::focus_window {

std::string_view corner_name(ScreenCorner corner) {
  switch (corner) {
    case ScreenCorner::TopLeft:
      return "TopLeft";
    case ScreenCorner::TopRight:
      return "TopRight";
    case ScreenCorner::BottomLeft:
      return "BottomLeft";
    case ScreenCorner::BottomRight:
      return "BottomRight";
  }
  return "TopLeft";
}

kit::Point initial_origin(const std::vector<kit::Display>& displays) {
  if (displays.empty()) return {760, 240};
  const kit::Bounds& b = displays.front().bounds;
  // On a 1920x1080 display at (0, 0) this gives (960 - 200, 540 - 300) = (760, 240), the same
  // point as without a display.
  return {b.origin.x + b.size.width * 0.5f - kWindowSize.width / 2,
          b.origin.y + b.size.height * 0.5f - kWindowSize.height / 2};
}

// On a 1920x1080 display at (0, 0), (9, 1071) is BottomLeft, while (9, 1070) is in no corner
// because the margins are strict.
std::optional<ScreenCorner> corner_at(kit::Point p, const kit::Bounds& d) {
  bool top = p.y < d.top() + kCornerMargin;
  bool bottom = p.y > d.bottom() - kCornerMargin;
  if (p.x < d.left() + kCornerMargin) {
    if (top) return ScreenCorner::TopLeft;
    if (bottom) return ScreenCorner::BottomLeft;
    return std::nullopt;
  }
  if (p.x > d.right() - kCornerMargin) {
    if (top) return ScreenCorner::TopRight;
    if (bottom) return ScreenCorner::BottomRight;
  }
  return std::nullopt;
}

ScreenCorner farthest_corner(kit::Point p, const kit::Bounds& d) {
  auto distance = [&](float x, float y) { return std::hypot(p.x - x, p.y - y); };
  const float tl = distance(d.left(), d.top());
  const float tr = distance(d.right(), d.top());
  const float bl = distance(d.left(), d.bottom());
  const float br = distance(d.right(), d.bottom());
  if (tl >= tr && tl >= bl && tl >= br) return ScreenCorner::TopLeft;
  if (tr >= tl && tr >= bl && tr >= br) return ScreenCorner::TopRight;
  if (bl >= tl && bl >= tr && bl >= br) return ScreenCorner::BottomLeft;
  return ScreenCorner::BottomRight;
}

kit::Point corner_origin(ScreenCorner corner, const kit::Bounds& d, kit::Size w) {
  const float left = d.left() + kCornerMargin;
  const float right = d.right() - w.width - kCornerMargin;
  const float top = d.top() + kCornerMargin;
  const float bottom = d.bottom() - w.height - kCornerMargin;
  switch (corner) {
    case ScreenCorner::TopLeft:
      return {left, top};
    case ScreenCorner::TopRight:
      return {right, top};
    case ScreenCorner::BottomLeft:
      return {left, bottom};
    case ScreenCorner::BottomRight:
      return {right, bottom};
  }
  return {left, top};
}

// With the window at (760, 240) on a 1920x1080 display at (0, 0), a pointer at (0, 300) inside it
// is globally (760, 540). Both right corners are equally far, so TopRight wins and a 400x600
// window goes to (1510, 10).
kit::Point dodge_target(const kit::Bounds& window, kit::Point pointer_in_window,
                        const kit::Bounds& display) {
  kit::Point pointer = window.origin + pointer_in_window;
  return corner_origin(farthest_corner(pointer, display), display, window.size);
}

std::optional<kit::Bounds> display_under_pointer(const std::vector<kit::Display>& displays,
                                                 kit::Point pointer) {
  for (const auto& d : displays) {
    if (d.bounds.contains(pointer)) return d.bounds;
  }
  if (displays.empty()) return std::nullopt;
  return displays.front().bounds;
}

}  // namespace ulvane::ui::focus_window
