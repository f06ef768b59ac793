/*
 * Turns each poll of the pointer into at most one window action. The state already reflects that
 * action on return, so the caller has to carry it out for the two to agree. A pointer in a corner
 * is dealt with first; the wait before hiding runs only outside one.
 */
#include "src/ui/focus_window/hot_corner.hpp"

#include "src/api/log.hpp"

namespace ulvane::ui::focus_window {
namespace {

std::shared_ptr<spdlog::logger> log() {
  return api::named_logger("ulvane::ui::focus_window::hot_corner");
}

}  // namespace

HotCornerReaction react_to_pointer(HotCornerState& state, std::optional<ScreenCorner> corner,
                                   bool busy, kit::Instant now) {
  if (corner) {
    state.corner_left_at.reset();
    if (state.opacity < 1) {
      log()->debug("🔥 Hot corner triggered ({}) - showing window", corner_name(*corner));
      state.active_corner = corner;
      state.opacity = 1;
      return {HotCornerAction::Show, corner};
    }
    if (state.active_corner == corner) return {};
    log()->debug("🔥 Hot corner triggered ({}) - moving visible window to new corner",
                 corner_name(*corner));
    state.active_corner = corner;
    return {HotCornerAction::Move, corner};
  }
  if (state.opacity < 1 || !state.active_corner) return {};
  if (state.is_hovered || busy) {
    // Hovering or being busy cancels the wait, so the full delay starts over afterwards.
    state.corner_left_at.reset();
    return {};
  }
  // If this poll is at 0 ms, one at exactly 500 ms still waits and one at 550 ms hides.
  if (!state.corner_left_at) {
    state.corner_left_at = now;
    return {};
  }
  // A clock that went backwards counts as no time passed.
  if (now <= *state.corner_left_at || now - *state.corner_left_at <= kHotCornerLeaveDelay)
    return {};
  log()->debug("🔥 HotCorner: mouse left corner and not hovering window - hiding");
  state.opacity = 0;
  state.active_corner.reset();
  state.corner_left_at.reset();
  state.is_hovered = false;
  return {HotCornerAction::Hide, std::nullopt};
}

}  // namespace ulvane::ui::focus_window
