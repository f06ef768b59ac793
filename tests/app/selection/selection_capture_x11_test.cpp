#include "src/app/selection/selection_capture.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "src/api/event_channel.hpp"
#include "src/app/events/mouse_listener.hpp"
#include "tests/platform/xvfb.hpp"
#include "tests/support/temp_dir.hpp"
// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ulvane::app::selection {
namespace {

constexpr auto kWait = std::chrono::seconds(20);

// The X11 services, telling the test when each check is over.
class Observed : public SelectionServices {
 public:
  Observed(SelectionServices& inner, api::ChannelSender<bool>& done) : inner_(inner), done_(done) {}
  base::Result<platform::active_app::ActiveApp> active_app() override {
    return inner_.active_app();
  }
  base::Result<std::string> selected_text_since(
      std::chrono::steady_clock::time_point since) override {
    auto text = inner_.selected_text_since(since);
    done_.send(text.ok());
    return text;
  }

 private:
  SelectionServices& inner_;
  api::ChannelSender<bool>& done_;
};

TEST(SelectionCaptureX11, OnlyADragThatMadeANewSelectionAsksForThePopup) {
  auto xvfb = std::make_unique<testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  testing::TempDir dir;
  testing::write_file(dir / "old.txt", "left over from before");
  testing::write_file(dir / "new.txt", "words the drag selected");
  // xclip serves PRIMARY until another owner takes it or the server goes.
  std::vector<std::thread> owners;
  auto own_primary = [&](const std::filesystem::path& file) {
    owners.emplace_back([&xvfb, file] {
      (void)xvfb->run("xclip", {"-quiet", "-selection", "primary", file.string()});
    });
  };
  // Waits until PRIMARY holds `text` (reading it does not change its owner).
  auto wait_for_primary = [&](const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (xvfb->run("xclip", {"-o", "-selection", "primary"}).out == text) return true;
    }
    return false;
  };
  own_primary(dir / "old.txt");
  // The old selection must be in place before anyone watches.
  ASSERT_TRUE(wait_for_primary("left over from before"));

  auto services = X11SelectionServices::open(xvfb->display(), std::chrono::milliseconds(300),
                                             std::chrono::seconds(5));
  ASSERT_TRUE(services) << services.error();
  auto bus = std::make_unique<events::EventBus>();
  auto receiver = bus->subscribe_mouse();
  auto [popup_tx, popups] = api::make_channel<int>();
  auto [checked_tx, checked] = api::make_channel<bool>();
  Observed observed(**services, checked_tx);
  int count = 0;
  std::thread capture(
      [&] { run_selection_capture(receiver, observed, [&] { popup_tx.send(++count); }); });
  auto [ready_tx, ready] = api::make_channel<bool>();
  events::MouseListener::Options options;
  options.display = xvfb->display();
  options.bus = bus.get();
  options.on_ready = [&ready_tx] { ready_tx.send(true); };
  auto listener = events::MouseListener::start(options);
  ASSERT_EQ(ready.recv_for(kWait), true);

  // A drag that selects nothing new: the old selection does not count.
  ASSERT_EQ(xvfb->run("xdotool", {"mousemove", "100", "100", "mousedown", "1", "mousemove", "200",
                                  "105", "sleep", "0.5", "mouseup", "1"})
                .exit_code,
            0);
  EXPECT_EQ(checked.recv_for(kWait), false);
  // A drag during which PRIMARY gets a new owner.
  ASSERT_EQ(
      xvfb->run("xdotool", {"mousemove", "100", "300", "mousedown", "1", "mousemove", "250", "305"})
          .exit_code,
      0);
  own_primary(dir / "new.txt");
  ASSERT_TRUE(wait_for_primary("words the drag selected"));
  ASSERT_EQ(xvfb->run("xdotool", {"sleep", "0.2", "mouseup", "1"}).exit_code, 0);

  EXPECT_EQ(checked.recv_for(kWait), true);
  EXPECT_EQ(popups.recv_for(kWait), 1);

  listener.reset();
  bus.reset();
  capture.join();
  EXPECT_FALSE(popups.try_recv());
  services->reset();
  xvfb.reset();
  for (auto& t : owners) t.join();
}

TEST(SelectionCaptureX11, XServerGoingAwayIsAnErrorNotAnEnd) {
  // Its own display number: nothing serves it again while the checks below run.
  auto xvfb = testing::Xvfb::on_a_number_of_its_own();
  ULV_REQUIRE_XVFB(*xvfb);
  auto services = X11SelectionServices::open(xvfb->display(), std::chrono::milliseconds(300),
                                             std::chrono::seconds(5));
  ASSERT_TRUE(services) << services.error();
  (void)(*services)->active_app();  // the connection is in use
  xvfb.reset();
  // Each check fails; none ends the process.
  for (int check = 0; check < 3; ++check) {
    EXPECT_FALSE((*services)->selected_text_since(std::chrono::steady_clock::now()));
    (void)(*services)->active_app();
  }
  services->reset();
}

// The application in front is told by its class, whatever its window's title says.
TEST(SelectionCaptureX11, TheApplicationInFrontIsJudgedByItsClassNotItsTitle) {
  auto xvfb = std::make_unique<testing::Xvfb>();
  ULV_REQUIRE_XVFB(*xvfb);
  Display* display = XOpenDisplay(xvfb->display().c_str());
  ASSERT_NE(display, nullptr);
  auto services = X11SelectionServices::open(xvfb->display(), std::chrono::milliseconds(300),
                                             std::chrono::seconds(5));
  ASSERT_TRUE(services) << services.error();
  struct Case {
    std::string instance, app_class, title;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {"gedit", "Gedit", "snippets.md - gedit", false},
      {"Navigator", "firefox", "Screen capture tips — Mozilla Firefox", false},
      {"gnome-screenshot", "Gnome-screenshot", "Save Screenshot", true},
      {"spectacle", "org.kde.ScreenCapture", "Spectacle", true},
      {"xterm", "", "capture.log - less", false},  // no class: the instance names it
  };
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XStoreName(display, window, c.title.c_str());
    std::string instance = c.instance, app_class = c.app_class;
    XClassHint hint{instance.data(), app_class.data()};
    XSetClassHint(display, window, &hint);
    // What a window manager writes for the window it activated.
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&window), 1);
    XSync(display, False);
    auto app = (*services)->active_app();
    ASSERT_TRUE(app) << app.error();
    const std::string expected = c.app_class.empty() ? c.instance : c.app_class;
    EXPECT_EQ(app->bundle_id, expected);
    EXPECT_EQ(app->name, expected);
    EXPECT_EQ(platform::active_app::should_ignore_for_text_selection(*app, ::getpid()), c.ignored);
    XDestroyWindow(display, window);
  }
  XCloseDisplay(display);
  services->reset();
}

}  // namespace
}  // namespace ulvane::app::selection
