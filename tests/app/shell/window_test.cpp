/*
 * Follows requests from the functions that ask for a popup, a search or the settings to the
 * windows they open. init_without_window puts a sender in the shared state; the request functions
 * queue an action through it, and the queue is handled when run_until_parked is called. The fakes'
 * log then shows what was opened, and window_log what was refused. Without a channel, or with a
 * poisoned state, a request is logged as an error and dropped.
 */
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "src/app/window/window.hpp"
#include "tests/app/shell/shell_fixture.hpp"

namespace ulvane::app::state::testing {
namespace {

using Calls = std::vector<std::string>;
using window::SelectedTextReader;

class WindowControllerTest : public ShellTest {
 protected:
  // Separate from the fixture's log, which captures the ulvane::app::state logger, so errors of
  // the two can be told apart.
  api::testing::LogCapture window_log{logging::logger("ulvane::app::window")};
};

TEST_F(WindowControllerTest, RequestsBeforeTheChannelExistsAreDropped) {
  window::show_create_cell_popup(shell.state);
  window::open_search_window(shell.state, "text");
  EXPECT_EQ(window_log.lines_starting("error"),
            (Calls{"error action_sender is None", "error action_sender is None"}));
  t.run_until_parked();
  EXPECT_TRUE(shell.log.take().empty());
}

TEST_F(WindowControllerTest, PopupOpensLoadingAtThePointerThenGetsTheSelectedText) {
  // On a display left of the primary one: x stays negative.
  t.platform().set_pointer_position({-300.5f, 40});
  window::init_without_window(shell.state, app(),
                              [] { return base::Result<std::string>("  some words \n"); });

  // Two quick requests from another thread (the hotkey's): the second popup opens only once
  // the first has its text.
  std::thread hotkey([&] {
    window::show_create_cell_popup(shell.state);
    window::show_create_cell_popup(shell.state);
  });
  // Both requests are queued before either is handled, so the order below does not depend on
  // thread timing.
  hotkey.join();
  t.run_until_parked();
  EXPECT_EQ(shell.log.take(), (Calls{"popup.show_loading_popup", "popup.set_selected_text",
                                     "popup.show_loading_popup", "popup.set_selected_text"}));
  ASSERT_EQ(shell.popup->positions.size(), 2u);
  EXPECT_EQ(shell.popup->positions[0], (kit::Point{-300.5f, 40}));
  // A text with words in it keeps its surrounding white space and line break.
  EXPECT_EQ(shell.popup->texts, (Calls{"  some words \n", "  some words \n"}));
}

TEST_F(WindowControllerTest, SelectedTextThatIsOnlyWhiteSpaceOrUnreadableArrivesEmpty) {
  struct Case {
    SelectedTextReader reader;
    std::string expected;
  };
  // White space includes U+3000, the wide space of East Asian text. A failed read also gives an
  // empty string, while text with a trailing space arrives whole.
  std::vector<Case> cases = {
      {[] { return base::Result<std::string>(" \n\t\u3000 "); }, ""},
      {[] { return base::Result<std::string>(base::fail("no selection")); }, ""},
      {[] { return base::Result<std::string>("\u4e2d\u6587 "); }, "\u4e2d\u6587 "},
  };
  for (auto& c : cases) EXPECT_EQ(window::fetch_selected_text(c.reader), c.expected);
}

TEST_F(WindowControllerTest, SearchRequestsReachTheFocusWindowInOrder) {
  window::init_without_window(shell.state, app(), nullptr);
  window::open_search_window(shell.state, "draft");
  t.run_until_parked();
  // The refusal is reported by the window logger alone, not by the state's as well.
  EXPECT_EQ(log.lines_starting("error").size(), 0u);
  EXPECT_EQ(window_log.lines_starting("error"),
            Calls{"error Failed to open search panel: No focus window available"});

  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  shell.log.take();
  window::open_search_window(shell.state, std::nullopt);
  window::open_search_window(shell.state, "next");
  t.run_until_parked();
  EXPECT_EQ(shell.log.take(), (Calls{"focus.open_search_in_focus_window(none)",
                                     "focus.open_search_in_focus_window(next)"}));
}

TEST_F(WindowControllerTest, TheSettingsRequestOpensTheSettingsWindowWithoutASource) {
  window::init_without_window(shell.state, app(), nullptr);
  // The guard lives only in this lambda, so the lock is free before the queued action runs. A
  // failed ASSERT ends the lambda, not the test.
  auto send = [&](window::WindowAction action) {
    auto guard = shell.state.lock();
    ASSERT_TRUE(guard && (*guard)->action_sender);
    ASSERT_TRUE((*guard)->action_sender->send(std::move(action)));
  };
  // Queued behind a search request: handled in order, each outside the lock.
  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  shell.log.take();
  send(window::OpenSearchWindow{"x"});
  send(window::OpenSettingsWindow{});
  t.run_until_parked();
  EXPECT_EQ(shell.log.take(), (Calls{"focus.open_search_in_focus_window(x)",
                                     "settings.open_or_focus(none)"}));
  EXPECT_EQ(shell.settings->sources.back(), nullptr);

  // The fake still stores the source and logs the call; the failure shows up as the newest error
  // line.
  shell.settings->refuse = "no display";
  send(window::OpenSettingsWindow{});
  t.run_until_parked();
  EXPECT_EQ(window_log.lines_starting("error").back(),
            "error Failed to open settings window: no display");
}

TEST_F(WindowControllerTest, APointerWithoutFiniteCoordinatesShowsNoPopup) {
  // One bad coordinate is enough: y is an ordinary 10 here.
  t.platform().set_pointer_position({std::numeric_limits<float>::quiet_NaN(), 10});
  window::init_without_window(shell.state, app(), nullptr);
  window::show_create_cell_popup(shell.state);
  t.run_until_parked();
  EXPECT_TRUE(shell.log.take().empty());
  EXPECT_EQ(window_log.lines_starting("error"),
            (Calls{"error Invalid mouse coordinates received",
                   "error Failed to get mouse position: Invalid mouse coordinates"}));
}

TEST_F(WindowControllerTest, ASecondInitReplacesTheChannel) {
  window::init_without_window(shell.state, app(), nullptr);
  ASSERT_TRUE(open_focus_window(shell.state, app()).ok());
  window::init_without_window(shell.state, app(), nullptr);
  shell.log.take();
  window::open_search_window(shell.state, "once");
  t.run_until_parked();
  // Logged once: had the first channel also handled the request, the call would appear twice.
  EXPECT_EQ(shell.log.take(), Calls{"focus.open_search_in_focus_window(once)"});
}

TEST_F(WindowControllerTest, APoisonedStateDropsRequests) {
  window::init_without_window(shell.state, app(), nullptr);
  // Poisoned after the init, so the sender exists and the request fails at the lock, not for want
  // of a channel.
  shell.poison();
  window::show_create_cell_popup(shell.state);
  t.run_until_parked();
  EXPECT_TRUE(shell.log.take().empty());
  EXPECT_EQ(window_log.lines_starting("error"), Calls{"error Failed to lock GLOBAL_STATE"});
}

}  // namespace
}  // namespace ulvane::app::state::testing
