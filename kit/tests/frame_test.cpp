/*
 * Checks what a window carries over from frame to frame: scroll offsets, rendered views and shaped
 * text lines. A typical test opens a headless window, changes an entity or simulates input, draws,
 * and then reads the laid-out tree or the scene, since a change is visible there only after a
 * draw. Counters supply the rest of the proof: views rendered in the last frame, element states
 * held, and lines shaped so far. One test uses a text system directly, with no window.
 */
#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

// A pane with a scrolling area; its element ids are the same in every pane.
struct Pane {
  std::string name;
  int renders = 0;
  Element render(Window&, Context<Pane>&) {
    ++renders;
    return div()
        .child(text(name))
        .child(div().id("scroller").h(px(100)).overflow_y_scroll().child(div().h(px(300))));
  }
};

struct Panes {
  std::vector<Entity<Pane>> panes;
  int renders = 0;
  Element render(Window&, Context<Panes>&) {
    ++renders;
    Element root = div().id("root").size_full();
    // Embedding by view rather than calling render lets the window reuse a pane's elements when
    // only another view changed.
    for (auto& p : panes) root.child(view(p));
    return root;
  }
};

struct PanesFixture {
  // First member, hence destroyed last, after the handles that refer to its App.
  TestApp t;
  WindowHandle<Panes> win;
  Entity<Panes> root;
  explicit PanesFixture(std::vector<std::string> names) {
    win = t.open_window<Panes>([&](Window&, App& app) {
      return app.new_entity<Panes>([&](Context<Panes>& cx) {
        Panes p;
        for (auto& n : names) p.panes.push_back(pane(cx.app(), n));
        return p;
      });
    });
    root = *win.root(t.app());
  }
  static Entity<Pane> pane(App& app, std::string name) {
    return app.new_entity<Pane>([&](Context<Pane>&) { return Pane{name}; });
  }
  Panes& panes() { return const_cast<Panes&>(t.app().read(root)); }
  const Pane& pane_state(size_t i) { return t.app().read(panes().panes[i]); }
  // Notifies even if fn does nothing, so an empty fn is a way to render the root again.
  void change(std::function<void(Panes&, Context<Panes>&)> fn) {
    t.app().update(root, [&](Panes& p, Context<Panes>& cx) {
      fn(p, cx);
      cx.notify();
    });
    t.draw(win);
  }
  // Scroll offset of each scroller, top to bottom, as its content's distance above it.
  std::vector<float> offsets() {
    std::vector<float> out;
    // A scroller at 20 whose content starts at -30 yields 50. Nodes that were not painted are
    // passed over.
    for (auto* n : t.query(win).all())
      if (n->id == "scroller" && n->layout.painted)
        out.push_back(n->layout.bounds.top() - n->children.front()->layout.bounds.top());
    return out;
  }
};

TEST(ElementState, ScrollOffsetFollowsItsViewAndIsDroppedWithIt) {
  PanesFixture f({"a"});
  // The name above takes one 20 px line, so y = 30 falls inside the scroller.
  f.t.simulate_scroll(f.win, {10, 30}, 50);
  f.t.draw(f.win);
  EXPECT_EQ(f.offsets(), std::vector<float>{50});
  // A new pane above takes the old one's place in the tree, not its state.
  f.change([&](Panes& p, Context<Panes>& cx) {
    p.panes.insert(p.panes.begin(), PanesFixture::pane(cx.app(), "b"));
  });
  // Both panes use the id "scroller", so the state has to belong to the view as well; matched by
  // id and position, b would show 50.
  EXPECT_EQ(f.offsets(), (std::vector<float>{0, 50}));
  EXPECT_EQ(f.t.window(f.win).element_state_count(), 2u);
  // The scrolled pane leaves: its state goes with it, and does not come back.
  auto a = f.panes().panes[1];
  // The local a keeps the entity alive, so what is lost is the window's state for it, not the
  // pane.
  f.change([](Panes& p, Context<Panes>&) { p.panes.pop_back(); });
  EXPECT_EQ(f.offsets(), std::vector<float>{0});
  EXPECT_EQ(f.t.window(f.win).element_state_count(), 1u);
  f.change([&](Panes& p, Context<Panes>&) { p.panes.push_back(a); });
  EXPECT_EQ(f.offsets(), (std::vector<float>{0, 0}));
}

