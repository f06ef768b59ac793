// Text fields and the mouse: a press focuses the field under it with the caret where it
// landed, a drag selects (also past the field's edge), a double press selects a word, and the
// draggable, clickable row around the fields gets none of it.
#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "kit/headless/test_app.hpp"

namespace kit::editor {
namespace {

struct Dragged {};
struct Preview {
  Element render(Window&, Context<Preview>&) { return div(); }
};

struct Form {
  Entity<EditorView> first, second;
  int row_clicks = 0;
  Element render(Window&, Context<Form>& cx) {
    Element row = div().id("row").flex_col().gap(px(20)).p(px(20)).w(px(400));
    row.on_click(cx.listener<ClickEvent>(
        [](Form& f, const ClickEvent&, Window&, Context<Form>&) { ++f.row_clicks; }));
    row.on_drag<Dragged>(Dragged{}, [](const Dragged&, Point, Window&, App& app) {
      return AnyView::from(app.new_entity<Preview>([](Context<Preview>&) { return Preview{}; }));
    });
    return div().size_full().child(row.child(view(first)).child(view(second)));
  }
};

struct MouseFixture {
  TestApp t;
  WindowHandle<Form> win;
  Entity<Form> form;
  Entity<EditorView> first, second;

  MouseFixture(std::string_view first_text, std::string_view second_text = {}) {
    t.app().bind_keys(editor_key_bindings());
    win = t.open_window<Form>([&](Window&, App& app) {
      auto field = [&](std::string_view text) {
        return app.new_entity<EditorView>(
            [&](Context<EditorView>& cx) { return EditorView(cx, EditorMode::SingleLine, text); });
      };
      auto a = field(first_text), b = field(second_text);
      return app.new_entity<Form>([a, b](Context<Form>&) { return Form{a, b, 0}; });
    });
    form = *win.root(t.app());
    first = t.app().read(form).first;
    second = t.app().read(form).second;
  }
  const TextEditor& e(const Entity<EditorView>& f) { return t.app().read(f).editor(); }
  bool focused(const Entity<EditorView>& f) {
    return t.app().read(f).focus_handle().is_focused(t.window(win));
  }
  // A point on the field's text: at the caret position `offset`, moved by `dx`.
  Point at(const Entity<EditorView>& f, size_t offset, float dx = 0) {
    auto b = t.app().read(f).bounds_for_range({offset, offset});
    if (!b) ADD_FAILURE() << "the field was not painted";
    return b ? Point{b->origin.x + dx, b->origin.y + b->size.height / 2} : Point{};
  }
  void settle() {
    t.run_until_parked();
    t.draw(win);
  }
  // The bands painted in the selection colour, in window coordinates.
  std::vector<Bounds> selection_bands(Hsla color) {
    std::vector<Bounds> out;
    for (const auto& p : t.window(win).last_frame().scene.primitives)
      if (auto* q = std::get_if<QuadPrimitive>(&p); q && q->background == color)
        out.push_back(q->bounds);
    return out;
  }
};

TEST(EditorMouse, AClickFocusesTheFieldWithTheCaretWhereItLandedAndTypingGoesThere) {
  MouseFixture fx("alpha 好beta");
  ASSERT_FALSE(fx.focused(fx.first));
  // "好" is one three-byte character twice as wide as a letter.
  struct Case {
    size_t offset;
    float dx;  // from the caret position there
    size_t caret;
  };
  for (const auto& c : std::vector<Case>{
           {0, 1, 0},     // on the first letter's left half
           {2, -1, 2},    // just before a boundary
           {2, 1, 2},     // just after it
           {6, 5, 6},     // the wide character's left half
           {6, 12, 9},    // its right half
           {13, 40, 13},  // past the end of the text
       }) {
    fx.t.simulate_click(fx.win, fx.at(fx.first, c.offset, c.dx));
    fx.settle();
    EXPECT_TRUE(fx.focused(fx.first));
    EXPECT_EQ(fx.e(fx.first).selections(), (std::vector<Selection>{{c.caret, c.caret}}))
        << c.offset << " " << c.dx;
  }
  fx.t.simulate_click(fx.win, fx.at(fx.first, 5));
  fx.settle();
  fx.t.simulate_text(fx.win, "X");
  EXPECT_EQ(fx.e(fx.first).text(), "alphaX 好beta");

  // The empty second field takes the focus and the typing; the first keeps its text.
  fx.t.simulate_click(fx.win, fx.at(fx.second, 0, 30));
  fx.settle();
  EXPECT_TRUE(fx.focused(fx.second));
  EXPECT_FALSE(fx.focused(fx.first));
  fx.t.simulate_text(fx.win, "two");
  fx.t.simulate_keystrokes(fx.win, "backspace");
  EXPECT_EQ(fx.e(fx.second).text(), "tw");
  EXPECT_EQ(fx.e(fx.first).text(), "alphaX 好beta");
  // The row around the fields heard none of the clicks.
  EXPECT_EQ(fx.t.app().read(fx.form).row_clicks, 0);
}

TEST(EditorMouse, ADragSelectsFromThePressAndIsDrawn) {
  MouseFixture fx("hello world");
  const Hsla band = hsla_deg(0, 100, 50, 0.5f);
  fx.t.app().update(fx.first,
                    [&](EditorView& v, Context<EditorView>&) { v.set_selection_color(band); });
  fx.settle();
  fx.t.simulate_drag(fx.win, fx.at(fx.first, 2), fx.at(fx.first, 8));
  fx.settle();
  EXPECT_TRUE(fx.focused(fx.first));
  EXPECT_EQ(fx.e(fx.first).selections(), (std::vector<Selection>{{2, 8}}));
  EXPECT_FALSE(fx.t.app().has_active_drag());  // the row's drag did not start
  auto bands = fx.selection_bands(band);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_FLOAT_EQ(bands[0].origin.x, fx.at(fx.first, 2).x);
  EXPECT_FLOAT_EQ(bands[0].origin.x + bands[0].size.width, fx.at(fx.first, 8).x);

  // Leftwards the caret is at the start; out of the field, below the row, it goes on.
  fx.t.simulate_drag(fx.win, fx.at(fx.first, 9), fx.at(fx.first, 3));
  fx.settle();
  EXPECT_EQ(fx.e(fx.first).selections(), (std::vector<Selection>{{9, 3}}));
  Point below_right{fx.at(fx.first, 11).x + 200, 500};
  fx.t.simulate_drag(fx.win, fx.at(fx.first, 6), below_right);
  fx.settle();
  EXPECT_EQ(fx.e(fx.first).selections(), (std::vector<Selection>{{6, 11}}));

  // Typing replaces the selection; a press without a drag leaves only a caret.
  fx.t.simulate_text(fx.win, "there");
  EXPECT_EQ(fx.e(fx.first).text(), "hello there");
  fx.t.simulate_click(fx.win, fx.at(fx.first, 1));
  fx.settle();
  EXPECT_EQ(fx.e(fx.first).selections(), (std::vector<Selection>{{1, 1}}));
  EXPECT_TRUE(fx.selection_bands(band).empty());
  EXPECT_EQ(fx.t.app().read(fx.form).row_clicks, 0);
}

TEST(EditorMouse, ADoublePressSelectsTheWordUnderThePointer) {
  MouseFixture fx("hello, world 你好");
  struct Case {
    size_t offset;
    float dx;
    Range word;
  };
  for (const auto& c : std::vector<Case>{
           {1, 0, {0, 5}},     // inside a word
           {4, 4, {0, 5}},     // the right half of its last letter
           {7, 1, {7, 12}},    // the next word's first letter
           {5, 2, {5, 6}},     // punctuation: that character
           {12, 2, {12, 13}},  // a space
           {13, 5, {13, 19}},  // CJK: the dictionary's word
       }) {
    Point p = fx.at(fx.first, c.offset, c.dx);
    fx.t.simulate_click(fx.win, p);
    fx.t.simulate_mouse_down(fx.win, p, MouseButton::Left, {}, 2);
    fx.t.simulate_mouse_up(fx.win, p, MouseButton::Left, {}, 2);
    fx.settle();
    EXPECT_EQ(fx.e(fx.first).newest_selection().range(), c.word) << c.offset << " " << c.dx;
  }
  // Typing replaces the word.
  Point p = fx.at(fx.first, 9);
  fx.t.simulate_mouse_down(fx.win, p, MouseButton::Left, {}, 2);
  fx.t.simulate_text(fx.win, "there");
  EXPECT_EQ(fx.e(fx.first).text(), "hello, there 你好");
}

}  // namespace
}  // namespace kit::editor
