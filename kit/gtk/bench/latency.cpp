// Key press to painted caret through the whole stack: XTest presses a key on an Xvfb of its
// own, GTK delivers it, the input method commits it, the view notifies, and the frame that
// shows it is painted. Prints the 50th and 99th percentiles; a 99th over 16 ms prints
// OVER TARGET and the program exits non-zero.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <vector>

#include "kit/app.hpp"
#include "kit/gtk/gtk_platform.hpp"
#include "kit/gtk/tests/xvfb.hpp"
#include "kit/window.hpp"

// X11's macros (Relative, Absolute, ...) clash with kit's names: its headers come last.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace kit {
namespace {

struct Line : InputHandler {
  std::string text;
  std::function<void(App&)> changed;
  std::optional<SelectedRange> selected_text_range(Window&, App&) override {
    return SelectedRange{{text.size(), text.size()}};
  }
  std::optional<TextRange> marked_text_range(Window&, App&) override { return std::nullopt; }
  std::string text_for_range(TextRange, Window&, App&) override { return text; }
  void replace_text_in_range(std::optional<TextRange>, std::string_view t, Window&,
                             App& app) override {
    // A line of editor width: start again when full.
    if (text.size() > 60) text.clear();
    text += t;
    changed(app);
  }
  void replace_and_mark_text_in_range(std::optional<TextRange>, std::string_view,
                                      std::optional<TextRange>, Window&, App&) override {}
  void unmark_text(Window&, App&) override {}
  std::optional<Bounds> bounds_for_range(TextRange, Window&, App&) override {
    return Bounds{{10, 10}, {2, 20}};
  }
};

struct Editor {
  FocusHandle focus = FocusHandle::create();
  std::shared_ptr<Line> line = std::make_shared<Line>();
  Element render(Window&, Context<Editor>& cx) {
    line->changed = [id = cx.entity_id()](App& app) { app.notify(id); };
    return div().size_full().bg(white()).p(px(10)).child(
        div()
            .id("line")
            .flex_row()
            .track_focus(focus)
            .input_handler(line)
            .child(text(line->text).text_size(16))
            .child(div().w(px(2)).h(px(20)).bg(black())));
  }
};

}  // namespace
}  // namespace kit

int main() {
  using namespace kit;
  kit::gtk_test::Xvfb xvfb;
  if (!xvfb.start()) {
    std::printf("skipped: no X server could be started: %s\n", xvfb.error().c_str());
    return 0;
  }
  auto platform = GtkPlatform::create();
  if (!platform) return 1;
  GtkPlatform& p = **platform;
  int status = 0;
  {
    App app(p);
    p.attach(app);
    kit::WindowOptions o;
    o.bounds = kit::Bounds{{0, 0}, {1920, 1080}};
    auto h = app.open_window<Editor>(o, [](kit::Window& w, App& a) {
      auto e = a.new_entity<Editor>([](Context<Editor>&) { return Editor{}; });
      a.read(e).focus.focus(w);
      return e;
    });
    if (!h) return 1;
    auto line = app.read(*h->root(app)).line;
    (void)h->update(app, [](kit::Window& w, App&) { w.activate(); });
    while (!(p.painted_frames(h->id()) > 0 && app.window(h->id())->is_active())) p.iterate(true);

    ::Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    KeyCode a = XKeysymToKeycode(dpy, XK_a);
    // Typing at 20 keys a second (a fast typist), then back to back, where each key waits for
    // GTK's frame clock to allow the next frame.
    auto measure = [&](int presses, int gap_ms) {
      std::vector<double> ms;
      for (int i = 0; i < presses; ++i) {
        if (gap_ms > 0) {
          bool due = false;
          g_timeout_add(
              static_cast<guint>(gap_ms),
              [](gpointer d) -> gboolean {
                *static_cast<bool*>(d) = true;
                return G_SOURCE_REMOVE;
              },
              &due);
          while (!due) p.iterate(true);
        }
        std::string before = line->text;
        auto t0 = std::chrono::steady_clock::now();
        XTestFakeKeyEvent(dpy, a, True, CurrentTime);
        XTestFakeKeyEvent(dpy, a, False, CurrentTime);
        XFlush(dpy);
        while (line->text == before) p.iterate(true);
        uint64_t frames = p.painted_frames(h->id());
        while (p.painted_frames(h->id()) == frames) p.iterate(true);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
      }
      std::sort(ms.begin(), ms.end());
      return std::tuple{ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
    };
    auto [p50, p99, max] = measure(200, 50);
    bool over = p99 > 16;
    std::printf(
        "key press to painted caret, full-HD window, 20 keys/s: p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms (target p99 < 16)%s\n",
        p50, p99, max, over ? " OVER TARGET" : "");
    auto [b50, b99, bmax] = measure(200, 0);
    std::printf("back to back (frame-clock paced): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", b50,
                b99, bmax);
    status = over ? 1 : 0;
    p.detach();
  }
  return status;
}
