#include "src/app/events/mouse_listener.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "src/api/event_channel.hpp"
#include "tests/platform/xvfb.hpp"

namespace ulvane::app::events {
namespace {

using platform::InputEvent;
using platform::InputEventKind;
using platform::MouseButton;
constexpr auto kWait = std::chrono::seconds(20);

// The raw listener on its own thread, its events in a channel.
class RawListener {
 public:
  explicit RawListener(const std::string& display) : listener_(display) {
    auto [events_tx, events_rx] = api::make_channel<InputEvent>();
    auto [ready_tx, ready_rx] = api::make_channel<bool>();
    events_.emplace(std::move(events_rx));
    thread_ = std::thread([this, tx = std::move(events_tx), ready = std::move(ready_tx)]() mutable {
      result_ =
          listener_.listen([&](const InputEvent& e) { tx.send(e); }, [&] { ready.send(true); });
    });
    ready_ = ready_rx.recv_for(kWait).value_or(false);
  }
  ~RawListener() {
    listener_.stop();
    thread_.join();
  }
  bool ready() const { return ready_; }
  // The next button event, skipping motion.
  std::optional<InputEvent> next_button() {
    while (auto e = events_->recv_for(kWait)) {
      if (e->kind != InputEventKind::PointerMoved) return e;
    }
    return std::nullopt;
  }
  std::optional<InputEvent> next() { return events_->recv_for(kWait); }

 private:
  platform::X11InputListener listener_;
  std::optional<api::ChannelReceiver<InputEvent>> events_;
  base::Result<void> result_;
  bool ready_ = false;
  std::thread thread_;
};

TEST(InputListenerX11, ReportsLeftAndRightButtonsAndMotionButNotTheMiddleButton) {
  testing::Xvfb xvfb;
  ULV_REQUIRE_XVFB(xvfb);
  RawListener raw(xvfb.display());
  ASSERT_TRUE(raw.ready());
  ASSERT_EQ(xvfb.run("xdotool", {"mousemove", "300", "200", "click", "2", "click", "3", "mousemove",
                                 "340", "210", "click", "1"})
                .exit_code,
            0);
  auto motion = raw.next();
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->kind, InputEventKind::PointerMoved);
  EXPECT_EQ(motion->x, 300);
  EXPECT_EQ(motion->y, 200);
  struct Want {
    InputEventKind kind;
    MouseButton button;
    double x;
  };
  // The middle click comes first and must not show: the right click is the first button seen.
  for (Want want : {Want{InputEventKind::ButtonDown, MouseButton::Right, 300},
                    Want{InputEventKind::ButtonUp, MouseButton::Right, 300},
                    Want{InputEventKind::ButtonDown, MouseButton::Left, 340},
                    Want{InputEventKind::ButtonUp, MouseButton::Left, 340}}) {
    auto e = raw.next_button();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, want.kind);
    EXPECT_EQ(e->button, want.button);
    EXPECT_EQ(e->x, want.x);
  }
}

class MouseListenerX11 : public ::testing::Test {
 protected:
  std::unique_ptr<MouseListener> start(const std::string& display) {
    MouseListener::Options options;
    options.display = display;
    options.bus = &bus_;
    options.restart_pause = std::chrono::milliseconds(10);
    options.on_ready = [this] { ready_tx_.send(true); };
    options.on_attempt_end = [this](const base::Result<void>& r) {
      ends_tx_.send(r ? std::string("ok") : r.error());
    };
    return MouseListener::start(options);
  }
  // The next gesture that is not a Move.
  std::optional<MouseEvent> next() {
    for (;;) {
      auto got = rx_.recv_for(kWait);
      if (!std::holds_alternative<MouseEvent>(got)) return std::nullopt;
      auto event = std::get<MouseEvent>(got);
      event.started = {};  // a time of the run, not of the script
      if (event.kind != MouseEventKind::Move) return event;
    }
  }

