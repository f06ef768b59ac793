/*
 * Works out how opaque the background is at a given moment of a fade. The step functions only read
 * the state and leave it to `run_step` to store the result. They dereference `animation_start`, so
 * it must be set before they are called.
 */
#include "src/ui/focus_window/animation.hpp"

namespace ulvane::ui::focus_window {
namespace {

float elapsed_seconds(const FadeState& fade, kit::Instant now) {
  // A clock that went backwards counts as no time passed.
  if (now < *fade.animation_start) return 0;
  return std::chrono::duration<float>(now - *fade.animation_start).count();
}

float seconds(kit::Duration d) {
  return std::chrono::duration<float>(d).count();
}

}  // namespace

float ease_in_out(float p) {
  if (p < 0.5f) return 2 * p * p;
  // At 0.75 this gives 0.75 * 2.5 - 1 = 0.875, mirroring the 0.125 of the first half at 0.25.
  return p * (4 - 2 * p) - 1;
}

FadeState FadeState::initial(FocusWindowMode mode) {
  FadeState fade;
  fade.window_mode = mode;
  fade.opacity = mode == FocusWindowMode::Opaque ? 1.f : 0.f;
  return fade;
}

FadeStep hover_step(const FadeState& fade, kit::Instant now) {
  const float elapsed = elapsed_seconds(fade, now);
  const float duration = seconds(fade.is_hovered ? kHoverFadeIn : kSlowFade);
  float target = 1;
  // A pending countdown keeps the target at 1, even with the pointer away.
  if (!fade.is_hovered && fade.window_mode == FocusWindowMode::TransparentWithDodge &&
      !fade.auto_fade_task) {
    target = 0;
  }
  if (elapsed >= duration) return {target, true};
  const float start = fade.animation_start_opacity;
  // From 0.5 towards 1, 100 ms into the 200 ms: 0.5 + 0.5 * 0.5 = 0.75.
  return {start + ease_in_out(elapsed / duration) * (target - start), false};
}

FadeStep fade_out_step(const FadeState& fade, kit::Instant now) {
  const float elapsed = elapsed_seconds(fade, now);
  const float duration = seconds(kSlowFade);
  if (elapsed >= duration) return {0, true};
  return {(1 - ease_in_out(elapsed / duration)) * fade.animation_start_opacity, false};
}

std::shared_ptr<spdlog::logger> animation_log() {
  return api::named_logger("ulvane::ui::focus_window::animation");
}

}  // namespace ulvane::ui::focus_window
