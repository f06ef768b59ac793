/*
 * Checks the choice of when selected text is offered, with no display. The first table feeds
 * applications straight to the filter, the second puts fake services behind a single gesture, and
 * the last test runs the whole capture loop over a real event bus. That loop runs on the test's
 * own thread, so the bus is filled and closed before it starts.
 */
#include "src/app/selection/selection_capture.hpp"

#include <gtest/gtest.h>

#include "src/logging/logging.hpp"
#include "tests/api/log_capture.hpp"

namespace ulvane::app::selection {
namespace {

using events::MouseEvent;
using events::MouseEventKind;
using platform::active_app::ActiveApp;

TEST(ActiveApp, ScreenCaptureToolsAndThisProgramAreIgnored) {
  struct Case {
    std::string id, name;
    std::optional<pid_t> pid;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {"com.apple.screencapture", "Screenshot", {}, true},
      {"com.Snipaste", "Snipaste", {}, true},
      {"com.ulvane.app", "Ulvane", {}, true},
      {"Ulvane-Other", "Notes", 4242, true},  // our own process, whatever it is called
      {"org.kde.ScreenCapture", "Spectacle", {}, true},
      {"COM.APPLE.SCREENCAPTURE", "x", {}, true},
      {"gnome-screenshot", "x", {}, true},
      {"obs", "OBS Studio", {}, false},
      {"kazam", "Screen Recorder", {}, true},
      {"org.example.tool", "Snipping Tool", {}, true},
      {"Gedit", "notes.txt - gedit", 17, false},
      {"firefox", "Capture the flag - Mozilla Firefox", {}, true},
      {"com.snipaste", "Paste", {}, false},  // the set compares case by case
  };
  for (const auto& c : cases) {
    ActiveApp app{c.id, c.name, c.pid};
    // 4242 stands for our own process id. Only the "Notes" row carries it, so that row is ignored
    // by id alone, while the row with 17 shows that having an id is not enough.
    EXPECT_EQ(platform::active_app::should_ignore_for_text_selection(app, 4242), c.ignored)
        << c.id << " / " << c.name;
  }
}

class FakeServices : public SelectionServices {
 public:
  base::Result<ActiveApp> app = ActiveApp{"Gedit", "notes", 17};
  base::Result<std::string> text = std::string("some words");
  int text_reads = 0;

  base::Result<ActiveApp> active_app() override { return app; }
  // The time is not looked at: a test says "nothing new since then" by putting an error in `text`.
  base::Result<std::string> selected_text_since(std::chrono::steady_clock::time_point) override {
    ++text_reads;
    return text;
  }
};

MouseEvent gesture(double x = 5) {
  return {MouseEventKind::TextSelectionGesture, x, 7, {}};
}

TEST(SelectionCapture, OffersTextOnlyWhenThereIsSomeInAnApplicationThatCounts) {
  struct Case {
    std::string name;
    base::Result<ActiveApp> app;
    base::Result<std::string> text;
    bool offered;
  };
  std::vector<Case> cases;
  cases.push_back({"text in an editor", ActiveApp{"Gedit", "n", 17}, std::string("hi"), true});
  cases.push_back({"blank selection", ActiveApp{"Gedit", "n", 17}, std::string(" \n\t "), false});
  cases.push_back({"no new selection", ActiveApp{"Gedit", "n", 17},
                   base::fail(base::ErrorKind::not_found, "none"), false});
  cases.push_back(
      {"ignored application", ActiveApp{"flameshot-capture", "x", 1}, std::string("hi"), false});
  // Not knowing the front application does not block the offer; only a known application that is
  // to be ignored does.
  cases.push_back({"front application unknown", base::fail("No frontmost application found"),
                   std::string("hi"), true});
  for (auto& c : cases) {
    FakeServices services;
    services.app = c.app;
    services.text = c.text;
    EXPECT_EQ(read_selected_text(services, gesture(), 4242), c.offered) << c.name;
  }
}

TEST(SelectionCapture, FallingBehindIsLoggedAndCaptureGoesOnUntilTheBusCloses) {
  api::testing::LogCapture log(logging::logger("ulvane"));
  auto bus = std::make_unique<events::EventBus>(4);
  auto receiver = bus->subscribe_mouse();
  // The bus keeps 4 events. Six moves and the three events after them make 9, so the oldest 5 are
  // lost and the last move, gesture 1, the drag end and gesture 2 remain.
  for (int i = 0; i < 6; ++i) (void)bus->emit_mouse({MouseEventKind::Move, 0, 0, {}});
  (void)bus->emit_mouse(gesture(1));
  (void)bus->emit_mouse({MouseEventKind::DragEnd, 0, 0, {}});
  (void)bus->emit_mouse(gesture(2));
  // Closing the bus is what lets the loop below return; what is still queued is delivered first.
  bus.reset();

  FakeServices services;
  int popups = 0;
  run_selection_capture(receiver, services, [&] { ++popups; });
  EXPECT_EQ(popups, 2);
  // One read for each gesture: the move and the drag end never reach the services.
  EXPECT_EQ(services.text_reads, 2);
  EXPECT_EQ(log.lines_starting("warning Mouse event receiver fell behind; skipped 5 events").size(),
            1u);
  EXPECT_EQ(log.lines_starting("warning Mouse event listener stopped").size(), 1u);
}

}  // namespace
}  // namespace ulvane::app::selection
