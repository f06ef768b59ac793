/*
 * Steps a focus window's opacity through its fades on a virtual clock and compares each value with
 * the easing curve. A bare panel entity that holds just the fade state takes the window's place.
 * The fixture starts a show or a hover change through an entity update, then advances time and
 * reads the opacity back. A test has to call make before show, hover or fade, since those work on
 * the panel entity it creates. Besides the curve, the cases cover a new fade replacing a running
 * one and the countdown that leads from a show into a fade-out.
 */
#include "src/ui/focus_window/animation.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"

namespace ulvane::ui::focus_window {
namespace {

using namespace std::chrono_literals;

struct Panel {
  FadeState fade;
};

class FadeTest : public ::testing::Test {
 protected:
  void make(FocusWindowMode mode) {
    panel = app.app().new_entity<Panel>([&](auto&) { return Panel{FadeState::initial(mode)}; });
  }
  FadeState& fade() { return state().fade; }
  Panel& state() { return const_cast<Panel&>(app.app().read(panel)); }
  template <typename F>
  void with(F&& fn) {
    app.app().update(panel, [&](Panel& p, kit::Context<Panel>& cx) { fn(p, cx); });
  }
  void show() {
    with([](Panel& p, kit::Context<Panel>& cx) { start_show_animation(p, cx); });
  }
  void hover(bool hovered) {
    with([&](Panel& p, kit::Context<Panel>& cx) {
      p.fade.is_hovered = hovered;
      // While a countdown is pending, a hover change only records the flag; the fade starts here
      // just when no countdown task exists.
      if (!p.fade.auto_fade_task) start_hover_fade(p, cx);
    });
  }
  // The opacity after each of the next `steps` 16 ms steps.
  std::vector<float> steps(int count) {
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
      app.advance(kStepInterval);
      out.push_back(fade().opacity);
    }
    return out;
  }

