#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "kit/markdown/markdown.hpp"
#include "kit/markdown/markdown_element.hpp"

namespace kit::markdown {
namespace {

// The style of the display text `piece` (its first occurrence), which must be one run.
const Style* style_of(const Rendered& r, std::string_view piece) {
  size_t at = r.text.find(piece);
  for (const auto& run : r.runs)
    if (run.start <= at && at + piece.size() <= run.end) return &run.style;
  return nullptr;
}

TEST(Markdown, BlocksAndInlinesBecomeStyledRuns) {
  auto reg = syntax::builtin_registry();
  std::string src =
      "# Title\n\nSome **bold** and *em* with `code` and [a link](http://x.y).\n\n"
      "> quoted\n\n- one\n- two\n\n1. first\n2. second\n\n```sql\nSELECT 1\n```\n";
  Rendered r = render(src, reg.get());
  EXPECT_EQ(r.text,
            "Title\nSome bold and em with code and a link.\nquoted\n• one\n• two\n1. first\n"
            "2. second\nSELECT 1");
  ASSERT_TRUE(style_of(r, "Title"));
  EXPECT_EQ(style_of(r, "Title")->heading, 1);
  EXPECT_TRUE(style_of(r, "bold")->strong);
  EXPECT_TRUE(style_of(r, "em")->italic);
  EXPECT_TRUE(style_of(r, "code")->code);
  EXPECT_EQ(style_of(r, "a link")->link, "http://x.y");
  EXPECT_TRUE(style_of(r, "quoted")->quote);
  EXPECT_EQ(style_of(r, "one")->list_depth, 1);
  EXPECT_EQ(style_of(r, "SELECT")->capture, "keyword");
  EXPECT_TRUE(style_of(r, "SELECT")->code);
  EXPECT_FALSE(style_of(r, "SELECT")->color);  // the registry's theme is empty
  // Highlighted code takes its colours from the registry's theme.
  reg->set_theme(std::make_shared<syntax::SyntaxTheme>(
      std::vector<std::pair<std::string, Hsla>>{{"keyword", rgb(0xc678dd)}}));
  Rendered themed = render(src, reg.get());
  EXPECT_EQ(style_of(themed, "SELECT")->color, rgb(0xc678dd));
  // A fence with an unknown tag is plain code.
  Rendered plain = render("```klingon\nqapla\n```\n", reg.get());
  EXPECT_EQ(style_of(plain, "qapla")->capture, "");
  EXPECT_TRUE(style_of(plain, "qapla")->code);
}

TEST(Markdown, SearchMatchesGivenInSourceBytesMarkTheDisplayText) {
  std::string src = "# Find me\n\nfind **me** too\n";
  Search s;
  size_t second = src.find("me**");
  s.matches = {{src.find("me"), src.find("me") + 2, ""}, {second, second + 2, ""}};
  s.active = 1;
  Rendered r = render(src, nullptr, &s);
  EXPECT_EQ(r.text, "Find me\nfind me too");
  size_t hits = 0;
  for (const auto& run : r.runs)
    if (run.style.search) {
      ++hits;
      EXPECT_EQ(r.text.substr(run.start, run.end - run.start), "me");
    }
  EXPECT_EQ(hits, 2u);
  ASSERT_TRUE(r.scroll_target);
  EXPECT_EQ(*r.scroll_target, r.text.rfind("me"));
  EXPECT_TRUE(style_of(r, "me too") == nullptr);  // split at the match
}

TEST(Markdown, TheViewRendersOnlyWhenItsInputChanges) {
  MarkdownView v(syntax::builtin_registry());
  v.set_source("a *b*");
  EXPECT_EQ(v.rendered().text, "a b");
  (void)v.rendered();
  EXPECT_EQ(v.render_count(), 1);
  v.set_source("a *b*");
  (void)v.rendered();
  EXPECT_EQ(v.render_count(), 1);
  v.set_search({{{0, 1, ""}}, 0});
  EXPECT_TRUE(v.rendered().runs.front().style.active_search);
  EXPECT_EQ(v.render_count(), 2);
}

// A window with one rendered Markdown text inside a block that, like a list row, takes the
// focus on a single press.
struct Host {
  std::shared_ptr<MarkdownView> view;
  FocusHandle focus = FocusHandle::create();
  int presses = 0;
  Element render(Window&, Context<Host>& cx) {
    ElementStyle style;
    style.selection_background = rgb(0xbbccee);
    auto weak = cx.weak_entity();
    Element root = div().id("row").key_context("Host").track_focus(focus).w(px(400)).h(px(300));
    root.on_mouse_down(MouseButton::Left,
                       cx.listener<MouseDownEvent>(
                           [](Host& h, const MouseDownEvent& e, Window& w, Context<Host>&) {
                             ++h.presses;
                             if (e.click_count == 1) h.focus.focus(w);
                           }));
    return root.child(element(view, style, "md", [weak](Window&, App& app) {
      app.update_weak(weak, [](Host&, Context<Host>& cx) { cx.notify(); });
    }));
  }
};

class MarkdownElementTest : public ::testing::Test {
 protected:
  MarkdownElementTest() {
    t.app().bind_keys({{"cmd-c", Copy{}, kKeyContext}});
    view->set_source("Some **bold** text\n\nsecond line");
    win = t.open_window<Host>([&](Window&, App& app) {
      return app.new_entity<Host>([&](Context<Host>&) { return Host{view}; });
    });
    host = *win.root(t.app());
  }
  const Node& text_node() {
    t.draw_if_dirty(win);
    const Node* node = t.query(win).by_id("md");
    EXPECT_NE(node, nullptr);
    return *node;
  }
  // On the boundary before column `col` of display line `line` (7 px a character at 14 px).
  Point at(float line, float col) {
    const Bounds& b = text_node().layout.bounds;
    return {b.left() + col * 7 + 1, b.top() + (line + 0.5f) * 14 * 1.6f};
  }
  bool focused() {
    return win.update(t.app(), [&](Window& w, App&) { return view->focus_handle().is_focused(w); })
        .value_or(false);
  }
  std::string selected() { return view->selected_text(); }
  // The display bytes drawn on the selection colour.
  std::string highlighted() {
    const Node& node = text_node();
    std::string out;
    size_t at = 0;
    for (const auto& run : node.runs()) {
      if (run.background == rgb(0xbbccee)) out += node.text().substr(at, run.len);
      at += run.len;
    }
    return out;
  }
  void copy() {
    t.simulate_keystrokes(win, "cmd-c");
    t.run_until_parked();
  }

