/*
 * Drives typed keys, committed text and input-method calls through a headless TestApp into one
 * Buffer, then checks the text, the composition and how often a bound action ran. Field attaches
 * its Buffer to the element that tracks focus, and FieldFixture focuses that element and draws
 * before a test sends its first key. Text calls without a range fall back to the composition and
 * then to the selection, so a commit replaces what was being composed. The last test needs no
 * window and covers menus, reopening and the clipboard.
 */
#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

struct ToggleMode : ActionOf<ToggleMode> {
  static constexpr std::string_view action_name = "ToggleMode";
};
struct Quit : ActionOf<Quit> {
  static constexpr std::string_view action_name = "test_menu::Quit";
};

// A text buffer with a selection and a composition, speaking the input-method protocol.
struct Buffer : InputHandler {
  std::string text;
  SelectedRange sel;
  std::optional<TextRange> marked;
  Point origin{10, 5};  // where its text starts in the window, 8 px a byte at 16 px

  // The end is cut to the text first and the start to that end, so the result is ordered and
  // `substr` and `replace` accept it. With 5 bytes of text, {7, 9} becomes {5, 5}; a reversed {4,
  // 2} becomes {2, 2}.
  TextRange clamp(TextRange r) const {
    size_t end = std::min(r.end, text.size());
    return {std::min(r.start, end), end};
  }
  // An explicit range wins, then the composition, then the selection. Both replace methods rely on
  // this order: each new composition text overwrites the last one instead of being added after it.
  TextRange target(std::optional<TextRange> range) const {
    return clamp(range ? *range : marked ? *marked : sel.range);
  }
  std::string marked_text() const {
    return marked ? text.substr(marked->start, marked->length()) : "";
  }
  std::optional<SelectedRange> selected_text_range(Window&, App&) override { return sel; }
  std::optional<TextRange> marked_text_range(Window&, App&) override { return marked; }
  std::string text_for_range(TextRange r, Window&, App&) override {
    r = clamp(r);
    return text.substr(r.start, r.length());
  }
  // Committing text ends the composition even when an explicit range was given, and leaves an
  // empty selection after the inserted bytes. Putting "there" over 6..11 sets the caret to 6 + 5 =
  // 11.
  void replace_text_in_range(std::optional<TextRange> range, std::string_view t, Window&,
                             App&) override {
    TextRange r = target(range);
    text.replace(r.start, r.length(), t);
    size_t caret = r.start + t.size();
    sel = {{caret, caret}};
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<TextRange> range, std::string_view t,
                                      std::optional<TextRange> selected, Window&, App&) override {
    TextRange r = target(range);
    text.replace(r.start, r.length(), t);
    // Empty text clears the mark instead of leaving an empty marked range, which `target` would
    // otherwise prefer to the selection.
    marked = t.empty() ? std::nullopt : std::optional<TextRange>({r.start, r.start + t.size()});
    // `selected` counts from the start of `t`, not of the buffer, so `r.start` is added: {1, 1} in
    // text placed at 11 gives a caret at 12. Without it the caret goes after `t`.
    TextRange s = selected.value_or(TextRange{t.size(), t.size()});
    sel = {{r.start + s.start, r.start + s.end}};
  }
  void unmark_text(Window&, App&) override { marked.reset(); }
  // An empty range gives a rectangle of zero width, which serves as the caret: at byte 12 its left
  // edge is 10 + 8 * 12 = 106.
  std::optional<Bounds> bounds_for_range(TextRange r, Window&, App&) override {
    r = clamp(r);
    return Bounds{{origin.x + 8.f * static_cast<float>(r.start), origin.y},
                  {8.f * static_cast<float>(r.length()), 20}};
  }
};

// The listener sits on the root and the focus on the child, so ToggleMode has to travel up from
// the focused element to be counted.
struct Field {
  FocusHandle focus = FocusHandle::create();
  // Owned by the field and handed to the element at each render, so text and composition survive a
  // redraw.
  std::shared_ptr<Buffer> input = std::make_shared<Buffer>();
  int toggles = 0;
  Element render(Window&, Context<Field>& cx) {
    Element root = div().key_context("Window").size_full();
    root.on_action<ToggleMode>(cx.listener<ToggleMode>(
        [](Field& f, const ToggleMode&, Window&, Context<Field>&) { ++f.toggles; }));
    return root.child(
        div().id("field").key_context("Editor").track_focus(focus).input_handler(input).h(px(20)));
  }
};

