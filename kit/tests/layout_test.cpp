/*
 * Runs whole windows headlessly and checks where layout puts elements, how text wraps, and which
 * elements receive mouse events. Each test passes a build function to Harness, which opens a
 * window on a view that calls it at render time, and then reads bounds back by element id. The
 * bounds come from the latest layout, so tests that change scroll or hover state draw again before
 * reading. Expected numbers follow from the default 800 by 600 window unless a parent is smaller.
 */
#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

// A view whose render the test supplies.
struct Canvas {
  std::function<Element(Window&, Context<Canvas>&)> build;
  Element render(Window& w, Context<Canvas>& cx) { return build(w, cx); }
};

// The TestApp is declared before the window handle because the constructor opens the window
// through it. Whatever a build function captures by reference must outlive the Harness, so the
// tests declare their logs and counters first.
struct Harness {
  TestApp t;
  WindowHandle<Canvas> win;
  explicit Harness(std::function<Element(Window&, Context<Canvas>&)> build,
                   Size size = {800, 600}) {
    WindowOptions o;
    o.bounds = Bounds{{0, 0}, size};
    win = t.open_window<Canvas>(
        [&](Window&, App& app) {
          // Canvas{build} copies the function, so the view does not depend on the constructor's
          // parameter, which is gone once the constructor returns.
          return app.new_entity<Canvas>([&](Context<Canvas>&) { return Canvas{build}; });
        },
        o);
  }
  // An unknown id records a failure and yields zero bounds, so the test goes on instead of
  // dereferencing null.
  Bounds bounds(std::string_view id) {
    auto* n = t.query(win).by_id(id);
    EXPECT_TRUE(n) << id;
    return n ? n->layout.bounds : Bounds{};
  }
};

TEST(Layout, RowWithFixedGrowingAndShrinkingChildren) {
  Harness h([](Window&, auto&) {
    return div()
        .id("root")
        .size_full()
        .flex_row()
        .p(px(10))
        .gap(px(5))
        .child(div().id("fixed").w(px(24)).shrink_0())
        .child(div().id("grow").flex_1().min_w(px(0)))
        .child(div().id("pct").w(percent(25)));
  });
  // Content width 780: 24 + 5 + grow + 5 + 195.
  EXPECT_EQ(h.bounds("root"), (Bounds{{0, 0}, {800, 600}}));
  EXPECT_EQ(h.bounds("fixed"), (Bounds{{10, 10}, {24, 580}}));  // stretched to the row's height
  // The growing child gets what the others leave: 780 - 24 - 195 - 2 * 5 = 551. It starts at 10 +
  // 24 + 5 = 39.
  EXPECT_EQ(h.bounds("grow"), (Bounds{{39, 10}, {551, 580}}));
  // The percentage is taken of the content width, 780 * 0.25 = 195, and not of the full 800.
  EXPECT_EQ(h.bounds("pct"), (Bounds{{595, 10}, {195, 580}}));
}

TEST(Layout, ColumnCentredByAutoMarginsWithMaxWidth) {
  Harness h([](Window&, auto&) {
    return div().id("root").size_full().child(
        div().id("column").w_full().h_full().max_w(px(600)).mx_auto().child(
            div().id("row").h(px(30))));
  });
  // The maximum width cuts the full 800 down to 600, and the auto margins split the remaining 200
  // into 100 on each side.
  EXPECT_EQ(h.bounds("column"), (Bounds{{100, 0}, {600, 600}}));
  EXPECT_EQ(h.bounds("row"), (Bounds{{100, 0}, {600, 30}}));
}

