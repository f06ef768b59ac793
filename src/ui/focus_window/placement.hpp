#pragma once
// Where the focus window goes: its first origin, the display corners it hides in or dodges
// to. Pure functions in global top-left coordinates (logical pixels, y grows downward), so
// a display's origin is taken as it is and no y-flip is ever needed.

#include <optional>
#include <string_view>
#include <vector>

#include "kit/geometry.hpp"
#include "kit/platform.hpp"

namespace ulvane::ui::focus_window {

enum class ScreenCorner : unsigned char {
  TopLeft = 0,
  TopRight = 1,
  BottomLeft = 2,
  BottomRight = 3
};

// The name the log lines print.
std::string_view corner_name(ScreenCorner corner);

inline constexpr kit::Size kWindowSize{400, 600};
// Distance kept between the window and the display edges, and the width of a hot corner.
inline constexpr float kCornerMargin = 10;

// Centres the new window on the first (primary) display; (760, 240) without any display.
kit::Point initial_origin(const std::vector<kit::Display>& displays);

// The hot corner the pointer is in: strictly within 10 pixels of two edges of `display`.
std::optional<ScreenCorner> corner_at(kit::Point pointer, const kit::Bounds& display);

// The display corner farthest from the pointer; ties go to top-left, top-right, bottom-left,
// then bottom-right.
ScreenCorner farthest_corner(kit::Point pointer, const kit::Bounds& display);

// The window origin that puts a window of `window` size into `corner`, 10 pixels from the
// display's edges.
kit::Point corner_origin(ScreenCorner corner, const kit::Bounds& display, kit::Size window);

// Where a transparent window jumps when the pointer enters it at `pointer_in_window`
// (relative to the window's top-left): the corner of `display` farthest from the pointer.
kit::Point dodge_target(const kit::Bounds& window, kit::Point pointer_in_window,
                        const kit::Bounds& display);

// The display used for corner detection: the one under the pointer, else the first.
std::optional<kit::Bounds> display_under_pointer(const std::vector<kit::Display>& displays,
                                                 kit::Point pointer);

}  // namespace ulvane::ui::focus_window
