/*
 * Exercises the life of windows in a headless TestApp: options, activation, refused and accepted
 * closing, removal from code, prompts, displays and hover. Most tests open a Doc window through
 * `open_doc`, act on it through its handle or simulated input, and compare what the app and the
 * platform window report. Observers and prompt answers may need `run_until_parked` before their
 * effect is visible. Once a window is gone its handle returns errors, which several tests check.
 */
#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

// `allow_close` is the answer given to a close request, and `close_requests` counts each request,
// refused ones included.
struct Doc {
  bool allow_close = false;
  int close_requests = 0;
  Element render(Window&, Context<Doc>&) { return div().id("doc").size_full(); }
};

WindowHandle<Doc> open_doc(TestApp& t, WindowOptions o = TestApp::default_options()) {
  return t.open_window<Doc>(
      [](Window& w, App& app) {
        auto doc = app.new_entity<Doc>([](Context<Doc>&) { return Doc{}; });
        // The handler holds the document weakly, so the window's callback does not keep the entity
        // alive.
        w.on_should_close([weak = doc.downgrade()](Window&, App& app) {
          // If the update does not run because the document is gone, this default lets the window
          // close.
          bool allow = true;
          app.update_weak(weak, [&](Doc& d, Context<Doc>&) {
            ++d.close_requests;
            allow = d.allow_close;
          });
          return allow;
        });
        return doc;
      },
      o);
}

TEST(Windows, RecordsOptionsAndTracksShowHideActivate) {
  TestApp t;
  WindowOptions o;
  o.kind = WindowKind::FloatingPanel;
  // The negative x places the window left of the origin and has to come back unchanged.
  o.bounds = Bounds{{-300, 50}, {400, 600}};
  o.transparent = true;
  o.activate_on_show = false;
  o.title = "Focus";
  auto h = open_doc(t, o);
  auto& pw = t.platform_window(h);
  EXPECT_EQ(pw.options().kind, WindowKind::FloatingPanel);
  EXPECT_EQ(pw.title(), "Focus");
  EXPECT_TRUE(pw.transparent());
  EXPECT_TRUE(pw.is_visible());
  EXPECT_FALSE(pw.is_active());  // shown without activation
  EXPECT_EQ(t.window(h).bounds(), (Bounds{{-300, 50}, {400, 600}}));

  std::vector<bool> activations;
  auto sub = t.window(h).observe_activation(
      [&](Window& w, App&) { activations.push_back(w.is_active()); });
  (void)h.update(t.app(), [](Window& w, App&) { w.activate(); });
  t.run_until_parked();
  (void)h.update(t.app(), [](Window& w, App&) { w.hide(); });
  t.run_until_parked();
  // Hiding an active window also counts as a deactivation, so the observer sees true and then
  // false.
  EXPECT_EQ(activations, (std::vector<bool>{true, false}));
  EXPECT_FALSE(pw.is_visible());
}

TEST(Windows, APanelShownWithoutTheKeysTakesThemWhenClickedAnywhere) {
  TestApp t;
  auto main = open_doc(t);
  t.activate(main);
  // Taking the keys on a click needs both a floating panel and `focusable`. The second case drops
  // the flag and the third changes the kind, and each alone keeps the main window active.
  struct Case {
    const char* name;
    WindowKind kind;
    bool focusable;
    bool active_after_click;
  };
  for (const Case& c : {Case{"panel", WindowKind::FloatingPanel, true, true},
                        Case{"panel that takes no keys", WindowKind::FloatingPanel, false, false},
                        Case{"pop-up", WindowKind::PopUp, true, false}}) {
    SCOPED_TRACE(c.name);
    WindowOptions o = TestApp::default_options();
    o.kind = c.kind;
    o.focusable = c.focusable;
    o.activate_on_show = false;
    auto panel = open_doc(t, o);
    EXPECT_FALSE(t.platform_window(panel).is_active());
    EXPECT_TRUE(t.platform_window(main).is_active());
    // On the document element, which has no handler of its own.
    t.simulate_click(panel, t.center_of(panel, "doc"));
    EXPECT_EQ(t.platform_window(panel).is_active(), c.active_after_click);
    EXPECT_EQ(t.platform_window(main).is_active(), !c.active_after_click);
    // Gives the activation back to the main window, which the next round expects to be active at
    // its start.
    t.activate(main);
  }
}