  EventBus bus_;
  MouseReceiver rx_ = bus_.subscribe_mouse();
  std::pair<api::ChannelSender<bool>, api::ChannelReceiver<bool>> ready_ =
      api::make_channel<bool>();
  api::ChannelSender<bool>& ready_tx_ = ready_.first;
  std::pair<api::ChannelSender<std::string>, api::ChannelReceiver<std::string>> ends_ =
      api::make_channel<std::string>();
  api::ChannelSender<std::string>& ends_tx_ = ends_.first;
};

TEST_F(MouseListenerX11, DragAndDoubleClickReachTheBusAsGestures) {
  testing::Xvfb xvfb;
  ULV_REQUIRE_XVFB(xvfb);
  auto listener = start(xvfb.display());
  ASSERT_EQ(ready_.second.recv_for(kWait), true);

  using K = MouseEventKind;
  // First, while no earlier click is near in time: a click far away within the interval
  // would keep the older click as the reference.
  ASSERT_EQ(xvfb.run("xdotool",
                     {"mousemove", "400", "300", "click", "--repeat", "2", "--delay", "30", "1"})
                .exit_code,
            0);
  EXPECT_EQ(next(), (MouseEvent{K::DoubleClick, 400, 300}));
  EXPECT_EQ(next(), (MouseEvent{K::TextSelectionGesture, 400, 300}));

  // The pause makes the drag last long enough to count as a selection.
  ASSERT_EQ(xvfb.run("xdotool", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "150",
                                 "105", "mousemove", "220", "110", "sleep", "0.5", "mouseup", "1"})
                .exit_code,
            0);
  EXPECT_EQ(next(), (MouseEvent{K::DragStart, 100, 100}));
  EXPECT_EQ(next(), (MouseEvent{K::DragEnd, 220, 110}));
  EXPECT_EQ(next(), (MouseEvent{K::TextSelectionGesture, 220, 110}));

  EXPECT_TRUE(listener->is_running());
}

TEST_F(MouseListenerX11, ReleaseArrivesWithoutAnyLaterInput) {
  testing::Xvfb xvfb;
  ULV_REQUIRE_XVFB(xvfb);
  auto listener = start(xvfb.display());
  ASSERT_EQ(ready_.second.recv_for(kWait), true);
  // The server sends recorded events only when it next answers some client. The press goes
  // out with the answer to a sync; after the release, over a screen where no window listens
  // for buttons, nothing at all happens on the display.
  Display* input = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(input, nullptr);
  XTestFakeMotionEvent(input, 0, 500, 500, CurrentTime);
  XTestFakeButtonEvent(input, 1, True, CurrentTime);
  XTestFakeButtonEvent(input, 1, False, CurrentTime);
  XTestFakeButtonEvent(input, 1, True, CurrentTime);
  XSync(input, False);
  XTestFakeButtonEvent(input, 1, False, CurrentTime);
  XFlush(input);
  EXPECT_EQ(next(), (MouseEvent{MouseEventKind::DoubleClick, 500, 500}));
  XCloseDisplay(input);
}

TEST_F(MouseListenerX11, LostConnectionIsAnErrorAndTheListenerTriesAgain) {
  auto xvfb = std::make_unique<testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  auto listener = start(xvfb->display());
  ASSERT_EQ(ready_.second.recv_for(kWait), true);
  xvfb.reset();  // the X server goes away under the listener
  EXPECT_EQ(ends_.second.recv_for(kWait), "the connection to the X server was lost");
  // A retry may still reach the dying server and lose it again; it ends up finding no display.
  std::optional<std::string> retry;
  for (int tries = 0; tries < 20; ++tries) {
    retry = ends_.second.recv_for(kWait);
    ASSERT_TRUE(retry);
    if (*retry != "the connection to the X server was lost") break;
  }
  EXPECT_EQ(retry->rfind("cannot open display", 0), 0u) << *retry;
  EXPECT_TRUE(listener->is_running());
}

}  // namespace
}  // namespace ulvane::app::events
