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

struct Collect : InputHandler {
  std::string text, marked;
  void insert_text(std::string_view t, Window&, App&) override {
    marked.clear();
    text += t;
  }
  void set_marked_text(std::string_view t, Window&, App&) override { marked = t; }
  void unmark_text(Window&, App&) override { marked.clear(); }
};

struct Field {
  FocusHandle focus = FocusHandle::create();
  std::shared_ptr<Collect> input = std::make_shared<Collect>();
  int toggles = 0;
  Element render(Window&, Context<Field>& cx) {
    Element root = div().key_context("Window").size_full();
    root.on_action<ToggleMode>(cx.listener<ToggleMode>(
        [](Field& f, const ToggleMode&, Window&, Context<Field>&) { ++f.toggles; }));
    return root.child(
        div().id("field").key_context("Editor").track_focus(focus).input_handler(input).h(px(20)));
  }
};

TEST(TextInput, UnboundKeysTypeAndAnUnfinishedSequenceTypesItsKeysAfterTheTimeout) {
  TestApp t;
  t.app().bind_keys({KeyBinding("t w", ToggleMode{}, "Window && !Editing")});
  auto win = t.open_window<Field>([](Window&, App& app) {
    return app.new_entity<Field>([](Context<Field>&) { return Field{}; });
  });
  auto field = *win.root(t.app());
  (void)win.update(t.app(), [&](Window& w, App& app) { app.read(field).focus.focus(w); });
  t.draw(win);
  auto& f = t.app().read(field);
  t.simulate_keystrokes(win, "h i shift-x");
  EXPECT_EQ(f.input->text, "hiX");
  t.simulate_keystrokes(win, "t w");
  EXPECT_EQ(f.toggles, 1);
  EXPECT_EQ(f.input->text, "hiX");
  t.simulate_keystrokes(win, "t");
  t.advance(Duration(1000));
  EXPECT_EQ(f.input->text, "hiXt");
  t.simulate_keystrokes(win, "t o");  // "o" breaks the sequence: both keys are typed
  EXPECT_EQ(f.input->text, "hiXtto");
  t.simulate_keystrokes(win, "cmd-z");  // command keys never type
  EXPECT_EQ(f.input->text, "hiXtto");
  t.platform_window(win).callbacks().marked_text("zhong");  // an input method composes
  EXPECT_EQ(f.input->marked, "zhong");
  t.simulate_text(win, "中文");  // and commits
  EXPECT_EQ(f.input->text, "hiXtto中文");
  EXPECT_EQ(f.input->marked, "");
}

TEST(PlatformServices, MenusShowBoundKeysAndReportActionsClipboardAndReopen) {
  TestApp t;
  t.app().actions().add<Quit>();
  t.app().actions().add<ToggleMode>();
  t.app().bind_keys({KeyBinding("cmd-shift-t", ToggleMode{})});
  int quits = 0, reopens = 0;
  t.app().on_action<Quit>([&](const Quit&, App&) { ++quits; });
  t.app().on_reopen([&](App&) { ++reopens; });
  t.app().set_menus(
      {PlatformMenu{"Ulvane", {{"Quit", "test_menu::Quit", ""}, {"Mode", "ToggleMode", ""}}}});
  ASSERT_EQ(t.platform().menus().size(), 1u);
  EXPECT_EQ(t.platform().menus()[0].items[0].keystroke, "");
  EXPECT_EQ(t.platform().menus()[0].items[1].keystroke, "cmd-shift-t");
  t.platform().choose_menu_action("test_menu::Quit");
  t.run_until_parked();
  EXPECT_EQ(quits, 1);
  t.platform().reopen();
  EXPECT_EQ(reopens, 1);

  t.app().write_clipboard_text("hello");
  EXPECT_EQ(t.app().read_clipboard_text(), std::optional<std::string>("hello"));
  t.platform().write_clipboard_image("image/png", "\x89PNG");
  EXPECT_FALSE(t.app().read_clipboard_text());
}

}  // namespace
}  // namespace kit