TEST(Layout, AbsoluteInsetsAgainstThePaddingBox) {
  Harness h([](Window&, auto&) {
    return div()
        .id("root")
        .size_full()
        .relative()
        .child(div().id("flow").h(px(50)))
        .child(div().id("bar").absolute().top(px(0)).left(px(0)).right(px(0)).h(px(40)))
        .child(div().id("bottom").absolute().left(px(0)).right(px(0)).bottom(px(0)).h(px(0)))
        .child(div().id("menu").absolute().left(px(120)).top(px(300)).w(px(100)).h(px(60)));
  });
  // The absolute children take no space in the flow, so this box stays at the top, under the bar.
  EXPECT_EQ(h.bounds("flow"), (Bounds{{0, 0}, {800, 50}}));
  // No width is set: pinning left and right to 0 stretches the bar over all 800 pixels.
  EXPECT_EQ(h.bounds("bar"), (Bounds{{0, 0}, {800, 40}}));
  // Placed from the bottom edge: 600 - 0 - 0 height puts its top at 600.
  EXPECT_EQ(h.bounds("bottom"), (Bounds{{0, 600}, {800, 0}}));
  EXPECT_EQ(h.bounds("menu"), (Bounds{{120, 300}, {100, 60}}));
}

TEST(Layout, TextWrapsInTheFixedWidthModelAndSizesItsBlock) {
  // 16 px text: 8 px per character, 20 px per line.
  Harness h([](Window&, auto&) {
    return div().id("root").size_full().child(
        div().id("box").w(px(96)).p(px(4)).text_size(16).child(text("hello world again")));
  });
  const Node* t = h.t.query(h.win).by_text("hello world again");
  ASSERT_TRUE(t);
  // Padding leaves 96 - 2 * 4 = 88 pixels, or 11 characters. "hello world" would fit exactly, but
  // the space after it makes 12, so the break falls after "hello ". "world again" has 11
  // characters and fills the second line.
  ASSERT_EQ(t->layout.text_layout.lines.size(), 2u);
  EXPECT_EQ(t->layout.text_layout.lines[0].text, "hello ");
  EXPECT_EQ(t->layout.text_layout.lines[1].text, "world again");
  // Two lines of 20 plus 4 of padding above and below give the height of 48.
  EXPECT_EQ(h.bounds("box"), (Bounds{{0, 0}, {96, 48}}));
  // Wide characters count double.
  auto layout = h.t.app().text_system().layout("中文ab", ResolvedText{}, std::nullopt);
  // With no maximum width the text stays on one line, so its width is the plain sum of the
  // characters: two wide ones at 16 and two narrow ones at 8.
  EXPECT_EQ(layout.size.width, 16 + 16 + 8 + 8);
}

TEST(Layout, RowItemsCentredAndSpacedBetween) {
  Harness h([](Window&, auto&) {
    return div().id("root").size_full().child(div()
                                                  .id("row")
                                                  .flex_row()
                                                  .h(px(24))
                                                  .items_center()
                                                  .justify_between()
                                                  .child(div().id("a").w(px(10)).h(px(10)))
                                                  .child(div().id("b").w(px(20)).h(px(4))));
  });
  // Centred in the row's 24 pixels: (24 - 10) / 2 = 7 for this child and (24 - 4) / 2 = 10 for the
  // next.
  EXPECT_EQ(h.bounds("a"), (Bounds{{0, 7}, {10, 10}}));
  // With two children, spacing between pushes the last one to the far edge, 800 - 20 = 780.
  EXPECT_EQ(h.bounds("b"), (Bounds{{780, 10}, {20, 4}}));
}

TEST(Layout, ScrollContainerMovesItsContentWithinBounds) {
  Harness h([](Window&, auto&) {
    return div().id("root").size_full().child(
        div().id("scroller").h(px(100)).overflow_y_scroll().child(div().id("content").h(px(250))));
  });
  h.t.simulate_scroll(h.win, {10, 10}, 60);
  // The scroll offset shows up in the bounds only after a new layout, so each scroll is followed
  // by a draw.
  h.t.draw(h.win);
  EXPECT_EQ(h.bounds("content").top(), -60);
  h.t.simulate_scroll(h.win, {10, 10}, 500);  // no further than the content's end
  h.t.draw(h.win);
  // The offset would be 60 + 500 = 560, but it stops at content minus viewport, 250 - 100 = 150.
  EXPECT_EQ(h.bounds("content").top(), -150);
}

