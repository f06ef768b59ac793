/*
 * Drives the toast functions through a headless app and steps its clock by hand to check when
 * toasts appear and go. Tests compare two views of the same state: messages() reads the container
 * entity, while drawn() reads the texts the window rendered. The usual order is set up the
 * container, open the host window, raise toasts, advance, then compare both.
 */
#include "src/ui/toasts/toasts.hpp"

#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"
#include "src/api/log.hpp"
#include "tests/api/log_capture.hpp"

namespace ulvane::ui::toasts {
namespace {

using namespace std::chrono_literals;

// Draws the global container over its content, as the focus window does.
struct Host {
  kit::Element render(kit::Window&, kit::Context<Host>& cx) {
    auto root = kit::div().size_full().relative().child("content");
    // Looked up on each render, so a window opened without a container draws just its content.
    if (auto container = global_toast_container(cx.app())) root.child(kit::view(*container));
    return root;
  }
};

class ToastsTest : public ::testing::Test {
 protected:
  void open_host() {
    window = app.open_window<Host>(
        [](kit::Window&, kit::App& a) { return a.new_entity<Host>([](auto&) { return Host(); }); });
  }
  // Dereferences the global container unchecked, so init_global_toast_container must have run
  // first.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& t : app.app().read(*global_toast_container(app.app())).toasts())
      out.push_back(app.app().read(t).message());
    return out;
  }
  // Redraws a dirty window before querying it, so the texts reflect the latest toasts. The host's
  // own "content" is filtered out, which means a toast with that message would be dropped too.
  std::vector<std::string> drawn() {
    app.draw_if_dirty(window);
    std::vector<std::string> out;
    for (auto& text : app.query(window).texts())
      if (text != "content") out.push_back(text);
    return out;
  }
  // Does not draw, so call drawn() first to have current layout. The index is zero-based in query
  // order, and at() throws if there is no such button.
  kit::Point close_button(std::size_t index) {
    std::vector<const kit::Node*> buttons;
    for (const auto* node : app.query(window).all())
      if (node->id == "toast-close") buttons.push_back(node);
    return buttons.at(index)->layout.clip.center();
  }

  // Each test gets a new fixture and so a new app, which lets the first test start with no
  // container.
  kit::TestApp app;
  kit::WindowHandle<Host> window;
};

TEST_F(ToastsTest, RaisedBeforeSetUpIsOnlyLogged) {
  api::testing::LogCapture capture(api::named_logger("ulvane::ui::toast"));
  show_info_toast("a", app.app());
  show_success_toast("b", app.app());
  show_warning_toast("c", app.app());
  show_error_toast(std::string("d"), app.app());
  // Success is logged at info level, so "b" has the same prefix as "a".
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"info Toast: a", "info Toast: b",
                                                       "warning Toast: c", "error Toast: d"}));
  init_global_toast_container(app.app());
  open_host();
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(drawn(), std::vector<std::string>{});
  // With no toasts the container node itself is missing from the tree, not merely empty.
  EXPECT_EQ(app.query(window).by_id("toast-container"), nullptr);
}

TEST_F(ToastsTest, EachToastVanishesFiveSecondsAfterItsOwnRaise) {
  init_global_toast_container(app.app());
  open_host();
  show_info_toast("first", app.app());
  app.advance(2s);
  show_error_toast("second", app.app());
  show_error_toast("second", app.app());  // same text and kind: its own entry and timer
  app.run_until_parked();
  EXPECT_EQ(drawn(), (std::vector<std::string>{"first", "second", "second"}));
  // Oldest at the top.
  EXPECT_LT(app.query(window).by_text("first")->layout.bounds.top(),
            app.query(window).by_text("second")->layout.bounds.top());

  // "first" was raised at 0 s and the clock stood at 2 s, so this reaches 4.999 s and the next
  // millisecond ends it. The two raised at 2 s last until 7 s.
  app.advance(2999ms);
  EXPECT_EQ(messages().size(), 3u);
  app.advance(1ms);
  EXPECT_EQ(messages(), (std::vector<std::string>{"second", "second"}));
  EXPECT_EQ(drawn(), (std::vector<std::string>{"second", "second"}));
  app.advance(2s);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(drawn(), std::vector<std::string>{});
  EXPECT_EQ(app.query(window).by_id("toast-container"), nullptr);
  app.advance(10s);  // no timer left that could touch a released toast
  EXPECT_TRUE(messages().empty());
}

TEST_F(ToastsTest, ClosingTheMiddleOfThreeKeepsTheOthersAndTheirTimers) {
  init_global_toast_container(app.app());
  open_host();
  show_info_toast("one", app.app());
  app.advance(1s);
  show_warning_toast("two", app.app());
  app.advance(1s);
  show_success_toast("three", app.app());
  app.run_until_parked();
  ASSERT_EQ(drawn(), (std::vector<std::string>{"one", "two", "three"}));

  // Index 1 is "two"; the drawn() check above laid out the button being clicked.
  app.simulate_click(window, close_button(1));
  EXPECT_EQ(messages(), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(drawn(), (std::vector<std::string>{"one", "three"}));

  app.advance(3s);  // 5 s after "one"
  EXPECT_EQ(messages(), std::vector<std::string>{"three"});
  app.advance(2s);  // 5 s after "three"
  EXPECT_TRUE(messages().empty());
}

TEST_F(ToastsTest, ToastRaisedUnseenShowsOnlyTheRestOfItsTime) {
  init_global_toast_container(app.app());
  // Time runs from the raise, with no window needed: "early" ends at 5 s and "late", raised at 3
  // s, at 8 s. The window opens at 6 s, leaving "late" 2 s.
  show_info_toast("early", app.app());
  app.advance(3s);
  show_info_toast("late", app.app());
  app.advance(3s);
  // The window opens after "early" has gone but within the lifetime of "late".
  open_host();
  EXPECT_EQ(drawn(), std::vector<std::string>{"late"});
  app.advance(2s);
  EXPECT_EQ(drawn(), std::vector<std::string>{});
}

TEST_F(ToastsTest, SecondSetUpReplacesTheContainerAndItsToasts) {
  init_global_toast_container(app.app());
  show_info_toast("old", app.app());
  // A weak handle, so the test does not itself keep the first container alive and upgrade() can
  // show that it was released.
  auto first = global_toast_container(app.app())->downgrade();
  init_global_toast_container(app.app());
  app.run_until_parked();
  EXPECT_FALSE(first.upgrade());
  EXPECT_TRUE(messages().empty());
  // Runs past the 5 s of "old" to show that its timer does not disturb the new container.
  app.advance(6s);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace ulvane::ui::toasts
