/*
 * Drives real windows on an X server and checks them from two sides: the state the App reports,
 * and the pixels and keys the server delivers. Solid fills a window with one colour, so a pixel
 * tells whose content covers a point; Field focuses a text input, so typed text tells which window
 * has the keys. Changes go through a handle's update and are then waited for, because the server
 * answers later. The first test takes each kind through opening, moving, hiding and showing; the
 * second passes the focus between two windows.
 */
#include <gtest/gtest.h>

#include "kit/gtk/tests/x_harness.hpp"

namespace kit::gtk_test {
namespace {

struct Solid {
  Hsla colour;
  Element render(Window&, Context<Solid>&) { return div().size_full().bg(colour); }
};

class Windows : public GtkTest {
 protected:
  WindowHandle<Solid> open(WindowOptions o, Hsla colour) {
    auto h = app().open_window<Solid>(o, [colour](Window&, App& a) {
      return a.new_entity<Solid>([&](Context<Solid>&) { return Solid{colour}; });
    });
    EXPECT_TRUE(h.ok());
    return *h;
  }
  Window& window(AnyWindowHandle h) { return *app().window(h.id()); }
  // The window's content begins exactly at the point: its colour there, something else
  // diagonally outside (the root, or a window manager's frame).
  bool wait_content_at(Point p, Rgb colour, const std::string& what) {
    int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    return wait_for(
        [&] {
          // For p {40, 420} this reads (40, 420) and (39, 419). Content one pixel too far up and
          // to the left would still cover p, and the second reading catches that.
          return near(screen_pixel(x, y), colour) && !near(screen_pixel(x - 1, y - 1), colour);
        },
        what);
  }
  bool wait_gone_from(Point p, Rgb colour, const std::string& what) {
    // Ten pixels inside the old corner: content that was at (420, 250) is looked for at (430,
    // 260).
    int x = static_cast<int>(p.x) + 10, y = static_cast<int>(p.y) + 10;
    return wait_for([&] { return !near(screen_pixel(x, y), colour); }, what);
  }
};

TEST_F(Windows, EachKindShowsItsContentWhereAskedWithoutTakingTheFocusAndKeepsItsPlace) {
  WindowOptions main_options;
  main_options.title = "main";
  main_options.bounds = Bounds{{40, 420}, {300, 200}};
  auto main = open(main_options, rgb(0x808080));
  ASSERT_TRUE(wait_painted(main));
  EXPECT_TRUE(wait_content_at({40, 420}, {0x80, 0x80, 0x80}, "main window's content in place"));
  (void)main.update(app(), [](Window& w, App&) { w.activate(); });
  // Main must hold the focus before the cases start, or finding it still active afterwards would
  // prove nothing.
  ASSERT_TRUE(wait_for([&] { return window(main).is_active(); }, "main active"));
  if (GdkPixbuf* shot = screenshot(main, "kind_normal_active")) g_object_unref(shot);

  struct Case {
    WindowKind kind;
    const char* name;
    Bounds at;
    Point moved_to;
    uint32_t colour;
  } cases[] = {
      {WindowKind::Normal, "normal", {{400, 60}, {200, 120}}, {420, 250}, 0xff0000},
      {WindowKind::FloatingPanel, "panel", {{700, 60}, {200, 120}}, {720, 250}, 0x00ff00},
      {WindowKind::PopUp, "popup", {{1000, 60}, {200, 120}}, {1020, 250}, 0x0000ff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x00ff00 splits into 0, 255, 0. The casts are needed because braces allow no narrowing from
    // uint32_t to int.
    Rgb colour{int(c.colour >> 16), int((c.colour >> 8) & 0xff), int(c.colour & 0xff)};
    WindowOptions o;
    o.kind = c.kind;
    o.title = c.name;
    o.bounds = c.at;
    o.activate_on_show = false;
    auto h = open(o, rgb(c.colour));
    ASSERT_TRUE(wait_painted(h));
    EXPECT_TRUE(wait_content_at(c.at.origin, colour, "content at the bounds asked for"));
    EXPECT_EQ(window(h).bounds(), c.at);
    if (!window_manager().empty()) {
      // The manager frames normal windows only: panels and pop-ups have no title bar.
      unsigned long xid = platform().x11_window(h.id());
      bool normal = c.kind == WindowKind::Normal;
      EXPECT_TRUE(wait_for(
          [&] {
            auto f = frame_extents(xid);
            // The four sides are added up, and a window without the property counts as 0, so any
            // frame at all makes the sum positive.
            long frame = f ? (*f)[0] + (*f)[1] + (*f)[2] + (*f)[3] : 0;
            return (frame > 0) == normal;
          },
          normal ? "a frame" : "no frame"));
    }
    GdkPixbuf* shot = screenshot(h, std::string("kind_") + c.name);
    ASSERT_TRUE(shot);
    // The picture has the size the server gives the window, so this checks the 200 by 120 asked
    // for independently of bounds().
    EXPECT_EQ(gdk_pixbuf_get_width(shot), static_cast<int>(c.at.size.width));
    EXPECT_EQ(gdk_pixbuf_get_height(shot), static_cast<int>(c.at.size.height));
    g_object_unref(shot);
    // A round trip through the server, so a focus change would have arrived.
    ASSERT_TRUE(xdotool({"getwindowfocus"}));
    // Works off what has arrived until iterate returns false, so that is_active below reflects it.
    while (platform().iterate(false)) {
    }
    EXPECT_FALSE(window(h).is_active());
    EXPECT_TRUE(window(main).is_active());

    Bounds moved{c.moved_to, c.at.size};
    (void)h.update(app(), [&](Window& w, App&) { w.set_bounds(moved); });
    EXPECT_TRUE(wait_for([&] { return window(h).bounds() == moved; }, "bounds report the move"));
    EXPECT_TRUE(wait_content_at(c.moved_to, colour, "content moved"));

    // Hidden and shown again, the window comes back where it was and still leaves the focus.
    (void)h.update(app(), [](Window& w, App&) { w.hide(); });
    // The colour must be seen to go before the window is shown again, or the next wait could
    // succeed on the picture from before the hide.
    EXPECT_TRUE(wait_gone_from(c.moved_to, colour, "hidden"));
    (void)h.update(app(), [](Window& w, App&) { w.show(); });
    EXPECT_TRUE(wait_content_at(c.moved_to, colour, "shown at its last place"));
    EXPECT_EQ(window(h).bounds(), moved);
    ASSERT_TRUE(xdotool({"getwindowfocus"}));
    while (platform().iterate(false)) {
    }
    EXPECT_FALSE(window(h).is_active());
    EXPECT_TRUE(window(main).is_active());
  }
}

struct Field {
  FocusHandle focus = FocusHandle::create();
  // Shared, so each render hands the same object to the element and the test can read the text
  // typed so far.
  std::shared_ptr<Typed> input = std::make_shared<Typed>();
  Element render(Window&, Context<Field>&) {
    return div()
        .size_full()
        .bg(rgb(0xffffff))
        .child(div().id("field").track_focus(focus).input_handler(input).size_full());
  }
};

TEST_F(Windows, APanelOpenedActiveTakesTheKeysUntilTheFocusMovesOn) {
  auto open_field = [&](WindowOptions o) {
    auto h = app().open_window<Field>(o, [](Window& w, App& a) {
      auto view = a.new_entity<Field>([](Context<Field>&) { return Field{}; });
      // This picks the field within its window; which window gets the keys is still decided by the
      // window focus.
      a.read(view).focus.focus(w);
      return view;
    });
    EXPECT_TRUE(h.ok());
    return *h;
  };
  WindowOptions o;
  o.bounds = Bounds{{40, 40}, {300, 200}};
  auto main = open_field(o);
  ASSERT_TRUE(wait_painted(main));
  ASSERT_TRUE(wait_for([&] { return window(main).is_active(); }, "main active"));

  o.kind = WindowKind::FloatingPanel;
  o.bounds = Bounds{{500, 40}, {300, 200}};
  auto panel = open_field(o);
  ASSERT_TRUE(wait_painted(panel));
  ASSERT_TRUE(wait_for([&] { return window(panel).is_active() && !window(main).is_active(); },
                       "panel active, main not"));
  // References to the Typed objects themselves, not copies, so the waits below see text as it
  // arrives.
  const auto& in_main = *app().read(*main.root(app())).input;
  const auto& in_panel = *app().read(*panel.root(app())).input;
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "p"}));
  ASSERT_TRUE(wait_for([&] { return in_panel.text == "p"; }, "p in the panel"));

  (void)main.update(app(), [](Window& w, App&) { w.activate(); });
  ASSERT_TRUE(wait_for([&] { return window(main).is_active() && !window(panel).is_active(); },
                       "main active again"));
  // Once it has let go, a window manager hands the panel no focus of its own accord.
  EXPECT_FALSE(accepts_input(platform().x11_window(panel.id())));
  ASSERT_TRUE(xdotool({"type", "--delay", "0", "m"}));
  ASSERT_TRUE(wait_for([&] { return in_main.text == "m"; }, "m in main"));
  // Typed text is appended, so an m that reached the panel as well would have made this "pm".
  EXPECT_EQ(in_panel.text, "p");
}

}  // namespace
}  // namespace kit::gtk_test
