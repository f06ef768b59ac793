#pragma once
// The opacity of the focus window's white background and how it changes over time: the show
// (full at once, then a 5 s countdown to the automatic fade-out), the hover fades (to 1.0 in
// 200 ms while hovered, to the mode's resting opacity in 2 s otherwise) and the fade-out.
//
// Each window has one driver: a single chain of 16 ms steps, held in `step_task`. Starting
// any fade replaces the chain, so a fade-in that starts during the fade-out stops it and the
// opacity is never written by two chains at once.
//
// The functions work on any view `V` with a public `FadeState fade` member.

#include <chrono>
#include <optional>

#include "kit/app.hpp"
#include "kit/executor.hpp"
#include "src/api/log.hpp"
#include "src/ui/focus_window/mode.hpp"

namespace ulvane::ui::focus_window {

inline constexpr kit::Duration kStepInterval = std::chrono::milliseconds(16);
inline constexpr kit::Duration kHoverFadeIn = std::chrono::milliseconds(200);
inline constexpr kit::Duration kSlowFade = std::chrono::seconds(2);
inline constexpr kit::Duration kShowCountdown = std::chrono::seconds(5);

// Quadratic ease-in-out: e(0) = 0, e(0.5) = 0.5, e(1) = 1.
float ease_in_out(float progress);

struct FadeState {
  float opacity = 1;
  float animation_start_opacity = 0;
  std::optional<kit::Instant> animation_start;  // none: no fade running
  bool is_hovered = false;
  FocusWindowMode window_mode = FocusWindowMode::Opaque;
  std::optional<kit::Task> auto_fade_task;  // the pending countdown after a show
  kit::Task step_task;                      // the one chain of steps

  static FadeState initial(FocusWindowMode mode);
};

// What one step sets: the opacity, and whether the fade has reached its end.
struct FadeStep {
  float opacity;
  bool finished;
};
// Duration and target come from the current hover state, mode and countdown at every step.
FadeStep hover_step(const FadeState& fade, kit::Instant now);
FadeStep fade_out_step(const FadeState& fade, kit::Instant now);

std::shared_ptr<spdlog::logger> animation_log();

namespace detail {
template <typename V>
void run_step(V& view, kit::Context<V>& cx, FadeStep (*compute)(const FadeState&, kit::Instant)) {
  FadeState& fade = view.fade;
  if (!fade.animation_start) return;
  FadeStep step = compute(fade, cx.app().now());
  fade.opacity = step.opacity;
  cx.notify();
  if (step.finished) {
    fade.animation_start.reset();
    fade.step_task = kit::Task();
    return;
  }
  fade.step_task =
      cx.timer(kStepInterval, [compute](V& v, kit::Context<V>& cx) { run_step(v, cx, compute); });
}
}  // namespace detail

// One step of the hover fade; the caller has set the start record.
template <typename V>
void update_hover_animation(V& view, kit::Context<V>& cx) {
  detail::run_step(view, cx, &hover_step);
}

// One step of the automatic fade-out; started only by the countdown.
template <typename V>
void update_fade_out_animation(V& view, kit::Context<V>& cx) {
  detail::run_step(view, cx, &fade_out_step);
}

// Starts a hover fade from the current opacity; callers do so only without a countdown.
template <typename V>
void start_hover_fade(V& view, kit::Context<V>& cx) {
  view.fade.animation_start = cx.app().now();
  view.fade.animation_start_opacity = view.fade.opacity;
  update_hover_animation(view, cx);
}

// Full opacity at once, then a 5 s countdown to the fade-out (which happens only when the
// window is transparent with dodging and not hovered by then).
template <typename V>
void start_show_animation(V& view, kit::Context<V>& cx) {
  FadeState& fade = view.fade;
  fade.auto_fade_task.reset();
  fade.animation_start.reset();
  fade.step_task = kit::Task();
  fade.opacity = 1;
  cx.notify();
  fade.auto_fade_task = cx.timer(kShowCountdown, [](V& v, kit::Context<V>& cx) {
    animation_log()->debug("⏰ 5 seconds elapsed, starting fade out");
    v.fade.auto_fade_task.reset();
    if (!v.fade.is_hovered && v.fade.window_mode == FocusWindowMode::TransparentWithDodge) {
      v.fade.animation_start = cx.app().now();
      v.fade.animation_start_opacity = v.fade.opacity;
      update_fade_out_animation(v, cx);
    }
  });
}

}  // namespace ulvane::ui::focus_window