  TestApp t;
  std::shared_ptr<MarkdownView> view = std::make_shared<MarkdownView>(nullptr);
  WindowHandle<Host> win;
  Entity<Host> host;
};

TEST_F(MarkdownElementTest, ADragSelectsTheTextBetweenPressAndPointerAndCopyTakesIt) {
  ASSERT_EQ(text_node().text(), "Some bold text\nsecond line");
  EXPECT_TRUE(text_node().interactivity().key_context->contains(kKeyContext));
  t.simulate_drag(win, at(0, 5), at(0, 9));
  t.run_until_parked();
  EXPECT_EQ(selected(), "bold");
  EXPECT_EQ(highlighted(), "bold");
  EXPECT_TRUE(focused());
  copy();
  EXPECT_EQ(t.app().read_clipboard_text(), std::optional<std::string>("bold"));

  // Backwards, across lines, and past the end of a line.
  struct Case {
    Point from, to;
    std::string expected;
  };
  const Case cases[] = {
      {at(1, 6), at(0, 10), "text\nsecond"},
      {at(0, 10), at(0, 40), "text"},
      {at(1, 7), at(1, 30), "line"},
      {at(0, 4), at(0, 0), "Some"},
  };
  for (const auto& c : cases) {
    t.simulate_drag(win, c.from, c.to);
    t.run_until_parked();
    copy();
    EXPECT_EQ(t.app().read_clipboard_text(), std::optional<std::string>(c.expected));
    EXPECT_EQ(highlighted(), c.expected);
  }
  // The presses went on to the row each time.
  EXPECT_EQ(t.app().read(host).presses, 5);
}

TEST_F(MarkdownElementTest, ADoubleClickSelectsTheWordUnderThePointer) {
  struct Case {
    Point where;
    std::string expected;  // empty: nothing selected
  };
  const Case cases[] = {
      {at(0, 7), "bold"},                      // inside a word
      {at(0, 5), "bold"},                      // its first character
      {at(0, 8.8f), "bold"},                   // the right half of its last character
      {at(0, 4), " "},                         // a space is selected alone
      {at(1, 0), "second"},  {at(0, 30), ""},  // beside the line
  };
  for (const auto& c : cases) {
    t.simulate_click(win, at(1, 11));  // a plain click ends the last selection
    t.simulate_click(win, c.where);
    t.simulate_click(win, c.where, MouseButton::Left, {}, 2);
    t.run_until_parked();
    EXPECT_EQ(selected(), c.expected) << c.where.x;
    EXPECT_EQ(highlighted(), c.expected);
    EXPECT_EQ(focused(), !c.expected.empty());
  }
}

TEST_F(MarkdownElementTest, TheSelectionLastsWhileTheTextHoldsTheFocus) {
  // A plain click selects nothing and leaves the focus to the row.
  t.simulate_click(win, at(0, 6));
  t.run_until_parked();
  EXPECT_EQ(selected(), "");
  EXPECT_FALSE(focused());
  t.app().write_clipboard_text("before");
  copy();
  EXPECT_EQ(t.app().read_clipboard_text(), std::optional<std::string>("before"));

  // A click on the selected text ends the selection, and the row takes the focus back.
  t.simulate_drag(win, at(0, 0), at(0, 4));
  t.run_until_parked();
  ASSERT_EQ(selected(), "Some");
  t.simulate_click(win, at(0, 2));
  t.run_until_parked();
  EXPECT_EQ(selected(), "");
  EXPECT_EQ(highlighted(), "");
  EXPECT_FALSE(focused());

  // So does the focus going elsewhere without a click, and a new source.
  t.simulate_drag(win, at(0, 0), at(0, 4));
  t.run_until_parked();
  ASSERT_TRUE(focused());
  (void)win.update(t.app(), [&](Window& w, App& app) { app.read(host).focus.focus(w); });
  t.run_until_parked();
  EXPECT_EQ(selected(), "");
  EXPECT_EQ(highlighted(), "");
  t.simulate_drag(win, at(0, 0), at(0, 4));
  t.run_until_parked();
  view->set_source("other");
  EXPECT_EQ(selected(), "");

  // A press elsewhere ends a drag released outside the text: moving over it selects nothing.
  view->set_source("Some **bold** text\n\nsecond line");
  (void)t.app().update(host, [](Host&, Context<Host>& cx) { cx.notify(); });
  t.simulate_mouse_down(win, at(0, 0));
  t.simulate_mouse_up(win, {390, 290});
  t.simulate_mouse_down(win, {390, 290});
  t.simulate_mouse_move(win, at(0, 4), MouseButton::Left);
  t.run_until_parked();
  EXPECT_EQ(selected(), "");
}

TEST_F(MarkdownElementTest, AHeadingLineIsTallerAndHitWhereItsLargerGlyphsAreDrawn) {
  // Level one: twice the body size, 14 px a character at 14 px text, on a line twice as tall.
  view->set_source("# Big title\n\nbody words");
  (void)t.app().update(host, [](Host&, Context<Host>& cx) { cx.notify(); });
  const float body = 14 * 1.6f, heading = 2 * body;
  const TextLayout& layout = text_node().layout.text_layout;
  ASSERT_EQ(layout.lines.size(), 2u);
  EXPECT_FLOAT_EQ(layout.lines[0].height, heading);
  EXPECT_FLOAT_EQ(layout.lines[1].top, heading);
  EXPECT_FLOAT_EQ(layout.lines[1].height, body);
  EXPECT_FLOAT_EQ(text_node().layout.bounds.size.height, heading + body);
  const Point top = text_node().layout.bounds.origin;

  struct Case {
    Point where;
    std::string expected;
  };
  const Case cases[] = {
      {{top.x + 5 * 14 + 2, top.y + heading * 0.9f}, "title"},  // low in the heading's line
      {{top.x + 2 * 14 + 2, top.y + heading / 2}, "Big"},
      {{top.x + 6 * 7 + 2, top.y + heading + body / 2}, "words"},  // the body line below it
      {{top.x + 13 * 14, top.y + heading / 2}, ""},                // past the heading's end
  };
  for (const auto& c : cases) {
    t.simulate_click(win, {390, 290});
    t.simulate_click(win, c.where);
    t.simulate_click(win, c.where, MouseButton::Left, {}, 2);
    t.run_until_parked();
    EXPECT_EQ(selected(), c.expected) << c.where.x << "," << c.where.y;
  }
  // A drag within the heading selects the characters under the pointer.
  t.simulate_drag(win, {top.x + 4 * 14 + 1, top.y + 10}, {top.x + 7 * 14 + 1, top.y + 30});
  t.run_until_parked();
  EXPECT_EQ(selected(), "tit");
}

}  // namespace
}  // namespace kit::markdown