struct FieldFixture {
  TestApp t;
  WindowHandle<Field> win;
  Entity<Field> field;
  // Bindings go in before the window opens, and the draw comes last so that the tree is rendered
  // with the field already focused.
  explicit FieldFixture(std::vector<KeyBinding> bindings) {
    t.app().bind_keys(std::move(bindings));
    win = t.open_window<Field>([](Window&, App& app) {
      return app.new_entity<Field>([](Context<Field>&) { return Field{}; });
    });
    field = *win.root(t.app());
    (void)win.update(t.app(), [&](Window& w, App& app) { app.read(field).focus.focus(w); });
    t.draw(win);
  }
  const Field& f() { return t.app().read(field); }
  // The shared pointer lets tests change the buffer even though the field itself is read as const.
  Buffer& buffer() { return *f().input; }
  // Asked for anew at each call, because the answer depends on focus: it is null once the field
  // has lost it.
  PlatformInputMethod* im() { return t.platform_window(win).callbacks().input_method(); }
};

TEST(TextInput, UnboundKeysTypeAndAnUnfinishedSequenceTypesItsKeysAfterTheTimeout) {
  // The predicate holds here because the contexts are "Window" and "Editor" and neither sets
  // "Editing".
  FieldFixture fx({KeyBinding("t w", ToggleMode{}, "Window && !Editing")});
  auto& t = fx.t;
  auto win = fx.win;
  t.simulate_keystrokes(win, "h i shift-x");
  EXPECT_EQ(fx.buffer().text, "hiX");
  t.simulate_keystrokes(win, "t w");
  EXPECT_EQ(fx.f().toggles, 1);
  EXPECT_EQ(fx.buffer().text, "hiX");
  // "t" alone could still become "t w", so it is held back and typed only once the wait runs out.
  t.simulate_keystrokes(win, "t");
  t.advance(Duration(1000));
  EXPECT_EQ(fx.buffer().text, "hiXt");
  t.simulate_keystrokes(win, "t o");  // "o" breaks the sequence: both keys are typed
  EXPECT_EQ(fx.buffer().text, "hiXtto");
  t.simulate_keystrokes(win, "cmd-z");  // command keys never type
  EXPECT_EQ(fx.buffer().text, "hiXtto");
  t.platform_window(win).callbacks().marked_text("zhong");  // an input method composes
  EXPECT_EQ(fx.buffer().marked_text(), "zhong");
  // The commit takes the place of the marked "zhong", so only the two final characters follow
  // "hiXtto".
  t.simulate_text(win, "中文");  // and commits
  EXPECT_EQ(fx.buffer().text, "hiXtto中文");
  EXPECT_FALSE(fx.buffer().marked);
}

TEST(TextInput, ThePlatformTypesWhatTheKeyMapLeavesAndItsInputMethodSeesKeysFirstWhileComposing) {
  FieldFixture fx({KeyBinding("x", ToggleMode{}, "Window")});
  auto& pw = fx.t.platform_window(fx.win);
  // An unbound key is left to the platform: the window does not type it itself.
  Keystroke h = *Keystroke::parse("h");
  h.key_char = "h";
  // False means not handled. The buffer must still be empty here, or a platform that then types
  // the key would enter it twice.
  EXPECT_FALSE(pw.callbacks().input(KeyDownEvent{h, false}));
  EXPECT_EQ(fx.buffer().text, "");
  fx.t.simulate_keystrokes(fx.win, "x");
  EXPECT_EQ(fx.f().toggles, 1);
  // While the input method composes, a bound key reaches it, not the key map.
  pw.callbacks().marked_text("zh");
  fx.t.simulate_keystrokes(fx.win, "x");
  EXPECT_EQ(fx.f().toggles, 1);
  // The key extended the composition from "zh" to "zhx" while the toggle count stayed at 1.
  EXPECT_EQ(fx.buffer().marked_text(), "zhx");
  fx.t.simulate_text(fx.win, "中");
  EXPECT_EQ(fx.buffer().text, "中");
  // The commit cleared the mark, so the same key matches its binding again.
  fx.t.simulate_keystrokes(fx.win, "x");
  EXPECT_EQ(fx.f().toggles, 2);
  // A composition that ends empty leaves nothing behind.
  pw.callbacks().marked_text("n");
  pw.callbacks().marked_text("");
  EXPECT_EQ(fx.buffer().text, "中");
  EXPECT_FALSE(fx.buffer().marked);
}