  kit::TestApp app;
  kit::Entity<Panel> panel;
};

TEST(FadeEasing, QuadraticInOut) {
  const std::pair<float, float> cases[] = {
      {0, 0}, {0.25f, 0.125f}, {0.5f, 0.5f}, {0.75f, 0.875f}, {1, 1}};
  for (auto [p, e] : cases) EXPECT_FLOAT_EQ(ease_in_out(p), e) << p;
}

TEST_F(FadeTest, InitialOpacityByMode) {
  EXPECT_EQ(FadeState::initial(FocusWindowMode::Opaque).opacity, 1.f);
  EXPECT_EQ(FadeState::initial(FocusWindowMode::TransparentWithDodge).opacity, 0.f);
  EXPECT_EQ(FadeState::initial(FocusWindowMode::HotCorner).opacity, 0.f);
}

TEST_F(FadeTest, HoverFadeInFollowsTheCurveAtEveryStep) {
  make(FocusWindowMode::TransparentWithDodge);
  fade().opacity = 0.3f;
  hover(true);
  auto values = steps(13);  // 16 … 208 ms
  for (int i = 0; i < 12; ++i) {
    // The first sample is taken after one step, hence i + 1. For i = 5 that is 96 of 200 ms, t =
    // 0.48, eased 0.4608, opacity 0.3 + 0.4608 × 0.7 ≈ 0.623.
    float t = (i + 1) * 0.016f / 0.2f;
    EXPECT_NEAR(values[i], 0.3f + ease_in_out(t) * 0.7f, 1e-5) << "step " << i + 1;
  }
  EXPECT_EQ(values[12], 1.f);
  EXPECT_FALSE(fade().animation_start);
  EXPECT_FALSE(fade().step_task.valid());
  // 0.65 at 100 ms lies between the steps at 96 and 112 ms.
  EXPECT_LT(values[5], 0.65f);
  EXPECT_GT(values[6], 0.65f);
}

TEST_F(FadeTest, CountdownThenFadeOutOverTwoSeconds) {
  make(FocusWindowMode::TransparentWithDodge);
  show();
  EXPECT_EQ(fade().opacity, 1.f);
  app.advance(5s - 1ms);
  EXPECT_TRUE(fade().auto_fade_task);
  EXPECT_EQ(fade().opacity, 1.f);
  app.advance(1ms);
  EXPECT_FALSE(fade().auto_fade_task);
  // Step 124 ends at 1984 ms, still inside the two seconds. Step 125 falls on 2000 ms itself and
  // is left out of both checks; step 126 must be exactly 0.
  auto values = steps(126);  // up to 2016 ms
  for (int i = 0; i < 124; ++i) {
    float t = (i + 1) * 0.016f / 2.f;
    EXPECT_NEAR(values[i], 1 - ease_in_out(t), 1e-5) << "step " << i + 1;
  }
  EXPECT_GT(values[61], 0.5f);  // 992 ms
  EXPECT_LT(values[62], 0.5f);  // 1008 ms
  EXPECT_EQ(values[125], 0.f);
  EXPECT_FALSE(fade().animation_start);
}

TEST_F(FadeTest, CountdownEndsWithoutFadeWhenHoveredOrInOtherModes) {
  for (auto [mode, hovered] :
       {std::pair{FocusWindowMode::TransparentWithDodge, true},
        std::pair{FocusWindowMode::Opaque, false}, std::pair{FocusWindowMode::HotCorner, false}}) {
    make(mode);
    show();
    fade().is_hovered = hovered;
    app.advance(8s);
    EXPECT_FALSE(fade().auto_fade_task) << mode_name(mode);
    EXPECT_EQ(fade().opacity, 1.f) << mode_name(mode);
  }
}

TEST_F(FadeTest, SecondShowRestartsTheCountdown) {
  make(FocusWindowMode::TransparentWithDodge);
  show();
  app.advance(3s);
  show();
  app.advance(4s);  // 7 s after the first show, 4 s after the second
  EXPECT_EQ(fade().opacity, 1.f);
  EXPECT_FALSE(fade().animation_start);
  // This reaches 5 s after the second show, where the countdown ends; the opacity first drops one
  // step interval later, hence the second advance.
  app.advance(1s);
  app.advance(kStepInterval);
  EXPECT_LT(fade().opacity, 1.f);
}

TEST_F(FadeTest, ShowDuringHoverFadeStopsIt) {
  make(FocusWindowMode::TransparentWithDodge);
  fade().opacity = 0.2f;
  hover(true);
  steps(3);
  show();
  EXPECT_EQ(fade().opacity, 1.f);
  EXPECT_FALSE(fade().step_task.valid());
  // One second outlasts the 200 ms hover fade but stays inside the 5 s countdown, so a change here
  // could only come from a leftover step.
  app.advance(1s);
  EXPECT_EQ(fade().opacity, 1.f);
}

TEST_F(FadeTest, HoverDuringFadeOutTakesOverTheOnlyChain) {
  make(FocusWindowMode::TransparentWithDodge);
  show();
  app.advance(5s);
  // 60 steps are 960 of 2000 ms, t = 0.48, which leaves the opacity at 1 − 0.4608 ≈ 0.539.
  steps(60);  // about halfway out
  float from = fade().opacity;
  ASSERT_GT(from, 0.4f);
  ASSERT_LT(from, 0.6f);
  hover(true);
  // Every step follows the fade-in alone: rising, never pulled down by the fade-out.
  auto values = steps(13);
  for (int i = 0; i < 12; ++i) {
    float t = (i + 1) * 0.016f / 0.2f;
    EXPECT_NEAR(values[i], from + ease_in_out(t) * (1 - from), 1e-5) << "step " << i + 1;
  }
  EXPECT_EQ(values[12], 1.f);
  app.advance(3s);
  EXPECT_EQ(fade().opacity, 1.f);
}

TEST_F(FadeTest, LeavingDuringFadeInFadesOutFromWhereItWas) {
  make(FocusWindowMode::TransparentWithDodge);
  hover(true);
  steps(6);
  float from = fade().opacity;
  hover(false);
  auto values = steps(126);
  EXPECT_NEAR(values[0], from * (1 - ease_in_out(0.008f)), 1e-5);
  EXPECT_EQ(values.back(), 0.f);
}

TEST_F(FadeTest, StepsEndQuietlyWithTheView) {
  make(FocusWindowMode::TransparentWithDodge);
  show();
  hover(false);
  auto weak = panel.downgrade();
  // Drops the fixture's handle while the countdown is pending; a task that kept the panel alive
  // would make the upgrade below succeed.
  panel = kit::Entity<Panel>();
  app.advance(10s);
  EXPECT_FALSE(weak.upgrade());
}

TEST(FocusWindowModeNames, ParseAndName) {
  for (auto mode : {FocusWindowMode::Opaque, FocusWindowMode::TransparentWithDodge,
                    FocusWindowMode::HotCorner}) {
    EXPECT_EQ(parse_mode(mode_name(mode)), mode);
  }
  EXPECT_EQ(parse_mode("\"opaque\""), std::nullopt);
  EXPECT_EQ(parse_mode("Opaque"), std::nullopt);
}

}  // namespace
}  // namespace ulvane::ui::focus_window
