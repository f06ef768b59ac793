// Quit, the application menu, OpenMainWindow and reopen, on a headless application.

#include <gtest/gtest.h>

#include "src/logging/logging.hpp"
#include "src/main/app_menu.hpp"
#include "src/main/server_port.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::main {
namespace {

using app::state::testing::FakeShell;
using base::Uuid;
using Calls = std::vector<std::string>;

// Adds the program's own menu actions, quit handler and menu to the editor fixture's headless
// application, so choosing Quit in a test runs the real handler.
class QuitTest : public ui::cells_editor::testing::EditorTest {
 protected:
  QuitTest() {
    register_menu_actions(t.app().actions());
    install_quit_handler(t.app());
    set_application_menu(t.app());
  }
  // A failed lookup and an absent cell both give the marker text, so a comparison fails with a
  // readable message instead of dereferencing nothing.
  std::string stored(const Uuid& id) {
    auto got = other.get_cell(id);
    return got && *got ? (*got)->content : "<missing>";
  }
};

TEST_F(QuitTest, TheMenuHoldsOneQuitItemWithoutAShortcut) {
  const auto& menus = t.platform().menus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].name, "Ulvane");
  ASSERT_EQ(menus[0].items.size(), 1u);
  EXPECT_EQ(menus[0].items[0].label, "Quit");
  EXPECT_EQ(menus[0].items[0].action_name, "ulvane_menu::Quit");
  EXPECT_EQ(menus[0].items[0].keystroke, "");
  EXPECT_TRUE(t.app().actions().contains("ulvane_menu::Quit"));
}

TEST_F(QuitTest, QuitSavesTheCellBeingEditedBeforeTheApplicationEnds) {
  Uuid a = put("hello");
  Uuid b = put("untouched");
  open({a, b});
  keys("i");
  ASSERT_TRUE(state().editing().is_editing());
  // Nothing here asks for a save after typing, so the stored text can become "hello typed" only
  // through the quit handler.
  t.simulate_text(win, " typed");

  t.platform().choose_menu_action("ulvane_menu::Quit");
  // Lets the queued work finish, so the checks below see the state after the handler is done.
  t.run_until_parked();
  EXPECT_TRUE(t.platform().quit_requested());
  EXPECT_EQ(stored(a), "hello typed");
  EXPECT_EQ(stored(b), "untouched");
  EXPECT_FALSE(state().editing().is_editing());
}

TEST_F(QuitTest, QuitWithNothingBeingEditedEndsAtOnce) {
  Uuid a = put("hello");
  open({a});
  t.platform().choose_menu_action("ulvane_menu::Quit");
  t.run_until_parked();
  EXPECT_TRUE(t.platform().quit_requested());
  EXPECT_EQ(stored(a), "hello");
}

// Two logs are in play: shell.log records the calls made on the fake windows, while log captures
// the lines written to the ulvane logger.
class WindowHandlers : public ::testing::Test {
 protected:
  kit::TestApp t;
  FakeShell shell;
  api::testing::LogCapture log{logging::logger("ulvane")};
};

TEST_F(WindowHandlers, OpenMainWindowBringsItForwardAndHidesTheFocusWindow) {
  install_open_main_window_handler(t.app(), shell.state);
  // The focus window starts open and visible, so that hiding it is a change the test can see.
  shell.focus->open = shell.focus->visible = true;
  t.app().dispatch_action(std::make_unique<actions::OpenMainWindow>());
  t.run_until_parked();
  // The order counts: the main window is opened and its focus panel updated before the focus
  // window is hidden.
  EXPECT_EQ(shell.log.take(), (Calls{"main.open_or_focus_window",
                                     "focus.get_or_init_focus_roots_model",
                                     "main.update_focus_panel", "focus.hide_window"}));
  EXPECT_TRUE(shell.main->open);
  EXPECT_FALSE(shell.focus->visible);
}

TEST_F(WindowHandlers, ReopenOpensTheMainWindowAndReportsFailures) {
  t.app().on_reopen([&](kit::App& app) { reopen_handler(app, shell.state); });
  t.platform().reopen();
  EXPECT_TRUE(shell.main->open);

  // The focus window refuses to hide: one error line, nothing else.
  shell.focus->open = true;
  shell.focus->hide_error = base::fail("window not found");
  t.platform().reopen();
  EXPECT_EQ(log.lines_starting("error"),
            Calls{"error Failed to reopen main window: window not found"});

  // A poisoned state ignores the request without a word.
  shell.log.take();
  // The calls recorded so far were taken just above, so whatever the next take returns comes from
  // this last reopen.
  shell.poison();
  t.platform().reopen();
  EXPECT_EQ(shell.log.take(), Calls{});
  // Still the one error from the failed hide, since the capture keeps earlier lines.
  EXPECT_EQ(log.lines_starting("error").size(), 1u);
}

TEST(ServerPort, ComesFromTheEnvironmentOnlyWhenItIsAPort) {
  EXPECT_EQ(*parse_server_port(std::nullopt), 3000);
  EXPECT_EQ(*parse_server_port("3123"), 3123);
  EXPECT_EQ(*parse_server_port("65535"), 65535);
  // The whole text must be a number in range: 0 and 65536 lie just outside it, and a space, sign
  // or letter anywhere is refused. Only an absent value gives the default of 3000.
  for (const char* bad : {"", "0", "65536", "30o0", " 3000", "-1", "3000x"}) {
    SCOPED_TRACE(bad);
    auto port = parse_server_port(std::string(bad));
    ASSERT_FALSE(port.ok());
    EXPECT_NE(port.error().find("ULVANE_PORT must be a port from 1 to 65535"), std::string::npos);
  }
}

}  // namespace
}  // namespace ulvane::main
