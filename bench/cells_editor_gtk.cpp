// "j" held down in a real window: the cells editor on a page of 10,000 cells (a root, 99
// children of 100 cells each, all expanded) in a GTK window on an Xvfb of its own, over the
// real cell manager and a server in this process. The key comes from outside, through XTest,
// at a held key's repeat rate (25 a second); each step is the key, the frame and its paint.
//
// Measured: CPU of the main thread (it handles the key, renders, lays out and paints) per
// step, over 300 steps after 20 to warm up. Target: under 4 ms per step. For comparison, the
// same steps' CPU in the headless window (no paint) is printed with their ratio.
//
// Usage: build/release/bench/bench_cells_editor_gtk

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/bench_server.hpp"
#include "bench/gtk_pace.hpp"
#include "bench/page_records.hpp"
#include "bench/targets.hpp"
#include "kit/app.hpp"
#include "kit/gtk/gtk_platform.hpp"
#include "kit/gtk/tests/xvfb.hpp"
#include "kit/headless/test_app.hpp"
#include "kit/window.hpp"
#include "src/api/client.hpp"
#include "src/backend/global_cell_manager.hpp"
#include "src/languages/assets.hpp"
#include "src/ui/cells_editor/actions.hpp"
#include "src/ui/cells_editor/cells_editor.hpp"
#include "src/ui/cells_editor/keybindings.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

using base::Uuid;
using ulv_bench::pause;
using ulvane::ui::cells_editor::CellsEditor;

constexpr int kWarmUp = 20;
constexpr int kSteps = 300;
constexpr int kRepeatMs = 40;
constexpr double kTargetMs = 4.0;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The cells editor on `root` in a window of `app`, focused, with the application's keys.
kit::WindowHandle<CellsEditor> open_editor(kit::App& app, const std::string& url,
                                           const Uuid& root) {
  ulvane::backend::init_global_cell_manager(app);
  ulvane::backend::global_cell_manager(app).set_api_client(*ulvane::api::ApiClient::create(url));
  ulvane::ui::cells_editor::register_cells_editor_actions(app.actions());
  ulvane::ui::cells_editor::init_cells_editor_key_bindings(app);
  kit::WindowOptions options;
  options.bounds = kit::Bounds{{0, 0}, {1000, 800}};
  auto win = app.open_window<CellsEditor>(options, [&](kit::Window&, kit::App& a) {
    return a.new_entity<CellsEditor>([&](kit::Context<CellsEditor>& cx) {
      return CellsEditor::new_with_page({root}, std::nullopt, cx);
    });
  });
  if (!win) throw std::runtime_error("cannot open the window");
  (void)win->update(app, [&](kit::Window& w, kit::App& a) {
    a.read(*win->root(a)).focus_handle().focus(w);
  });
  return *win;
}

// Main-thread CPU per "j" step in the headless window: the same work without a paint.
double headless_ms_per_step(const std::string& url, const Uuid& root) {
  kit::TestApp t;
  auto win = open_editor(t.app(), url, root);
  t.draw(win);
  for (int i = 0; i < kWarmUp; ++i) {
    t.simulate_keystrokes(win, "j");
    t.draw_if_dirty(win);
  }
  const double start = thread_cpu_ms();
  for (int i = 0; i < kSteps; ++i) {
    t.simulate_keystrokes(win, "j");
    t.draw_if_dirty(win);
  }
  return (thread_cpu_ms() - start) / kSteps;
}

int run() {
  spdlog::set_level(spdlog::level::warn);
  kit::gtk_test::Xvfb xvfb;
  if (!xvfb.start()) {
    std::printf("bench_cells_editor_gtk: no X server: %s OVER TARGET\n", xvfb.error().c_str());
    return 1;
  }
  const std::string url = ulv_bench::start_bench_server();
  const Uuid root = ulv_bench::save_hundred_by_hundred_page(
      *ulvane::api::ApiClient::create(url), "a cell of ordinary length, with **some** Markdown")[0];
  ulv_bench::Targets targets;

  auto platform = kit::GtkPlatform::create();
  if (!platform) return 1;
  kit::GtkPlatform& p = **platform;
  p.set_asset_source(ulvane::languages::asset_source());
  double window_ms = 0;
  std::size_t rows = 0;
  {
    kit::App app(p);
    p.attach(app);
    auto win = open_editor(app, url, root);
    auto painted = [&] { return p.painted_frames(win.id()); };
    while (painted() == 0) p.iterate(true);
    ::Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const KeyCode j = XKeysymToKeycode(dpy, XK_j);
    // Keys go where the pointer is under no window manager: over the window.
    XTestFakeMotionEvent(dpy, 0, 500, 400, CurrentTime);
    XFlush(dpy);
    pause(p, 200);

    double busy = 0;
    for (int i = 0; i < kWarmUp + kSteps; ++i) {
      pause(p, kRepeatMs);
      const auto before = painted();
      const double t0 = thread_cpu_ms();
      XTestFakeKeyEvent(dpy, j, True, CurrentTime);
      XTestFakeKeyEvent(dpy, j, False, CurrentTime);
      XFlush(dpy);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (painted() == before && std::chrono::steady_clock::now() < give_up) p.iterate(true);
      if (painted() == before) {
        std::printf("bench_cells_editor_gtk: a step was never painted OVER TARGET\n");
        p.detach();
        return 1;
      }
      // Whatever the step left queued (a second paint) belongs to it too.
      while (p.iterate(false)) {
      }
      if (i >= kWarmUp) busy += thread_cpu_ms() - t0;
    }
    window_ms = busy / kSteps;
    rows = app.read(*win.root(app)).rows().visible_rows().size();
    p.detach();
  }
  const double headless_ms = headless_ms_per_step(url, root);
  std::printf("page: %zu rows\n", rows);
  std::printf("j held in the real window: %.2f ms of main-thread CPU per step; headless (no "
              "paint) %.2f ms (ratio %.2fx)\n",
              window_ms, headless_ms, headless_ms > 0 ? window_ms / headless_ms : 0);
  targets.at_most("j held on a 10,000-cell page, CPU per step in the window", window_ms, kTargetMs,
                  " ms");
  return targets.exit_code();
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::printf("bench_cells_editor_gtk: %s OVER TARGET\n", e.what());
    return 1;
  }
}
