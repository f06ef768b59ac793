#pragma once
// The hot corner's decision on each poll of the pointer: show the window in the corner the
// pointer was pushed into, move it to another corner, or hide it once the pointer has been
// away from both the corner and the window for more than 500 ms.

#include <chrono>
#include <optional>

#include "kit/executor.hpp"
#include "src/ui/focus_window/placement.hpp"

namespace ulvane::ui::focus_window {

inline constexpr kit::Duration kHotCornerPoll = std::chrono::milliseconds(50);
inline constexpr kit::Duration kHotCornerLeaveDelay = std::chrono::milliseconds(500);

struct HotCornerState {
  std::optional<ScreenCorner> active_corner;  // none while hidden
  std::optional<kit::Instant> corner_left_at;
  float opacity = 0;
  bool is_hovered = false;
};

enum class HotCornerAction { None, Show, Move, Hide };

struct HotCornerReaction {
  HotCornerAction action = HotCornerAction::None;
  std::optional<ScreenCorner> corner;
  bool operator==(const HotCornerReaction&) const = default;
};

// Updates `state` for one poll: `corner` is where the pointer is (none: in no corner), `busy`
// that a cell is being edited or a modal is open in the window. The caller performs the
// window operation the reaction names, after its update.
HotCornerReaction react_to_pointer(HotCornerState& state, std::optional<ScreenCorner> corner,
                                   bool busy, kit::Instant now);

}  // namespace ulvane::ui::focus_window
