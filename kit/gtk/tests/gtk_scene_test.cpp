/*
 * Drives views in real X windows, mostly with xdotool, and checks what the backend made of it:
 * scrolling, caret hit testing, drag and drop, blending, closing, activation and hover. Screen
 * positions are worked out as the window's origin plus an offset in the view's layout. Where a
 * handler's result has to be observed, it usually sits behind a shared pointer that the view and
 * the test both hold. Events arrive asynchronously, so the tests wait for an effect before the
 * next step depends on it.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>

#include "kit/gtk/tests/x_harness.hpp"
#include "kit/list.hpp"

namespace kit::gtk_test {
namespace {

class Scene : public GtkTest {
 protected:
  template <typename V>
  WindowHandle<V> open(WindowOptions o, V initial) {
    // The captured copy is moved into the entity, which is why the lambda is mutable; it can
    // therefore supply the view once.
    auto h = app().open_window<V>(o, [initial](Window&, App& a) mutable {
      return a.new_entity<V>([&](Context<V>&) { return std::move(initial); });
    });
    EXPECT_TRUE(h.ok());
    return *h;
  }
};

const Hsla kRowColours[] = {rgb(0xff0000), rgb(0x00ff00), rgb(0x0000ff)};

struct Rows {
  // Shared, so the test follows the scroll position in the same object that the list updates.
  std::shared_ptr<ListState> state = std::make_shared<ListState>(100, ListAlignment::Top, 0);
  Element render(Window&, Context<Rows>&) {
    return div().size_full().child(
        list(state, [](size_t i, Window&,
                       App&) { return div().h(px(30)).w_full().bg(kRowColours[i % 3]); })
            .id("rows")
            .size_full());
  }
};

TEST_F(Scene, WheelEventsScrollAListAndTheNewRowsArePainted) {
  WindowOptions o;
  o.bounds = Bounds{{100, 100}, {200, 300}};
  auto h = open(o, Rows{});
  ASSERT_TRUE(wait_painted(h));
  auto state = app().read(*h.root(app())).state;
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "150", "200"}));
  // Three notches of 40 px over rows of 30 px: row 4 at the top.
  ASSERT_TRUE(xdotool({"click", "--repeat", "3", "5"}));
  ASSERT_TRUE(wait_for([&] { return state->logical_scroll_top().item_ix == 4; }, "scrolled"));
  ASSERT_TRUE(wait_painted(h));
  GdkPixbuf* shot = screenshot(h, "scrolled_list");
  ASSERT_TRUE(shot);
  // The colour comes from the row number modulo 3: 4 gives index 1, green, and 5 gives index 2,
  // blue. With row 4 flush at the top, y 5 and y 35 fall in rows 4 and 5.
  EXPECT_TRUE(near(pixel(shot, 100, 5), {0, 255, 0}));   // row 4: green
  EXPECT_TRUE(near(pixel(shot, 100, 35), {0, 0, 255}));  // row 5: blue
  g_object_unref(shot);
}

struct Caret {
  std::shared_ptr<std::optional<size_t>> caret = std::make_shared<std::optional<size_t>>();
  Element render(Window&, Context<Caret>&) {
    auto caret_ = caret;
    return div().size_full().p(px(10)).child(
        div()
            .id("line")
            .child(text("abcdefgh 你好").text_size(28))
            .on_mouse_down(MouseButton::Left, [caret_](const MouseDownEvent& e, Window&, App& app) {
              ResolvedText style;
              style.font_size = 28;
              *caret_ = app.text_system().index_for_x("abcdefgh 你好", style, e.position.x - 10);
            }));
  }
};

TEST_F(Scene, AClickPlacesTheCaretByPangoHitTesting) {
  WindowOptions o;
  o.bounds = Bounds{{100, 100}, {400, 100}};
  auto h = open(o, Caret{});
  ASSERT_TRUE(wait_painted(h));
  auto caret = app().read(*h.root(app())).caret;
  auto line = platform().text_system().shape_line("abcdefgh 你好", 28, false, {});
  // Just right of the boundary before "d", and just left of the one after "你".
  struct Case {
    // xs is indexed by character, while the result counts UTF-8 bytes: "你" is character 9 and
    // takes bytes 9..11, so the boundary after it is xs[10] but index 12.
    float x;
    size_t index;
  } cases[] = {{line->xs[3] + 2, 3}, {line->xs[10] - 2, 12}};
  for (auto c : cases) {
    // Cleared so that the wait for the second click isn't met by the first one's answer.
    caret->reset();
    // Window origin 100 plus padding 10. The cast drops less than a pixel, which the 2 px margin
    // around each boundary absorbs.
    int x = 100 + 10 + static_cast<int>(c.x);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(x), "125", "click", "1"}));
    ASSERT_TRUE(wait_for([&] { return caret->has_value(); }, "click arrived"));
    EXPECT_EQ(**caret, c.index) << "at x " << c.x;
  }
}

struct Dragged {
  std::string name;
};

struct DragLabel {
  std::string name;
  Element render(Window&, Context<DragLabel>&) {
    return div().id("preview").bg(rgb(0xffff00)).child(text(name));
  }
};

struct DragAndDrop {
  std::shared_ptr<std::vector<std::string>> drops = std::make_shared<std::vector<std::string>>();
  Element render(Window&, Context<DragAndDrop>&) {
    Element source = div().id("source").h(px(40)).bg(rgb(0xdddddd)).child(text("Page"));
    source.on_drag<Dragged>(Dragged{"Page"}, [](const Dragged& d, Point, Window&, App& app) {
      return AnyView::from(
          app.new_entity<DragLabel>([&](Context<DragLabel>&) { return DragLabel{d.name}; }));
    });
    Element target = div().id("target").h(px(40)).bg(rgb(0x88aaff));
    // Captures the shared pointer by value, so the handler doesn't depend on this and still writes
    // to the vector the test reads.
    target.on_drop<Dragged>([drops = drops](const Dragged& d, Window&, App&) {
      drops->push_back("target got " + d.name);
    });
    // The gap puts the target at y 100..140, or 200..240 on the screen, so the pointer has to
    // leave the source before it reaches it.
    return div().size_full().child(source).child(div().h(px(60))).child(target);
  }
};

TEST_F(Scene, ADragBetweenTwoElementsDropsItsPayload) {
  WindowOptions o;
  o.bounds = Bounds{{100, 100}, {300, 200}};
  auto h = open(o, DragAndDrop{});
  ASSERT_TRUE(wait_painted(h));
  auto drops = app().read(*h.root(app())).drops;
  // Press on the source (y 0..40), carry past the gap, release over the target (y 100..140).
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "150", "120", "mousedown", "1", "mousemove", "--sync",
                       "160", "140", "mousemove", "--sync", "160", "220"}));
  // Releasing is held back until the drag is known to be under way, so that the release can't pass
  // as a plain click.
  ASSERT_TRUE(wait_for([&] { return app().has_active_drag(); }, "drag started"));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(wait_for([&] { return !drops->empty(); }, "payload dropped"));
  EXPECT_EQ(*drops, std::vector<std::string>{"target got Page"});
  EXPECT_FALSE(app().has_active_drag());
}

struct Tinted {
  Hsla colour;
  Element render(Window&, Context<Tinted>&) { return div().size_full().bg(colour); }
};

TEST_F(Scene, ATransparentPanelBlendsOverWhatIsBehindItWhenACompositorRuns) {
  // Under a window manager the harness runs xcompmgr already.
  GPid compositor = 0;
  if (!platform().compositing()) {
    compositor = spawn({"xcompmgr"});
    if (compositor == 0) GTEST_SKIP() << "xcompmgr is not installed (scripts/setup installs it)";
  }
  ASSERT_TRUE(wait_for([&] { return platform().compositing(); }, "compositor running"));
  WindowOptions below;
  below.bounds = Bounds{{0, 0}, {400, 300}};
  auto back = open(below, Tinted{rgb(0xff0000)});
  ASSERT_TRUE(wait_painted(back));
  WindowOptions o;
  o.kind = WindowKind::FloatingPanel;
  o.transparent = true;
  o.activate_on_show = false;
  o.bounds = Bounds{{50, 50}, {200, 150}};
  auto panel = open(o, Tinted{rgba(0x0000ff80)});
  ASSERT_TRUE(wait_painted(panel));
  // The compositor paints asynchronously: wait for the blend to reach the screen.
  std::string last;
  bool blended = wait_for(
      [&] {
        GdkPixbuf* shot = screenshot(panel, "transparent_panel");
        Rgb p = pixel(shot, 100, 75);
        g_object_unref(shot);
        last = std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b);
        // Alpha 0x80 is 128/255, about 0.502: blue contributes 255 × 0.502 = 128 and the red
        // behind keeps 255 × 0.498 = 127. The tolerance of 12 leaves room for rounding.
        return near(p, {127, 0, 128}, 12);
      },
      "half-transparent blue over red");
  // An EXPECT, so that a failed blend still reaches the code that ends the compositor.
  EXPECT_TRUE(blended) << "last pixel " << last;
  // Zero means that a compositor was running already; that one isn't this test's to stop.
  if (compositor) {
    kill(compositor, SIGTERM);
    g_spawn_close_pid(compositor);
  }
}

}  // namespace
}  // namespace kit::gtk_test

namespace kit::gtk_test {
namespace {

struct Closable {
  Element render(Window&, Context<Closable>&) { return div().size_full().bg(rgb(0x336699)); }
};

TEST_F(Scene, AWindowManagerCloseAsksTheViewWhichMayRefuseIt) {
  // Shared, because the close handler keeps copies of the pointers while the test goes on changing
  // allow and reading asked.
  auto allow = std::make_shared<bool>(false);
  auto asked = std::make_shared<int>(0);
  WindowOptions o;
  o.title = "closable";
  o.bounds = Bounds{{10, 10}, {200, 100}};
  auto h = app().open_window<Closable>(o, [=](Window& w, App& a) {
    w.on_should_close([=](Window&, App&) {
      ++*asked;
      return *allow;
    });
    return a.new_entity<Closable>([](Context<Closable>&) { return Closable{}; });
  });
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(wait_painted(*h));
  std::vector<WindowId> closed;
  auto sub = app().on_window_closed([&](AnyWindowHandle w, App&) { closed.push_back(w.id()); });
  unsigned long xid = platform().x11_window(h->id());
  request_close(xid);
  ASSERT_TRUE(wait_for([&] { return *asked == 1; }, "close request"));
  EXPECT_TRUE(app().window(h->id()));
  *allow = true;
  request_close(xid);
  ASSERT_TRUE(wait_for([&] { return !closed.empty(); }, "window closed"));
  EXPECT_EQ(closed, std::vector<WindowId>{h->id()});
  EXPECT_FALSE(app().window(h->id()));
  // Asks the X side too: the App forgetting the window isn't proof that its toplevel is gone.
  EXPECT_FALSE(toplevel_titled("closable"));
}

}  // namespace
}  // namespace kit::gtk_test

namespace kit::gtk_test {
namespace {

TEST_F(Scene, ActivationMovesBetweenWindowsAndThePointerEntersAndLeaves) {
  WindowOptions o;
  o.bounds = Bounds{{0, 0}, {200, 150}};
  o.title = "first";
  auto first = app().open_window<Closable>(o, [](Window&, App& a) {
    return a.new_entity<Closable>([](Context<Closable>&) { return Closable{}; });
  });
  o.bounds = Bounds{{400, 0}, {200, 150}};
  o.title = "second";
  auto second = app().open_window<Closable>(o, [](Window&, App& a) {
    return a.new_entity<Closable>([](Context<Closable>&) { return Closable{}; });
  });
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(wait_painted(*first));
  ASSERT_TRUE(wait_painted(*second));
  std::vector<std::string> log;
  auto watch = [&](AnyWindowHandle h, std::string name) {
    // name is copied since the callback outlives this call; log is captured by reference and is
    // declared before s1 and s2, so it outlives them.
    return app().window(h.id())->observe_activation([&log, name](Window& w, App&) {
      log.push_back(name + (w.is_active() ? " active" : " inactive"));
    });
  };
  auto s1 = watch(*first, "first"), s2 = watch(*second, "second");
  (void)second->update(app(), [](Window& w, App&) { w.activate(); });
  ASSERT_TRUE(wait_for([&] { return app().window(second->id())->is_active(); }, "second active"));
  // Drops whatever activations the opening of the windows caused; the log then starts from second
  // being active.
  log.clear();
  (void)first->update(app(), [](Window& w, App&) { w.activate(); });
  ASSERT_TRUE(wait_for([&] { return app().window(first->id())->is_active(); }, "first active"));
  (void)second->update(app(), [](Window& w, App&) { w.activate(); });
  ASSERT_TRUE(wait_for([&] { return app().window(second->id())->is_active(); }, "second active"));
  ASSERT_TRUE(wait_for([&] { return !app().window(first->id())->is_active(); }, "first inactive"));
  // X reports the focus leaving one window before it enters the next.
  EXPECT_EQ(log, (std::vector<std::string>{"second inactive", "first active", "first inactive",
                                           "second active"}));

  ASSERT_TRUE(xdotool({"mousemove", "--sync", "100", "75"}));
  ASSERT_TRUE(wait_for([&] { return app().window(first->id())->is_hovered(); }, "hover entered"));
  ASSERT_TRUE(xdotool({"mousemove", "--sync", "300", "300"}));
  ASSERT_TRUE(wait_for([&] { return !app().window(first->id())->is_hovered(); }, "hover left"));
}

}  // namespace
}  // namespace kit::gtk_test
