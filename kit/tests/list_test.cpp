#include <gtest/gtest.h>

#include <algorithm>

#include "kit/headless/test_app.hpp"
#include "kit/list.hpp"

namespace kit {
namespace {

// A view inside a row, which renders again on its own.
struct Label {
  std::string text;
  int renders = 0;
  Element render(Window&, Context<Label>&) {
    ++renders;
    return div().child(kit::text(text));
  }
};

// Rows of given heights in a 300 px high list; optionally a row to bring into view, the
// way a view keeps a pending scroll until its row has been laid out.
struct Rows {
  std::vector<float> heights;
  std::shared_ptr<ListState> state;
  std::optional<size_t> pending_target;
  int frames_waited = 0;
  std::vector<size_t> built;
  // Item keys, when set: rows whose key stays keep their element.
  std::vector<uint64_t> keys;
  std::optional<Entity<Label>> label;  // shown in row 0 when set

  Element render(Window& window, Context<Rows>& cx) {
    if (pending_target) {
      if (state->bounds_for_item(*pending_target)) {
        state->scroll_to_reveal_item(*pending_target);
        pending_target.reset();
      } else {
        ++frames_waited;
        window.request_frame();
      }
    }
    built.clear();
    auto weak = cx.weak_entity();
    return div().size_full().child(div()
                                       .id("viewport")
                                       .h(px(300))
                                       .w_full()
                                       .child(list(state, [weak](size_t ix, Window&, App& app) {
                                                float h = 0;
                                                std::optional<Entity<Label>> label;
                                                app.update_weak(weak, [&](Rows& r, Context<Rows>&) {
                                                  h = r.heights[ix];
                                                  r.built.push_back(ix);
                                                  if (ix == 0) label = r.label;
                                                });
                                                Element row = div()
                                                                  .id("row-" + std::to_string(ix))
                                                                  .h(px(h))
                                                                  .child(text(std::to_string(ix)));
                                                if (label) row.child(view(AnyView::from(*label)));
                                                return row;
                                              }, item_key()).size_full()));
  }

