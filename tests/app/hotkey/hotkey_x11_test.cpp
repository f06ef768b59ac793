#include "src/app/hotkey/hotkey.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "src/api/event_channel.hpp"
#include "src/logging/logging.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/platform/xvfb.hpp"

namespace ulvane::app::hotkey {
namespace {

using platform::HotkeyState;
constexpr auto kWait = std::chrono::seconds(20);

TEST(HotkeyX11, F1PressAndReleaseGiveOnePopupRequestAtTheRelease) {
  testing::Xvfb xvfb;
  ULV_REQUIRE_XVFB(xvfb);
  auto [states_tx, states] = api::make_channel<HotkeyState>();
  auto [requests_tx, requests] = api::make_channel<int>();
  int count = 0;
  auto hotkey = platform::X11Hotkey::grab_f1(xvfb.display(), [&](HotkeyState state) {
    states_tx.send(state);
    on_hotkey_event(state, [&] { requests_tx.send(++count); });
  });
  ASSERT_TRUE(hotkey) << hotkey.error();
  // A key held long enough repeats: more presses, still one release.
  auto next_release = [&states = states] {
    auto state = states.recv_for(kWait);
    while (state == HotkeyState::Pressed) state = states.recv_for(kWait);
    return state;
  };

  for (int press = 1; press <= 2; ++press) {
    ASSERT_EQ(xvfb.run("xdotool", {"keydown", "F1"}).exit_code, 0);
    ASSERT_EQ(states.recv_for(kWait), HotkeyState::Pressed);
    EXPECT_FALSE(requests.try_recv()) << "no request while the key is down";
    ASSERT_EQ(xvfb.run("xdotool", {"keyup", "F1"}).exit_code, 0);
    ASSERT_EQ(next_release(), HotkeyState::Released);
    EXPECT_EQ(requests.recv_for(kWait), press);
  }
  // F1 with Caps Lock on is still the hot key; another key is not.
  ASSERT_EQ(xvfb.run("xdotool", {"key", "Caps_Lock", "F2", "F1", "Caps_Lock"}).exit_code, 0);
  EXPECT_EQ(states.recv_for(kWait), HotkeyState::Pressed);
  EXPECT_EQ(next_release(), HotkeyState::Released);
  EXPECT_EQ(requests.recv_for(kWait), 3);
  EXPECT_FALSE(requests.try_recv());
}

TEST(HotkeyX11, KeyHeldByAnotherProgramLeavesTheClientWithoutTheHotkey) {
  testing::Xvfb xvfb;
  ULV_REQUIRE_XVFB(xvfb);
  Display* other = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_F1), 0, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  api::testing::LogCapture log(logging::logger("ulvane::app::hotkey"));
  auto hotkey = start_hotkey(xvfb.display(), [] { FAIL() << "no hot key, no request"; });
  EXPECT_EQ(hotkey, nullptr);
  EXPECT_EQ(log.lines_starting("warning F1 hotkey unavailable, going on without it: F1 is "
                               "already grabbed by another program")
                .size(),
            1u);
  XCloseDisplay(other);

  // Once the other program is gone the key can be had again.
  auto again = start_hotkey(xvfb.display(), [] {});
  EXPECT_NE(again, nullptr);
}

TEST(HotkeyX11, NoDisplayIsAWarningNotAnEnd) {
  api::testing::LogCapture log(logging::logger("ulvane::app::hotkey"));
  auto hotkey = start_hotkey(":9999", [] {});
  EXPECT_EQ(hotkey, nullptr);
  EXPECT_EQ(log.lines_starting("warning F1 hotkey unavailable").size(), 1u);
}

}  // namespace
}  // namespace ulvane::app::hotkey

namespace ulvane::app::hotkey {
namespace {

TEST(HotkeyX11, XServerGoingAwayEndsTheGrabNotTheProcess) {
  auto [ends_tx, ends] = api::make_channel<std::string>();
  HotkeyOptions options;
  options.restart_pause = std::chrono::milliseconds(10);
  options.on_attempt_end = [&ends_tx = ends_tx](const std::string& why) { ends_tx.send(why); };
  options.on_grabbed_again = [&ends_tx = ends_tx] { ends_tx.send("grabbed again"); };
  auto xvfb = std::make_unique<testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  auto hotkey = start_hotkey(
      xvfb->display(), [] {}, options);
  ASSERT_NE(hotkey, nullptr);
  xvfb.reset();
  EXPECT_EQ(ends.recv_for(kWait), "the connection to the X server was lost");
  // The next tries may still reach the dying server; then there is no display to grab on
  // (unless another test's server took its number, where the grab holds again).
  std::optional<std::string> retry;
  for (int tries = 0; tries < 20; ++tries) {
    retry = ends.recv_for(kWait);
    ASSERT_TRUE(retry);
    if (*retry != "the connection to the X server was lost") break;
  }
  EXPECT_TRUE(retry->rfind("cannot open display", 0) == 0 || *retry == "grabbed again") << *retry;
  hotkey.reset();
}

}  // namespace
}  // namespace ulvane::app::hotkey
