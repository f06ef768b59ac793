// Quick capture on an Xvfb of its own: F1 pressed through XTest, taken by the hot key's grab,
// sent over the window-request channel, the popup opened above the pointer and its first frame
// painted. The baseline is the bare part of that: the same floating panel opened straight away
// with a box of the same size and painted. Prints p50 and p99 of both and their ratio; a p99
// over 50 ms prints OVER TARGET and the program exits non-zero.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/gtk_pace.hpp"
#include "bench/targets.hpp"
#include "kit/app.hpp"
#include "kit/gtk/gtk_platform.hpp"
#include "kit/gtk/tests/xvfb.hpp"
#include "kit/window.hpp"
#include "src/app/hotkey/hotkey.hpp"
#include "src/app/window/window.hpp"
#include "src/ui/popup/create_cell_popup_manager.hpp"

// X11's macros clash with kit's names: its headers come last.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using Clock = std::chrono::steady_clock;
using ulv_bench::pause;
constexpr int kPresses = 100;

struct Box {
  kit::Element render(kit::Window&, kit::Context<Box>&) {
    return kit::div()
        .size_full()
        .bg(kit::white())
        .border(1, kit::rgb(0xdddddd))
        .child(kit::text("Search Copy Focus Add").text_size(12));
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  using namespace ulvane;
  kit::gtk_test::Xvfb xvfb;
  if (!xvfb.start()) {
    std::printf("skipped: no X server could be started: %s\n", xvfb.error().c_str());
    return 0;
  }
  auto platform = kit::GtkPlatform::create();
  if (!platform) return 1;
  kit::GtkPlatform& p = **platform;
  ulv_bench::Targets targets;
  {
    kit::App app(p);
    p.attach(app);
    app::state::SharedState state("bench global state");
    auto reader = []() -> base::Result<std::string> { return std::string("selected text"); };
    auto popups = std::make_shared<ui::create_cell_popup::CreateCellPopupManager>(state, reader);
    (void)state.with([&](app::state::GlobalState& s) { s.create_cell_popup_manager = popups; });
    app::window::init_without_window(state, app, reader);
    auto hotkey =
        app::hotkey::start_hotkey("", [&state] { app::window::show_create_cell_popup(state); });
    if (!hotkey) {
      std::printf("the hot key could not be grabbed\n");
      return 1;
    }

    ::Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const KeyCode f1 = XKeysymToKeycode(dpy, XK_F1);
    XTestFakeMotionEvent(dpy, 0, 640, 400, CurrentTime);
    XFlush(dpy);

    std::vector<double> popup_ms;
    for (int i = 0; i < kPresses + 5; ++i) {
      pause(p, 50);
      const kit::WindowId before = popups->current_popup() ? popups->current_popup()->id() : 0;
      const auto t0 = Clock::now();
      XTestFakeKeyEvent(dpy, f1, True, CurrentTime);
      XTestFakeKeyEvent(dpy, f1, False, CurrentTime);
      XFlush(dpy);
      for (;;) {
        const auto& now = popups->current_popup();
        if (now && now->id() != before && p.painted_frames(now->id()) > 0) break;
        p.iterate(true);
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (i >= 5) popup_ms.push_back(ms);  // the first few warm up fonts and the loop
    }

    std::vector<double> bare_ms;
    std::optional<kit::AnyWindowHandle> last;
    for (int i = 0; i < kPresses + 5; ++i) {
      pause(p, 50);
      const auto t0 = Clock::now();
      if (last) (void)last->update(app, [](kit::Window& w, kit::App&) { w.remove(); });
      auto h = app.open_window<Box>(
          ui::create_cell_popup::popup_window_options({640, 400}), [](kit::Window&, kit::App& a) {
            return a.new_entity<Box>([](kit::Context<Box>&) { return Box{}; });
          });
      if (!h) return 1;
      while (p.painted_frames(h->id()) == 0) p.iterate(true);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (i >= 5) bare_ms.push_back(ms);
      last = *h;
    }

    const double p50 = percentile(popup_ms, 0.5), p99 = percentile(popup_ms, 0.99);
    const double b50 = percentile(bare_ms, 0.5), b99 = percentile(bare_ms, 0.99);
    std::printf("F1 to painted popup: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%d presses)\n", p50,
                p99, percentile(popup_ms, 1.0), kPresses);
    std::printf("bare panel opened and painted: p50 %.2f ms, p99 %.2f ms\n", b50, b99);
    targets.at_most("F1 to painted popup p99", p99, 50, " ms");
    std::printf("F1 to painted popup against the bare panel: p50 %.2fx, p99 %.2fx\n", p50 / b50,
                p99 / b99);
    hotkey.reset();
    p.detach();
  }
  return targets.exit_code();
}
