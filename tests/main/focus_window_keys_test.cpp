// The focus window's own keys as a person reaches them: the main window hands over, a click
// gives the focus window the keys, and then its keys change the window.

#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

class FocusWindowKeys : public ProgramTest {
 protected:
  // The restored page's first root goes to the focus window, which takes over from the main
  // window and gets the keys from a click on that root.
  void SetUp() override {
    auto root = cell("focus keys root");
    cell("focus keys other");
    last_opened(page("Focus keys", {root}));
    start();
    press("shift-w");
    press("cmd-w");
    ASSERT_TRUE(settle_until([&] { return shown(focus_window()); }));
    focus = *focus_window();
    ASSERT_TRUE(settle_until([&] { return draws(focus, "focus keys root"); }));
    click_text(focus, "focus keys root");
    ASSERT_EQ(key_window(), focus_window());
  }
  kit::AnyWindowHandle focus;
};

TEST_F(FocusWindowKeys, TWStepsThroughTheWindowModesWithAToastEach) {
  press("t w");
  EXPECT_TRUE(draws(focus, "窗口模式: 透明+自动躲闪模式"));
  press("t w");
  EXPECT_TRUE(draws(focus, "窗口模式: 边角触发模式"));
  press("t w");
  EXPECT_TRUE(draws(focus, "窗口模式: 不透明模式"));
}

TEST_F(FocusWindowKeys, CmdKOpensTheSearchAndAFoundCellBecomesARoot) {
  press("cmd-k");
  type("other");
  ASSERT_TRUE(settle_until([&] { return draws(focus, "focus keys other"); }));
  press("enter");
  EXPECT_TRUE(settle_until([&] {
    return draws(focus, "focus keys other") && draws(focus, "focus keys root") &&
           !drawn(focus).by_id("focus-search-panel");
  }));
}

TEST_F(FocusWindowKeys, CmdCommaOpensTheSettingsAndCmdShiftMBringsTheMainWindowBack) {
  press("cmd-,");
  EXPECT_TRUE(shown(settings_window()));
  press("escape");
  EXPECT_FALSE(shown(settings_window()));
  click_text(focus, "focus keys root");
  press("cmd-shift-m");
  EXPECT_TRUE(settle_until([&] { return shown(main_window()); }));
}

}  // namespace
}  // namespace ulvane::testing
