// The main window's own frame, over the program as start-up assembles it: one title bar, drawn
// by the window, with the window buttons, moving by drag, resizing from the edges, and the
// application menu whose Quit ends the program with the edit in progress saved.

#include <gtest/gtest.h>

#include "kit/headless/headless_controls.hpp"
#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

class WindowFrame : public ProgramTest {
 protected:
  kit::AnyWindowHandle main() { return *main_window(); }
  kit::HeadlessWindow& platform_main() { return *t.platform().window(main().id()); }
  kit::HeadlessControls& controls() { return kit::headless_controls(platform_main()); }
};

TEST_F(WindowFrame, TheMainWindowIsBareAndItsOwnTitleBarWorksItsButtons) {
  start();
  ASSERT_TRUE(shown(main_window()));
  // No frame of the window manager's: the window's own bar is its only one, at the top.
  EXPECT_FALSE(controls().decorated);
  const auto* bar = drawn(main()).by_id("main-window-titlebar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->layout.bounds.origin.y, 0);
  // No room kept at the left for buttons that some other desktop puts there.
  const auto* name = drawn(main()).by_text("Ulvane");
  ASSERT_TRUE(name);
  EXPECT_LT(name->layout.bounds.origin.x, 30);

  // A press on the bar moves the window, a double click is the desktop's own.
  const kit::Point empty_bar{600, bar->layout.bounds.center().y};
  click_at(main(), empty_bar);
  EXPECT_EQ(platform_main().window_moves(), 1);
  click_at(main(), empty_bar, kit::MouseButton::Left, 2);
  EXPECT_EQ(platform_main().titlebar_double_clicks(), 1);
  // The buttons act without moving it.
  click_id(main(), "window-maximize");
  EXPECT_TRUE(controls().maximized);
  click_id(main(), "window-maximize");
  EXPECT_FALSE(controls().maximized);
  click_id(main(), "window-minimize");
  EXPECT_TRUE(controls().minimized);
  EXPECT_EQ(platform_main().window_moves(), 1);
}

TEST_F(WindowFrame, TheEdgesResizeTheWindowExceptWhenItIsMaximised) {
  start();
  const kit::Size size = platform_main().bounds().size;
  struct Case {
    kit::Point at;
    kit::ResizeEdge edge;
  };
  const std::vector<Case> cases = {
      {{size.width / 2, 1}, kit::ResizeEdge::Top},
      {{size.width / 2, size.height - 2}, kit::ResizeEdge::Bottom},
      {{1, size.height / 2}, kit::ResizeEdge::Left},
      {{size.width - 2, size.height / 2}, kit::ResizeEdge::Right},
      {{2, 2}, kit::ResizeEdge::TopLeft},
      {{size.width - 2, size.height - 2}, kit::ResizeEdge::BottomRight},
  };
  std::vector<kit::ResizeEdge> expected;
  for (const auto& c : cases) {
    click_at(main(), c.at);
    expected.push_back(c.edge);
  }
  EXPECT_EQ(controls().resizes, expected);
  // A press on the top edge is a resize, not a move.
  EXPECT_EQ(platform_main().window_moves(), 0);

  // Maximised, it has no edges to drag: the top of the bar moves it again.
  click_id(main(), "window-maximize");
  click_at(main(), {size.width / 2, 1});
  EXPECT_EQ(controls().resizes.size(), expected.size());
  EXPECT_EQ(platform_main().window_moves(), 1);
}

TEST_F(WindowFrame, TheCloseButtonHidesTheMainWindowAndBringsUpTheFocusWindow) {
  start();
  click_id(main(), "window-close");
  EXPECT_FALSE(shown(main_window()));
  EXPECT_TRUE(main_window()) << "closing hides the window; it is not gone";
  EXPECT_TRUE(shown(focus_window()));
  EXPECT_FALSE(t.platform().quit_requested());
}

TEST_F(WindowFrame, TheMenuButtonsQuitEndsTheProgramWithTheEditSaved) {
  auto first = cell("first root");
  auto second = cell("second root");
  last_opened(page("Quit page", {first, second}));
  start();
  press("j i");
  type(" kept");
  ASSERT_EQ(content_of(second), "second root") << "typed text is saved only on leaving";

  click_id(main(), "app-menu-button");
  ASSERT_TRUE(draws(main(), "Quit"));
  // The menu's one item, as the application menu has it.
  const auto* menu = drawn(main()).by_id("context-menu");
  ASSERT_TRUE(menu);
  click_text(main(), "Quit");
  EXPECT_TRUE(settle_until([&] { return t.platform().quit_requested(); }));
  EXPECT_EQ(content_of(second), "second root kept");
  EXPECT_EQ(content_of(first), "first root");
}

}  // namespace
}  // namespace ulvane::testing