TEST(Windows, CloseRequestCanBeRefusedAndHandlesFailOnceTheWindowIsGone) {
  TestApp t;
  auto h = open_doc(t);
  auto copy = AnyWindowHandle(h);
  EXPECT_TRUE(copy == h);
  std::vector<WindowId> closed;
  auto sub = t.app().on_window_closed([&](AnyWindowHandle w, App&) { closed.push_back(w.id()); });

  // `allow_close` starts out false, so this request is counted but refused: the handle still works
  // and no closed event has arrived.
  EXPECT_FALSE(t.simulate_close_request(h));
  EXPECT_TRUE(h.update(t.app(), [](Window&, App&) {}).ok());
  EXPECT_TRUE(closed.empty());

  EXPECT_TRUE(
      h.update_root(t.app(), [](Doc& d, Window&, Context<Doc>&) { d.allow_close = true; }).ok());
  // Taken before the window closes, because `h.root` fails afterwards. Holding the entity keeps
  // the document readable for the count below.
  auto doc = *h.root(t.app());
  EXPECT_TRUE(t.simulate_close_request(h));
  EXPECT_EQ(closed, std::vector<WindowId>{h.id()});
  // One refused and one accepted request make 2.
  EXPECT_EQ(t.app().read(doc).close_requests, 2);
  auto r = h.update(t.app(), [](Window&, App&) { return 1; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "window not found");
  EXPECT_FALSE(h.root(t.app()).ok());
  EXPECT_TRUE(t.platform_window(h).closed());
}

TEST(Windows, RemovalFromCodeHappensAfterTheUpdate) {
  TestApp t;
  auto h = open_doc(t);
  (void)h.update(t.app(), [&](Window& w, App& app) {
    w.remove();
    // The lookup by id already comes back empty within the update that removed the window; after
    // it the handle fails too.
    EXPECT_FALSE(app.window(h.id()));
  });
  EXPECT_FALSE(h.update(t.app(), [](Window&, App&) {}).ok());
}

struct CloseWindow : ActionOf<CloseWindow> {
  static constexpr std::string_view action_name = "CloseWindow";
};
// Its action handler removes the very window whose key event is being dispatched.
struct Closer {
  FocusHandle focus = FocusHandle::create();
  Element render(Window&, Context<Closer>&) {
    Element root = div().track_focus(focus).size_full();
    root.on_action<CloseWindow>([](const CloseWindow&, Window& w, App&) { w.remove(); });
    return root;
  }
};

TEST(Windows, AWindowClosedByItsOwnKeyListenerGoesAwayCleanly) {
  TestApp t;
  t.app().bind_keys({KeyBinding("cmd-w", CloseWindow{})});
  auto h = t.open_window<Closer>([](Window& w, App& app) {
    auto c = app.new_entity<Closer>([](Context<Closer>&) { return Closer{}; });
    // Focus is set while the window is being built, so that "cmd-w" starts at the element that
    // carries the action handler.
    app.read(c).focus.focus(w);
    return c;
  });
  t.draw(h);
  t.simulate_keystrokes(h, "cmd-w");
  EXPECT_FALSE(t.app().window(h.id()));
  // The window held the last reference to its root, so no entity may remain after it.
  EXPECT_EQ(t.app().entity_count(), 0u);
  // A handle of the wrong root type is refused while the window exists.
  auto doc = open_doc(t);
  // The id belongs to a live Doc window, so the error comes from the root type and differs from
  // "window not found".
  WindowHandle<Closer> wrong(doc.id());
  auto r = wrong.update_root(t.app(), [](Closer&, Window&, Context<Closer>&) {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "window has another root view");
}

TEST(Prompts, AnswerArrivesLaterOnTheMainThread) {
  TestApp t;
  auto h = open_doc(t);
  // The outer optional tells whether the callback has run, the inner one which button was chosen.
  // An inner empty value means the prompt ended without a choice.
  std::optional<std::optional<size_t>> answer;
  // Declared outside the update so that the task outlives it. The second prompt below detaches its
  // task instead.
  Task waiting;
  (void)h.update(t.app(), [&](Window& w, App&) {
    waiting = w.prompt(PromptLevel::Warning, "Delete this cell?", "It cannot be undone.",
                       {"Delete", "Cancel"})
                  .then([&](std::optional<size_t> a) { answer = a; });
  });
  auto prompts = t.prompts(h);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].level, PromptLevel::Warning);
  EXPECT_EQ(prompts[0].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
  // Time passing alone must not answer the prompt.
  t.advance(Duration(5000));
  EXPECT_FALSE(answer);
  t.answer_prompt(h, 0);
  ASSERT_TRUE(answer);
  // Answers are indexes into the button list, so 0 stands for "Delete".
  EXPECT_EQ(*answer, std::optional<size_t>(0));

  // A prompt whose window closes ends without an answer.
  answer.reset();
  (void)h.update(t.app(), [&](Window& w, App&) {
    w.prompt(PromptLevel::Info, "m", "d", {"OK"})
        .then([&](std::optional<size_t> a) { answer = a; })
        .detach();
    // The window goes away in the same update that opened the prompt; the callback must still run,
    // with an empty choice.
    w.remove();
  });
  t.run_until_parked();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->has_value());
}

TEST(Displays, PrimaryFirstAndDisplayUnderAPoint) {
  TestApp t;
  // The second display lies left of the primary and covers x from -1280 to 0, so (-5, 10) falls on
  // it. (5000, 10) is right of both and finds none.
  t.platform().set_displays(
      {Display{1, {{0, 0}, {1920, 1080}}}, Display{2, {{-1280, 0}, {1280, 1024}}}});
  EXPECT_EQ(t.app().primary_display()->id, 1u);
  EXPECT_EQ(t.app().display_under({-5, 10})->id, 2u);
  EXPECT_FALSE(t.app().display_under({5000, 10}));
  t.platform().set_pointer_position({-100, 20});
  EXPECT_EQ(t.app().pointer_position(), (Point{-100, 20}));
}

TEST(Windows, MouseEnterAndExitObservers) {
  TestApp t;
  auto h = open_doc(t);
  std::vector<std::string> log;
  auto a = t.window(h).on_mouse_enter([&](const MouseMoveEvent& e, Window&, App&) {
    // The cast to int keeps the log free of decimals: x = 12 is written as "12".
    log.push_back("enter " + std::to_string(int(e.position.x)) +
                  (e.modifiers.command ? " cmd" : ""));
  });
  auto b = t.window(h).on_mouse_exit([&](Window&, App&) { log.push_back("exit"); });
  t.simulate_hover(h, true, {12, 3}, Modifiers::cmd());
  t.simulate_hover(h, false);
  EXPECT_EQ(log, (std::vector<std::string>{"enter 12 cmd", "exit"}));
}

}  // namespace
}  // namespace kit