TEST(TextInput, InputMethodProtocolReachesTheFocusedComponent) {
  FieldFixture fx({});
  fx.t.simulate_text(fx.win, "hello world");
  PlatformInputMethod* im = fx.im();
  ASSERT_TRUE(im);
  EXPECT_EQ(im->selected_text_range(), (SelectedRange{{11, 11}}));
  im->replace_text_in_range(TextRange{6, 11}, "there");
  EXPECT_EQ(fx.buffer().text, "hello there");
  auto around = im->surrounding_text();
  ASSERT_TRUE(around);
  EXPECT_EQ(around->text, "hello there");
  EXPECT_EQ(around->caret, 11u);
  EXPECT_EQ(im->text_for_range({0, 5}), std::optional<std::string>("hello"));
  // Composition with a caret inside it, then the caret rectangle for the candidate window.
  im->replace_and_mark_text_in_range(std::nullopt, "ab", TextRange{1, 1});
  EXPECT_EQ(im->marked_text_range(), (std::optional<TextRange>(TextRange{11, 13})));
  EXPECT_EQ(im->selected_text_range(), (SelectedRange{{12, 12}}));
  EXPECT_EQ(fx.t.window(fx.win).input_cursor_bounds(), (Bounds{{10 + 8 * 12, 5}, {0, 20}}));
  // Unmarking ends the composition but keeps its text, so "ab" stays in the buffer.
  im->unmark_text();
  EXPECT_FALSE(im->marked_text_range());
  EXPECT_EQ(fx.buffer().text, "hello thereab");
  // Without a focused text component there is nothing to talk to.
  (void)fx.win.update(fx.t.app(), [](Window& w, App&) { w.blur(); });
  fx.t.draw(fx.win);
  EXPECT_FALSE(fx.im());
}

TEST(PlatformServices, MenusShowBoundKeysAndReportActionsClipboardAndReopen) {
  TestApp t;
  t.app().actions().add<Quit>();
  t.app().actions().add<ToggleMode>();
  t.app().bind_keys({KeyBinding("cmd-shift-t", ToggleMode{})});
  int quits = 0, reopens = 0;
  t.app().on_action<Quit>([&](const Quit&, App&) { ++quits; });
  t.app().on_reopen([&](App&) { ++reopens; });
  // Items name their action by string. The shortcut is looked up from the key bindings, so "Mode"
  // shows its keys and the unbound "Quit" shows an empty string.
  t.app().set_menus(
      {PlatformMenu{"Ulvane", {{"Quit", "test_menu::Quit", ""}, {"Mode", "ToggleMode", ""}}}});
  ASSERT_EQ(t.platform().menus().size(), 1u);
  EXPECT_EQ(t.platform().menus()[0].items[0].keystroke, "");
  EXPECT_EQ(t.platform().menus()[0].items[1].keystroke, "cmd-shift-t");
  t.platform().choose_menu_action("test_menu::Quit");
  // The chosen action is checked after the app has run its pending work, whereas the reopen below
  // is checked straight after the call.
  t.run_until_parked();
  EXPECT_EQ(quits, 1);
  t.platform().reopen();
  EXPECT_EQ(reopens, 1);

  t.app().write_clipboard_text("hello");
  EXPECT_EQ(t.app().read_clipboard_text(), std::optional<std::string>("hello"));
  // Writing an image replaces the earlier text, so reading text finds nothing rather than the old
  // "hello".
  t.platform().write_clipboard_image("image/png", "\x89PNG");
  EXPECT_FALSE(t.app().read_clipboard_text());
}

}  // namespace
}  // namespace kit