TEST(ViewCache, ANotifiedViewRendersAloneAndRefreshRendersAll) {
  PanesFixture f({"a", "b", "c"});
  Window& w = f.t.window(f.win);
  EXPECT_EQ(w.views_rendered(), 4u);
  // One pane changes: only it renders, and the frame shows the change.
  f.t.app().update(f.panes().panes[1], [](Pane& p, Context<Pane>& cx) {
    p.name = "b2";
    cx.notify();
  });
  ASSERT_TRUE(w.dirty());
  f.t.draw(f.win);
  EXPECT_EQ(w.views_rendered(), 1u);
  EXPECT_EQ(f.pane_state(0).renders, 1);
  EXPECT_EQ(f.pane_state(1).renders, 2);
  EXPECT_EQ(f.t.query(f.win).texts(), (std::vector<std::string>{"a", "b2", "c"}));
  // A notified pane that grows moves the panes after it, which keep their elements.
  float c_top = f.t.query(f.win).by_text("c")->layout.bounds.top();
  f.t.app().update(f.panes().panes[1], [](Pane& p, Context<Pane>& cx) {
    p.name = "b2\nb3";
    cx.notify();
  });
  f.t.draw(f.win);
  EXPECT_EQ(w.views_rendered(), 1u);
  // c was not rendered, yet it moved by one line: layout still runs over elements that are kept.
  EXPECT_EQ(f.t.query(f.win).by_text("c")->layout.bounds.top(), c_top + 20);
  f.t.app().update(f.panes().panes[1], [](Pane& p, Context<Pane>& cx) {
    p.name = "b2";
    cx.notify();
  });
  f.t.draw(f.win);
  EXPECT_EQ(f.t.query(f.win).by_text("c")->layout.bounds.top(), c_top);
  // The parent renders again; its children keep their elements.
  f.change([](Panes&, Context<Panes>&) {});
  EXPECT_EQ(w.views_rendered(), 1u);
  EXPECT_EQ(f.panes().renders, 2);
  EXPECT_EQ(f.t.query(f.win).texts(), (std::vector<std::string>{"a", "b2", "c"}));
  // Hovering repaints without rendering; a refresh renders everything.
  f.t.simulate_mouse_move(f.win, {10, 10});
  f.t.draw_if_dirty(f.win);
  // The previous draw counted 1, so 0 shows a new frame that rendered no view.
  EXPECT_EQ(w.views_rendered(), 0u);
  (void)f.win.update(f.t.app(), [](Window& w, App&) { w.refresh(); });
  f.t.draw(f.win);
  EXPECT_EQ(w.views_rendered(), 4u);
}

struct Label {
  std::string text;
  // The qualifier is needed because the member text hides the function of that name.
  Element render(Window&, Context<Label>&) { return div().h(px(20)).child(kit::text(text)); }
};

struct Labels {
  std::vector<Entity<Label>> labels;
  Element render(Window&, Context<Labels>&) {
    Element list = div().id("labels").h(px(100)).overflow_y_scroll();
    for (auto& l : labels) list.child(view(l));
    return div().size_full().child(list);
  }
};

TEST(ViewCache, RowsScrolledOutOfViewAreNotPainted) {
  TestApp t;
  auto win = t.open_window<Labels>([](Window&, App& app) {
    return app.new_entity<Labels>([](Context<Labels>& cx) {
      Labels ls;
      // Twenty rows of 20 px make 400 px in a 100 px viewport: label n starts at 20n, so label 10
      // begins at 200, which is also the distance scrolled below.
      for (int i = 0; i < 20; ++i)
        ls.labels.push_back(cx.app().new_entity<Label>(
            [i](Context<Label>&) { return Label{"label " + std::to_string(i)}; }));
      return ls;
    });
  });
  EXPECT_TRUE(t.query(win).has_text("label 0"));
  EXPECT_FALSE(t.query(win).has_text("label 10"));
  t.simulate_scroll(win, {10, 10}, 200);
  t.draw(win);
  EXPECT_EQ(t.window(win).views_rendered(), 0u);
  EXPECT_FALSE(t.query(win).has_text("label 0"));
  EXPECT_TRUE(t.query(win).has_text("label 10"));
  EXPECT_EQ(t.query(win).by_text("label 10")->layout.bounds.top(), 0);
}

