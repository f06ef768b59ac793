/*
 * Exercises the GTK backend against a live X server: xdotool supplies keys and clicks, xclip plays
 * the other clipboard program, and screenshots show what was painted. A typical test opens a view,
 * waits for its first paint, causes something, then polls with wait_for, because input, focus and
 * selection changes arrive asynchronously. Handlers record what reached them in the view's
 * counters and input object, which the tests read back. Pixel and click positions follow from the
 * fixed heights in the render methods, so layout and expectations have to change together.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "kit/gtk/tests/x_harness.hpp"

namespace kit::gtk_test {
namespace {

// Two separate action types, so the counters in Showcase tell which of the two bindings a chord
// resolved to.
struct CmdK : ActionOf<CmdK> {
  static constexpr std::string_view action_name = "gtk_test::CmdK";
};
struct CtrlK : ActionOf<CtrlK> {
  static constexpr std::string_view action_name = "gtk_test::CtrlK";
};

const Hsla kBackground = rgb(0x204080);
const Rgb kBackgroundRgb{0x20, 0x40, 0x80};

// Children stack from y = 10, below the padding: the field takes 10..14, the three 40 px rows
// start at 14, 54 and 94, and the box covers x 10..110 and y 134..194. The pixel tests sample by
// these numbers.
struct Showcase {
  FocusHandle focus = FocusHandle::create();
  std::shared_ptr<Typed> input = std::make_shared<Typed>();
  int renders = 0, cmd_k = 0, ctrl_k = 0;
  Element render(Window&, Context<Showcase>& cx) {
    ++renders;
    Element root = div().id("root").key_context("Showcase").size_full().bg(kBackground).p(px(10));
    root.on_action<CmdK>(cx.listener<CmdK>(
        [](Showcase& s, const CmdK&, Window&, Context<Showcase>&) { ++s.cmd_k; }));
    root.on_action<CtrlK>(cx.listener<CtrlK>(
        [](Showcase& s, const CtrlK&, Window&, Context<Showcase>&) { ++s.ctrl_k; }));
    auto row = [](std::string s) {
      return div().h(px(40)).child(text(std::move(s)).text_size(28).text_color(white()));
    };
    return root.child(div().id("field").track_focus(focus).input_handler(input).h(px(4)))
        .child(row("Hello"))
        .child(row("你好世界"))
        .child(row("😀😀😀"))
        // A box with a thick red border and round corners.
        .child(div().w(px(100)).h(px(60)).border(6, rgb(0xff0000)).rounded(20).bg(rgb(0x00ff00)));
  }
};

class Backend : public GtkTest {
 protected:
  // Fills in bounds if the caller gave none, but sets the title in either case. The check is an
  // EXPECT because an ASSERT can't be used in a function that returns a value.
  WindowHandle<Showcase> open_showcase(WindowOptions o = {}) {
    if (!o.bounds) o.bounds = Bounds{{40, 40}, {420, 320}};
    o.title = "showcase";
    auto h = app().open_window<Showcase>(o, [](Window&, App& a) {
      return a.new_entity<Showcase>([](Context<Showcase>&) { return Showcase{}; });
    });
    EXPECT_TRUE(h.ok());
    return *h;
  }
  // Looks the root entity up anew at each call, so a wait_for condition sees the state as it is
  // then.
  const Showcase& showcase(WindowHandle<Showcase> h) { return app().read(*h.root(app())); }
};

TEST_F(Backend, TimersAndBackgroundResultsRunOnTheGlibLoopAndNotifiesCoalesceIntoOneFrame) {
  int fired = 0;
  auto timer = app().timer(std::chrono::milliseconds(5), [&](App&) { ++fired; });
  std::optional<int> result;
  auto job = app().spawn_background(
      21, [](int x) { return x * 2; }, [&](int r, App&) { result = r; });
  ASSERT_TRUE(wait_for([&] { return fired == 1 && result == 42; }, "timer and background result"));

  auto h = open_showcase();
  ASSERT_TRUE(wait_painted(h));
  // Baselines are taken after the first paint, so the frame that opening the window caused isn't
  // counted.
  int renders = showcase(h).renders;
  uint64_t frames = platform().painted_frames(h.id());
  {
    // While the scope is open the notifies pile up; leaving the block ends the update and lets
    // them be handled together.
    App::UpdateScope scope(app());
    auto root = *h.root(app());
    for (int i = 0; i < 50; ++i) app().notify(root.id());
  }
  ASSERT_TRUE(wait_for([&] { return platform().painted_frames(h.id()) > frames; }, "repaint"));
  EXPECT_EQ(showcase(h).renders, renders + 1);
}

TEST_F(Backend, PaintsBackgroundBorderRadiusAndLatinCjkAndColourEmojiText) {
  auto h = open_showcase();
  ASSERT_TRUE(wait_painted(h));
  GdkPixbuf* shot = screenshot(h, "showcase");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(near(pixel(shot, 3, 3), kBackgroundRgb));
  auto white_text = [](Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; };
  // Rows of 40 px from y = 14 (padding 10, field 4).
  int latin = count_pixels(shot, 10, 14, 300, 40, white_text);
  int cjk = count_pixels(shot, 10, 54, 300, 40, white_text);
  // Lower bounds only: glyph shapes depend on the installed fonts, so an exact pixel count would
  // not hold from one machine to the next.
  EXPECT_GT(latin, 60);
  EXPECT_GT(cjk, 120);  // four dense ideographs, not empty boxes
  // Colour emoji: saturated yellow faces, which white text never paints.
  int yellow = count_pixels(shot, 10, 94, 300, 40,
                            [](Rgb p) { return p.r > 200 && p.g > 150 && p.b < 100; });
  EXPECT_GT(yellow, 200);
  // The bordered box at y = 134: red border on the left edge's middle, green inside, and the
  // rounded corner leaves the window background showing.
  EXPECT_TRUE(near(pixel(shot, 12, 164), {255, 0, 0}, 40));
  EXPECT_TRUE(near(pixel(shot, 60, 164), {0, 255, 0}, 40));
  // One pixel in from the corner at (10, 134). The arc's centre is (30, 154), about 27 px away,
  // which is beyond the radius of 20, so the box doesn't reach this pixel.
  EXPECT_TRUE(near(pixel(shot, 11, 135), kBackgroundRgb, 40));
  g_object_unref(shot);
}

TEST_F(Backend, TypedKeysReachTheFocusedFieldAndSuperAndCtrlResolveToDifferentActions) {
  app().bind_keys(
      {KeyBinding("cmd-k", CmdK{}, "Showcase"), KeyBinding("ctrl-k", CtrlK{}, "Showcase")});
  auto h = open_showcase();
  ASSERT_TRUE(wait_painted(h));
  (void)h.update(app(), [&](Window& w, App& a) {
    // Two steps are needed: the handle picks the element inside the window, and activate asks for
    // the window to receive the keys from X.
    a.read(*h.root(a)).focus.focus(w);
    w.activate();
  });
  ASSERT_TRUE(wait_for([&] { return app().window(h.id())->is_active(); }, "window active"));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "hi>"}));
  // Unequal numbers of presses make swapped bindings show: they would give 2 and 1 instead of 1
  // and 2.
  ASSERT_TRUE(xdotool({"key", "super+k", "ctrl+k", "ctrl+k"}));
  ASSERT_TRUE(wait_for(
      [&] {
        auto& s = showcase(h);
        return s.input->text == "hi>" && s.cmd_k == 1 && s.ctrl_k == 2;
      },
      "typed text and both actions"));
}

TEST_F(Backend, TextAndPngTravelThroughTheClipboardBothWays) {
  auto h = open_showcase();
  ASSERT_TRUE(wait_painted(h));
  platform().write_clipboard_text("from kit 你好");
  // This process owns the selection now, so xclip's request has to be answered from here while
  // run_program is waiting.
  EXPECT_EQ(run_program({"xclip", "-selection", "clipboard", "-o"}), "from kit 你好");

  // xclip serves what it was given until the test ends it.
  int in_fd = -1;
  // With -quiet xclip stays in the foreground, so pid remains the process that serves the
  // selection and can be ended by a signal.
  GPid pid = spawn({"xclip", "-quiet", "-selection", "clipboard", "-i"}, &in_fd);
  ASSERT_GT(pid, 0);
  // Read before any input is sent: xclip claims the selection after it has read its input to the
  // end, so its takeover can't be in this count yet.
  uint64_t changes = platform().clipboard_change_count();
  std::string sent = "from xclip 😀";
  ASSERT_EQ(write(in_fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  // Closing the pipe gives xclip the end of input it waits for before it offers the text.
  close(in_fd);
  EXPECT_TRUE(wait_for([&] { return platform().read_clipboard_text() == sent; }, "xclip's text"));
  // The watcher heard that another program took the clipboard.
  EXPECT_TRUE(wait_for([&] { return platform().clipboard_change_count() > changes; },
                       "owner change noticed"));
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);

  // A 3×2 PNG with a known pixel, both ways.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(image, 0x11aa33ff);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(image, &png, &png_size, "png", nullptr, nullptr));
  g_object_unref(image);
  platform().write_clipboard_image("image/png", std::string(png, png_size));
  g_free(png);
  auto out = run_program({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  ASSERT_TRUE(out);
  auto decode = [](const std::string& bytes) -> std::optional<Rgb> {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                            nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
    std::optional<Rgb> px;
    // The pixbuf belongs to the loader, so its pixel is copied out before the unref below releases
    // both.
    if (p && gdk_pixbuf_get_width(p) == 3) px = pixel(p, 2, 1);
    g_object_unref(loader);
    return px;
  };
  auto got = decode(*out);
  ASSERT_TRUE(got);
  EXPECT_TRUE(near(*got, {0x11, 0xaa, 0x33}, 0));

  auto tmp =
      std::filesystem::temp_directory_path() / ("kit_gtk_" + std::to_string(getpid()) + ".png");
  {
    GdkPixbuf* blue = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
    gdk_pixbuf_fill(blue, 0x0000ffff);
    gdk_pixbuf_save(blue, tmp.c_str(), "png", nullptr, nullptr);
    g_object_unref(blue);
  }
  pid =
      spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", tmp.string()});
  ASSERT_GT(pid, 0);
  std::optional<Rgb> read_back;
  EXPECT_TRUE(wait_for(
      [&] {
        auto img = platform().read_clipboard_image();
        // Until xclip takes over, the clipboard still holds the earlier image, which decodes too;
        // that's why the condition asks for blue and not just for any picture.
        if (img && img->first == "image/png") read_back = decode(img->second);
        return read_back && near(*read_back, {0, 0, 255}, 0);
      },
      "xclip's PNG"));
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
  std::filesystem::remove(tmp);
}

TEST_F(Backend, PanelShownWithoutActivationLeavesTheFocusWhereItWas) {
  auto main = open_showcase();
  ASSERT_TRUE(wait_painted(main));
  (void)main.update(app(), [](Window& w, App&) { w.activate(); });
  ASSERT_TRUE(wait_for([&] { return app().window(main.id())->is_active(); }, "main active"));
  WindowOptions o;
  o.kind = WindowKind::FloatingPanel;
  o.bounds = Bounds{{300, 200}, {200, 150}};
  o.activate_on_show = false;
  auto panel = open_showcase(o);
  ASSERT_TRUE(wait_painted(panel));
  // A round trip through the server so any focus change would have arrived.
  ASSERT_TRUE(xdotool({"getwindowfocus"}));
  // Handles pending events without blocking until none are left, so a focus change that had been
  // sent is taken in before the checks.
  while (platform().iterate(false)) {
  }
  EXPECT_TRUE(app().window(main.id())->is_active());
  EXPECT_FALSE(app().window(panel.id())->is_active());
  GdkPixbuf* shot = screenshot(panel, "panel");
  ASSERT_TRUE(shot);
  g_object_unref(shot);
}

struct PanelKey : ActionOf<PanelKey> {
  static constexpr std::string_view action_name = "gtk_test::PanelKey";
};

// A panel with its own key map, a text field that takes the focus when clicked, and an area
// that takes nothing.
struct FieldPanel {
  // own belongs to the whole panel and lets its key map hear keys with no field focused; focus
  // belongs to the text field alone.
  FocusHandle own = FocusHandle::create();
  FocusHandle focus = FocusHandle::create();
  std::shared_ptr<Typed> input = std::make_shared<Typed>();
  int plain_clicks = 0, keys = 0;
  Element render(Window&, Context<FieldPanel>& cx) {
    auto focus_ = focus;
    Element root = div().key_context("FieldPanel").track_focus(own).size_full();
    root.on_action<PanelKey>(cx.listener<PanelKey>(
        [](FieldPanel& p, const PanelKey&, Window&, Context<FieldPanel>&) { ++p.keys; }));
    return root
        .child(div()
                   .id("field")
                   .h(px(50))
                   .bg(rgb(0xffffff))
                   .track_focus(focus)
                   .input_handler(input)
                   .on_mouse_down(MouseButton::Left, [focus_](const MouseDownEvent&, Window& w,
                                                              App&) { focus_.focus(w); }))
        .child(div()
                   .id("plain")
                   .h(px(50))
                   .bg(rgb(0x999999))
                   .on_mouse_down(MouseButton::Left,
                                  cx.listener<MouseDownEvent>(
                                      [](FieldPanel& p, const MouseDownEvent&, Window&,
                                         Context<FieldPanel>&) { ++p.plain_clicks; })));
  }
};

TEST_F(Backend, APanelShownWithoutTheKeysTakesThemOnAClickAnywhereInIt) {
  app().bind_keys({KeyBinding("j", PanelKey{}, "FieldPanel")});
  auto main = open_showcase();
  ASSERT_TRUE(wait_painted(main));
  (void)main.update(app(), [&](Window& w, App& a) {
    a.read(*main.root(a)).focus.focus(w);
    w.activate();
  });
  ASSERT_TRUE(wait_for([&] { return app().window(main.id())->is_active(); }, "main active"));
  WindowOptions o;
  o.kind = WindowKind::FloatingPanel;
  // With this origin, a click at screen (700, 175) lands at (100, 75), in the plain area, and one
  // at (700, 125) lands at (100, 25), in the field.
  o.bounds = Bounds{{600, 100}, {200, 100}};
  o.activate_on_show = false;
  auto panel = app().open_window<FieldPanel>(o, [](Window& w, App& a) {
    FieldPanel p;
    // Focus inside the panel is set up while the window is being built, so it's already in place
    // when the panel later gets the keys. p is then copied into the entity, handles included.
    p.own.focus(w);
    return a.new_entity<FieldPanel>([&](Context<FieldPanel>&) { return p; });
  });
  ASSERT_TRUE(panel.ok());
  ASSERT_TRUE(wait_painted(*panel));
  unsigned long panel_xid = platform().x11_window(panel->id());
  const auto& state = app().read(*panel->root(app()));
  EXPECT_FALSE(accepts_input(panel_xid)) << "a window manager would focus it when shown";
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "a"}));
  ASSERT_TRUE(wait_for([&] { return showcase(main).input->text == "a"; }, "a in main"));
  EXPECT_FALSE(app().window(panel->id())->is_active());

  // A click on the plain area: the panel's key map has the keys.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "700", "175", "click", "1"}));
  ASSERT_TRUE(wait_for([&] { return state.plain_clicks == 1; }, "plain click"));
  ASSERT_TRUE(wait_for([&] { return app().window(panel->id())->is_active(); }, "panel active"));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "j"}));
  ASSERT_TRUE(wait_for([&] { return state.keys == 1; }, "j in the panel"))
      << "main has \"" << showcase(main).input->text << "\"";
  EXPECT_FALSE(app().window(main.id())->is_active());

  // A click on its field: typed text goes there, not to the main window.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "700", "125", "click", "1"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "b"}));
  ASSERT_TRUE(wait_for([&] { return state.input->text == "b"; }, "b in the panel"));
  EXPECT_EQ(showcase(main).input->text, "a") << "keys typed into the panel reached main";
  GdkPixbuf* shot = screenshot(*panel, "panel-clicked");
  ASSERT_TRUE(shot);
  g_object_unref(shot);

  // Once the focus moves on, the panel takes it no more when shown.
  (void)main.update(app(), [](Window& w, App&) { w.activate(); });
  ASSERT_TRUE(wait_for([&] { return !app().window(panel->id())->is_active(); }, "panel inactive"));
  // Input acceptance is withdrawn again with the loss of activation, not just refused at the first
  // showing.
  EXPECT_FALSE(accepts_input(panel_xid));
}

TEST_F(Backend, DisplaysAndThePointerComeFromTheServer) {
  auto displays = platform().displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].bounds, (Bounds{{0, 0}, {1280, 800}}));
  // With --sync xdotool returns once the pointer has moved, so the position can be read without a
  // wait.
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "123", "456"}));
  EXPECT_EQ(platform().pointer_position(), (Point{123, 456}));
  EXPECT_EQ(app().display_under({123, 456})->id, displays[0].id);
}

}  // namespace
}  // namespace kit::gtk_test

namespace kit::gtk_test {
namespace {

TEST_F(Backend, AClipboardReadInsideAnUpdateRunsNoQueuedWorkInItsNestedLoop) {
  // Another program owns the clipboard, so reading it takes a round trip through X.
  int in_fd = -1;
  GPid pid = spawn({"xclip", "-quiet", "-selection", "clipboard", "-i"}, &in_fd);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(in_fd, "owned there", 11), 11);
  close(in_fd);
  // The write and close return before xclip has claimed the selection; reading earlier could skip
  // the round trip the test is about.
  ASSERT_TRUE(wait_for([&] { return platform().read_clipboard_text() == "owned there"; },
                       "xclip owns the clipboard"));
  bool ran = false;
  std::optional<std::string> read;
  {
    App::UpdateScope scope(app());
    auto task = app().spawn([&](App&) { ran = true; });
    // task is destroyed before scope is, hence before the queued work runs; detaching lets the
    // work go on without the handle.
    task.detach();
    // GTK waits for the selection in a nested main loop; the App is mid-update.
    read = platform().read_clipboard_text();
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(read, "owned there");
  EXPECT_TRUE(wait_for([&] { return ran; }, "queued work runs after the update"));
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
}

}  // namespace
}  // namespace kit::gtk_test