// A leaf that counts how often layout asks for its size.
struct CountingLeaf : CustomElement {
  int measures = 0;
  // Never wider than 100 and always 20 high, so the heights expected of the columns around it
  // depend on their padding alone.
  Size measure(std::optional<float> max_width, const ResolvedText&, Window&, App&) override {
    ++measures;
    return {std::min(max_width.value_or(100.f), 100.f), 20};
  }
  void paint(Bounds, const ResolvedText&, Scene&, Window&, App&) override {}
};

TEST(Layout, NestedAutoHeightColumnsMeasureTheirLeafLinearlyInDepth) {
  for (int depth : {4, 8, 16}) {
    // Shared, so the test can still read the count after the element tree has taken the leaf.
    auto leaf = std::make_shared<CountingLeaf>();
    Harness h([&](Window&, auto&) {
      Element inner = custom(leaf);
      // Wraps from the inside out, so after the loop inner is the outermost column, and that is
      // the one given the id below.
      for (int d = 0; d < depth; ++d) inner = div().flex_col().p(px(1)).child(inner);
      return div().id("root").size_full().child(inner.id("outer"));
    });
    // Twice the depth plus a constant: each column measures its child a bounded number of times.
    EXPECT_LE(leaf->measures, 4 * depth + 8) << "depth " << depth;
    // Each column adds one pixel of padding above and one below the 20 pixel leaf.
    EXPECT_EQ(h.bounds("outer").size.height, 20 + 2 * depth) << "depth " << depth;
  }
}

TEST(HitTesting, TopmostElementWinsAndClippedContentIsNotHit) {
  std::vector<std::string> clicks;
  Harness h([&](Window&, auto&) {
    auto rec = [&](std::string id) {
      // Copies id because the handler outlives this call, but refers to clicks so that every
      // handler writes to the same list.
      return [&clicks, id](const ClickEvent&, Window&, App&) { clicks.push_back(id); };
    };
    Element clip = div().id("clip").w(px(100)).h(px(100)).overflow_hidden().on_click(rec("clip"));
    clip.child(div().id("tall").w(px(100)).h(px(300)).on_click(rec("tall")));
    Element root = div().id("root").size_full().relative().on_click(rec("root"));
    root.child(clip);
    // Covers 50 to 150 on both axes and is added after the clipped box, so it lies on top where
    // the two overlap.
    root.child(
        div().id("overlay").absolute().left(px(50)).top(px(50)).w(px(100)).h(px(100)).on_click(
            rec("overlay")));
    return root;
  });
  h.t.simulate_click(h.win, {10, 10});
  // A click goes to the topmost element and then up through its ancestors, innermost first.
  EXPECT_EQ(clicks, (std::vector<std::string>{"tall", "clip", "root"}));
  clicks.clear();
  h.t.simulate_click(h.win, {60, 60});  // the overlay lies over the clipped box
  // The click passes to ancestors, not to whatever lies beneath, so the clipped box under the
  // overlay hears nothing.
  EXPECT_EQ(clicks, (std::vector<std::string>{"overlay", "root"}));
  clicks.clear();
  h.t.simulate_click(h.win, {10, 200});  // the tall child is clipped away here
  EXPECT_EQ(clicks, (std::vector<std::string>{"root"}));
}