struct Styled {
  std::string content = "hello world again";
  Element render(Window&, Context<Styled>&) {
    TextRun plain, mark;
    plain.len = 6;
    plain.color = rgb(0xFF0000);
    // Run lengths count bytes and together cover the text: 6 + 11 = 17. The subtraction is
    // unsigned, so content must hold at least 6 bytes.
    mark.len = content.size() - 6;
    mark.underline = true;
    mark.background = rgb(0xFFFF00);
    return div().size_full().child(
        div().w(px(96)).p(px(4)).text_size(16).child(text(content).text_runs({plain, mark})));
  }
};

TEST(TextLayout, WrappedLinesCarryTheirRunsAndShapedLinesAreReusedAcrossFrames) {
  TestApp t;
  auto win = t.open_window<Styled>([](Window&, App& app) {
    return app.new_entity<Styled>([](Context<Styled>&) { return Styled{}; });
  });
  // These point into the scene's own primitives, so they are read before the next draw.
  std::vector<const TextPrimitive*> lines;
  for (auto& p : t.platform_window(win).scene().primitives)
    if (auto* tp = std::get_if<TextPrimitive>(&p)) lines.push_back(tp);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_TRUE(lines[0]->line && lines[1]->line);
  EXPECT_EQ(lines[0]->line->text, "hello ");
  ASSERT_EQ(lines[0]->line->runs.size(), 1u);
  EXPECT_EQ(lines[0]->line->runs[0].color, rgb(0xFF0000));
  EXPECT_EQ(lines[1]->line->text, "world again");
  ASSERT_EQ(lines[1]->line->runs.size(), 1u);
  // The first run ends exactly at the wrap, so each line carries a single run, 11 bytes for the
  // second.
  EXPECT_EQ(lines[1]->line->runs[0].len, 11u);
  EXPECT_TRUE(lines[1]->line->runs[0].underline);
  EXPECT_EQ(lines[1]->line->runs[0].background, rgb(0xFFFF00));
  // Shaped once; frames that show the same lines shape nothing.
  auto& cache = t.window(win).line_layouts();
  EXPECT_EQ(cache.shaped_count(), 2u);
  for (int i = 0; i < 3; ++i) {
    (void)win.update(t.app(), [](Window& w, App&) { w.refresh(); });
    t.draw(win);
  }
  EXPECT_EQ(cache.shaped_count(), 2u);
  t.app().update(*win.root(t.app()), [](Styled& s, Context<Styled>& cx) {
    // Same length as before, so the wrap stays put and the line "hello " is reused.
    s.content = "hello world AGAIN";
    cx.notify();
  });
  t.draw(win);
  EXPECT_EQ(cache.shaped_count(), 3u);  // only the line that changed
}

TEST(TextLayout, ShapedLinePlacesTheCursorByCharacter) {
  FixedWidthTextSystem text;
  // Indexes are UTF-8 bytes: 中 takes three, from 1 to 4, and spans x 8 to 24. Its middle is 16, so
  // x 10 maps to 1 and x 20 to 4.
  auto line = text.shape_line("a中b", 16, false, {});
  EXPECT_EQ(line->width, 8 + 16 + 8);
  EXPECT_EQ(line->x_for_index(1), 8);
  EXPECT_EQ(line->x_for_index(4), 24);
  EXPECT_EQ(line->index_for_x(10), 1u);   // nearer the start of 中
  EXPECT_EQ(line->index_for_x(20), 4u);   // nearer its end
  EXPECT_EQ(line->index_for_x(100), 5u);  // past the end
}

#ifndef NDEBUG
// The inner div is clickable but has no id, so there is nothing to tie its state to from one frame
// to the next.
struct Anonymous {
  Element render(Window&, Context<Anonymous>&) {
    return div().size_full().child(
        div().h(px(20)).on_click([](const ClickEvent&, Window&, App&) {}));
  }
};

TEST(ElementStateDeathTest, AStatefulElementWithoutAnIdIsRefusedInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No draw is needed: opening the window already renders the root.
  EXPECT_DEATH(
      {
        TestApp t;
        t.open_window<Anonymous>([](Window&, App& app) {
          return app.new_entity<Anonymous>([](Context<Anonymous>&) { return Anonymous{}; });
        });
      },
      "an element that is clickable needs an id");
}
#endif

}  // namespace
}  // namespace kit