  std::function<std::optional<uint64_t>(size_t, App&)> item_key() const {
    return [keys = keys](size_t ix, App&) -> std::optional<uint64_t> {
      return ix < keys.size() ? std::optional<uint64_t>(keys[ix]) : std::nullopt;
    };
  }
};

struct ListFixture {
  TestApp t;
  WindowHandle<Rows> win;
  Entity<Rows> rows;
  explicit ListFixture(size_t n) {
    win = t.open_window<Rows>([n](Window&, App& app) {
      return app.new_entity<Rows>([n](Context<Rows>&) {
        Rows r;
        for (size_t i = 0; i < n; ++i) r.heights.push_back(20 + static_cast<float>(i % 3) * 10);
        r.state = std::make_shared<ListState>(n, ListAlignment::Top, 60);
        return r;
      });
    });
    rows = *win.root(t.app());
  }
  Rows& r() { return const_cast<Rows&>(t.app().read(rows)); }
  void redraw() {
    t.app().update(rows, [](Rows&, Context<Rows>& cx) { cx.notify(); });
    t.draw(win);
  }
};

TEST(List, BuildsOnlyTheRowsInViewPlusOverdraw) {
  ListFixture f(1000);
  // Heights cycle 20, 30, 40: 300 px of view and 60 of overdraw take the first 12 rows.
  EXPECT_EQ(f.r().built.size(), 12u);
  EXPECT_EQ(f.r().built.front(), 0u);
  EXPECT_EQ(*f.r().state->bounds_for_item(3), (Bounds{{0, 90}, {800, 20}}));
  EXPECT_FALSE(f.r().state->bounds_for_item(40));
  EXPECT_EQ(f.r().state->logical_scroll_top(), (ListOffset{0, 0}));
}

TEST(List, SpliceKeepsMeasuredHeightsOutsideTheChangedRange) {
  ListFixture f(20);
  auto& st = *f.r().state;
  for (size_t i = 0; i < 6; ++i) ASSERT_TRUE(st.item_height(i)) << i;
  float h4 = *st.item_height(4), h5 = *st.item_height(5);
  // Rows 1 and 2 are replaced by three new ones.
  st.splice(1, 3, 3);
  EXPECT_EQ(st.item_count(), 21u);
  EXPECT_EQ(st.item_height(0), 20.f);
  EXPECT_FALSE(st.item_height(1));
  EXPECT_FALSE(st.item_height(3));
  EXPECT_EQ(st.item_height(5), h4);
  EXPECT_EQ(st.item_height(6), h5);
  EXPECT_FALSE(st.bounds_for_item(0));  // the old frame's bounds are gone
}

TEST(List, ASpliceOfAsManyRowsForgetsOnlyThoseRows) {
  ListFixture f(50);
  auto& st = *f.r().state;
  st.scroll_to({10, 5});
  f.t.draw(f.win);
  ASSERT_TRUE(st.item_height(12) && st.item_height(13));
  float h11 = *st.item_height(11), h13 = *st.item_height(13);
  st.splice(12, 13, 1);  // a row changed where it stands
  EXPECT_EQ(st.item_count(), 50u);
  EXPECT_EQ(st.item_height(11), h11);
  EXPECT_FALSE(st.item_height(12));
  EXPECT_EQ(st.item_height(13), h13);
  EXPECT_EQ(st.logical_scroll_top(), (ListOffset{10, 5}));
  st.splice(10, 11, 1);  // the top row itself
  EXPECT_EQ(st.logical_scroll_top(), (ListOffset{10, 0}));
  // A focusable row put in place of another is found at its index.
  FocusHandle editor = FocusHandle::create();
  st.splice_focusable(20, 21, {editor});
  EXPECT_EQ(st.index_of_focus(editor.id()), std::optional<size_t>(20));
  st.splice(20, 21, 1);
  EXPECT_FALSE(st.index_of_focus(editor.id()));
}

TEST(List, KeyedRowsKeepTheirElementsUntilTheirKeyChangesOrTheyAreSpliced) {
  ListFixture f(20);
  auto& st = *f.r().state;
  for (uint64_t i = 0; i < 20; ++i) f.r().keys.push_back(i);
  f.redraw();  // the first frame with keys builds every row in view
  ASSERT_EQ(f.r().built.size(), 12u);

  f.redraw();
  EXPECT_TRUE(f.r().built.empty());
  EXPECT_EQ(*st.bounds_for_item(3), (Bounds{{0, 90}, {800, 20}}));

  // A row whose key changed is built again, and the kept rows below move with its new height.
  f.r().heights[3] = 50;
  f.r().keys[3] = 100;
  f.redraw();
  EXPECT_EQ(f.r().built, std::vector<size_t>{3});
  EXPECT_EQ(*st.bounds_for_item(4), (Bounds{{0, 140}, {800, 30}}));

  // Scrolling moves kept rows without building them.
  st.scroll_by(20);
  f.redraw();
  EXPECT_TRUE(f.r().built.empty());
  EXPECT_EQ(*st.bounds_for_item(4), (Bounds{{0, 120}, {800, 30}}));

  // Rows 1 and 2 become three rows: the new ones are built, the kept ones follow their items.
  st.scroll_to({0, 0});
  f.r().heights.insert(f.r().heights.begin() + 1, 20);
  f.r().keys.insert(f.r().keys.begin() + 1, 200);
  f.r().keys[2] = 201;
  f.r().keys[3] = 202;
  st.splice(1, 3, 3);
  f.redraw();
  EXPECT_EQ(f.r().built, (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(*st.bounds_for_item(4), (Bounds{{0, 110}, {800, 50}}));

  // A view inside a kept row renders again when it asks to, and only it.
  f.r().label = f.t.app().new_entity<Label>([](Context<Label>&) { return Label{"first"}; });
  f.r().keys[0] = 300;
  f.redraw();
  ASSERT_TRUE(f.t.query(f.win).has_text("first"));
  f.t.app().update(*f.r().label, [](Label& l, Context<Label>& cx) {
    l.text = "second";
    cx.notify();
  });
  f.t.draw(f.win);
  EXPECT_TRUE(f.t.query(f.win).has_text("second"));
  EXPECT_FALSE(f.t.query(f.win).has_text("first"));
  f.redraw();
  EXPECT_TRUE(f.r().built.empty());
  EXPECT_TRUE(f.t.query(f.win).has_text("second"));
  // A frame that renders every view again renders the one in a kept row too.
  const int renders = f.t.app().read(*f.r().label).renders;
  f.t.window(f.win).refresh();
  f.t.draw(f.win);
  EXPECT_TRUE(f.r().built.empty());
  EXPECT_EQ(f.t.app().read(*f.r().label).renders, renders + 1);

  // A reset forgets every kept row.
  st.reset(21);
  f.redraw();
  EXPECT_EQ(f.r().built.size(), 12u);
}

TEST(List, SpliceBeforeTheTopKeepsTheSameRowsInView) {
  ListFixture f(50);
  auto& st = *f.r().state;
  st.scroll_to({10, 5});
  st.splice(2, 4, 5);
  EXPECT_EQ(st.logical_scroll_top(), (ListOffset{13, 5}));
  st.splice(12, 16, 1);  // the top row itself is replaced
  EXPECT_EQ(st.logical_scroll_top(), (ListOffset{12, 0}));
}

TEST(List, ScrollToRevealWaitsForTheRowToBeLaidOutThenShowsIt) {
  ListFixture f(1000);
  f.r().pending_target = 200;
  f.redraw();  // first frame: row 200 was never laid out
  EXPECT_EQ(f.r().frames_waited, 1);
  EXPECT_TRUE(f.r().pending_target);
  EXPECT_TRUE(f.t.window(f.win).dirty());  // another frame was asked for
  // Meanwhile the view brings the row near; the next frame lays it out and reveals it.
  f.r().state->scroll_to({190, 0});  // row 200 lands in the overdraw below the view
  f.t.draw(f.win);
  EXPECT_TRUE(f.r().pending_target);  // laid out only by this frame
  f.t.draw(f.win);
  EXPECT_FALSE(f.r().pending_target);
  f.t.draw(f.win);
  auto b = f.r().state->bounds_for_item(200);
  ASSERT_TRUE(b);
  Bounds viewport = f.t.query(f.win).by_id("viewport")->layout.bounds;
  EXPECT_GE(b->top(), viewport.top());
  EXPECT_LE(b->bottom(), viewport.bottom());
  EXPECT_EQ(b->bottom(), viewport.bottom());  // scrolled by the least amount
}

TEST(List, RevealScrollsUpToARowAboveTheTop) {
  ListFixture f(100);
  auto& st = *f.r().state;
  st.scroll_to({30, 12});
  f.t.draw(f.win);
  st.scroll_to_reveal_item(30);
  EXPECT_EQ(st.logical_scroll_top(), (ListOffset{30, 0}));
  st.scroll_to_reveal_item(10);
  EXPECT_EQ(st.logical_scroll_top(), (ListOffset{10, 0}));
}

TEST(List, AnItemHoldingTheFocusStaysBuiltOutOfView) {
  ListFixture f(100);
  auto& st = *f.r().state;
  FocusHandle editor = FocusHandle::create();
  st.splice_focusable(40, 41, {editor});
  (void)f.win.update(f.t.app(), [&](Window& w, App&) { editor.focus(w); });
  f.redraw();
  EXPECT_EQ(std::count(f.r().built.begin(), f.r().built.end(), 40u), 1);
  auto b = st.bounds_for_item(40);
  ASSERT_TRUE(b);
  EXPECT_GE(b->top(), 300);  // below the view, clipped away
  const Node* row = f.t.query(f.win).by_id("row-40");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->layout.clip.empty());
  // Splices before it move the focused item; the list follows it to its new index.
  st.splice(10, 12, 0);
  EXPECT_EQ(st.index_of_focus(editor.id()), std::optional<size_t>(38));
  f.redraw();
  EXPECT_EQ(std::count(f.r().built.begin(), f.r().built.end(), 38u), 1);
  EXPECT_TRUE(f.t.query(f.win).by_id("row-38"));
  // Once its item is replaced, the handle keeps nothing built.
  st.splice(38, 39, 1);
  EXPECT_FALSE(st.index_of_focus(editor.id()));
  f.redraw();
  EXPECT_EQ(std::count(f.r().built.begin(), f.r().built.end(), 38u), 0);
}

TEST(List, TopPositionWithoutAnExplicitOneDependsOnAlignment) {
  ListState top(5, ListAlignment::Top, 0), bottom(5, ListAlignment::Bottom, 0);
  EXPECT_EQ(top.logical_scroll_top(), (ListOffset{0, 0}));
  EXPECT_EQ(bottom.logical_scroll_top(), (ListOffset{5, 0}));
}

TEST(List, WheelScrollsByMeasuredHeights) {
  ListFixture f(100);
  f.t.simulate_scroll(f.win, {10, 10}, 55);  // rows 0 (20) and 1 (30) pass by
  EXPECT_EQ(f.r().state->logical_scroll_top(), (ListOffset{2, 5}));
}

}  // namespace
}  // namespace kit