TEST(Mouse, ButtonsClickCountsModifiersAndPressesOutside) {
  std::vector<std::string> log;
  Harness h([&](Window&, auto&) {
    Element target = div().id("target").w(px(100)).h(px(100));
    target.on_mouse_down(MouseButton::Right, [&](const MouseDownEvent& e, Window&, App&) {
      log.push_back("right at " + std::to_string(int(e.position.x)));
    });
    target.on_mouse_down(MouseButton::Left, [&](const MouseDownEvent& e, Window&, App&) {
      // The count and the modifiers are taken from the event; the test supplies both itself with
      // the simulated double click.
      log.push_back("left x" + std::to_string(e.click_count) + (e.modifiers.alt ? " alt" : ""));
    });
    target.on_mouse_down_out(
        [&](const MouseDownEvent&, Window&, App&) { log.push_back("outside"); });
    target.on_modifiers_changed([&](const ModifiersChangedEvent& e, Window&, App&) {
      log.push_back(e.modifiers.command ? "cmd down" : "cmd up");
    });
    return div().id("root").size_full().child(target);
  });
  h.t.simulate_mouse_down(h.win, {20, 30}, MouseButton::Right);
  h.t.simulate_mouse_down(h.win, {20, 30}, MouseButton::Left, Modifiers::alt_key(), 2);
  // x = 300 lies outside the 100 pixel wide target, so only the outside handler logs and the left
  // button handler stays silent.
  h.t.simulate_mouse_down(h.win, {300, 30});
  h.t.simulate_modifiers(h.win, Modifiers::cmd());
  // An empty modifier set stands for releasing the key, which the handler reports as "cmd up".
  h.t.simulate_modifiers(h.win, {});
  EXPECT_EQ(log, (std::vector<std::string>{"right at 20", "left x2 alt", "outside", "cmd down",
                                           "cmd up"}));
}

TEST(Hover, HoverStylesAndCursorFollowThePointer) {
  Harness h([](Window&, auto&) {
    return div().id("root").size_full().child(div()
                                                  .id("row")
                                                  .h(px(24))
                                                  .cursor(CursorStyle::PointingHand)
                                                  .hover(StyleRefinement::bg(rgb(0xEEEEEE))));
  });
  // The row has no background of its own, so a painted quad can only come from its hover style.
  // That makes the quad count a measure of whether hovering took effect.
  auto quads = [&] {
    int n = 0;
    for (auto& p : h.t.platform_window(h.win).scene().primitives)
      if (std::holds_alternative<QuadPrimitive>(p)) ++n;
    return n;
  };
  EXPECT_EQ(quads(), 0);
  h.t.simulate_mouse_move(h.win, {5, 5});
  // Draws only if something was marked dirty, so the count changes only when the mouse move itself
  // asked for a redraw.
  h.t.draw_if_dirty(h.win);
  EXPECT_EQ(quads(), 1);
  EXPECT_EQ(h.t.platform_window(h.win).cursor(), CursorStyle::PointingHand);
  EXPECT_TRUE(h.t.window(h.win).element_hovered(*h.t.query(h.win).by_id("row")));
  // y = 100 is below the 24 pixel row, so both the style and the cursor must fall back.
  h.t.simulate_mouse_move(h.win, {5, 100});
  h.t.draw_if_dirty(h.win);
  EXPECT_EQ(quads(), 0);
  EXPECT_EQ(h.t.platform_window(h.win).cursor(), CursorStyle::Arrow);
}

TEST(Query, FindsElementsByIdTextAndKeyContext) {
  Harness h([](Window&, auto&) {
    return div()
        .id("root")
        .key_context("Workspace")
        .size_full()
        .child(
            div().id("panel").key_context("Editor mode=single_line").child(text("Filter tasks…")));
  });
  auto q = h.t.query(h.win);
  EXPECT_TRUE(q.by_id("panel"));
  EXPECT_FALSE(q.by_id("nope"));
  EXPECT_TRUE(q.has_text("Filter tasks…"));
  // Found by the context's name alone; the mode attribute in the same text does not get in the way
  // and is read separately below.
  ASSERT_EQ(q.by_key_context("Editor").size(), 1u);
  EXPECT_EQ(q.by_key_context("Editor")[0]->interactivity().key_context->get("mode"),
            std::optional<std::string_view>("single_line"));
}

}  // namespace
}  // namespace kit
