/*
 * Drives actions, focus and key bindings through a headless window holding three nested focusable
 * elements. Listeners append to a log in the view, and each test compares that log with the
 * expected route. Dispatch and key context follow the focus path of the drawn frame, so the
 * fixtures draw after moving the focus or changing a context. The key tests add bindings on top
 * and advance the test clock to settle unfinished sequences. The last test uses a smaller view
 * whose context changes as a result of its own action.
 */
#include <gtest/gtest.h>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

// The action types carry no data, so the name is all that tells them apart in the log. Handlers
// log the short form, so "test::GoTop" appears as "GoTop".
struct Copy : ActionOf<Copy> {
  static constexpr std::string_view action_name = "test::Copy";
};
struct CopyVisible : ActionOf<CopyVisible> {
  static constexpr std::string_view action_name = "test::CopyVisible";
};
struct PasteBelow : ActionOf<PasteBelow> {
  static constexpr std::string_view action_name = "test::PasteBelow";
};
struct PreviousMatch : ActionOf<PreviousMatch> {
  static constexpr std::string_view action_name = "test::PreviousMatch";
};
struct Close : ActionOf<Close> {
  static constexpr std::string_view action_name = "Close";
};
struct CloseFocus : ActionOf<CloseFocus> {
  static constexpr std::string_view action_name = "CloseFocus";
};
struct GoTop : ActionOf<GoTop> {
  static constexpr std::string_view action_name = "test::GoTop";
};

// Root (context "Root") > Panel (context set by the test, focusable) > Field (focusable).
struct Panel {
  // The handles are created with the view and not in render, so an element keeps the same focus
  // identity from one frame to the next.
  FocusHandle root_focus = FocusHandle::create();
  FocusHandle panel_focus = FocusHandle::create();
  FocusHandle field_focus = FocusHandle::create();
  std::string panel_context = "Visual";
  std::vector<std::string> log;
  bool stop_in_capture = false;
  bool stop_in_panel_bubble = false;
  // Runs once, from the root's capture listener of the next key or Copy action.
  std::function<void(App&)> on_capture;

  void capture_hook(App& app) {
    // The exchange empties the member before the call. A second listener that reaches this hook,
    // even while the function is running, finds nothing to run.
    if (auto fn = std::exchange(on_capture, nullptr)) fn(app);
  }
  void close(const Close&, Window&, Context<Panel>&) { log.push_back("Close"); }
  void close_focus(const CloseFocus&, Window&, Context<Panel>&) { log.push_back("CloseFocus"); }

  Element render(Window&, Context<Panel>& cx) {
    auto rec = [&](std::string what) {
      // The label is captured by value because the listener is called long after rec has returned.
      return cx.listener<Copy>([what](Panel& p, const Copy&, Window& w, Context<Panel>& cx) {
        if (what == "root capture") p.capture_hook(cx.app());
        p.log.push_back(what);
        // A bubble listener that handles an action ends its journey unless it asks for more.
        // Without this call "field bubble" would be the last entry and neither the panel nor the
        // root would hear of the action.
        w.propagate();
      });
    };
    Element field = div().id("field").track_focus(field_focus).key_context("Field").h(px(20));
    field.capture_action<Copy>(rec("field capture")).on_action<Copy>(rec("field bubble"));
    Element panel = div().id("panel").track_focus(panel_focus).key_context(panel_context).p(px(10));
    panel.capture_action<Copy>(
        cx.listener<Copy>([](Panel& p, const Copy&, Window& w, Context<Panel>&) {
          p.log.push_back("panel capture");
          // Capture works the other way round: the action goes on down by default and has to be
          // stopped explicitly.
          if (p.stop_in_capture) w.stop_propagation();
        }));
    panel.on_action<Copy>(cx.listener<Copy>([](Panel& p, const Copy&, Window& w, Context<Panel>&) {
      p.log.push_back("panel bubble");
      if (!p.stop_in_panel_bubble) w.propagate();
    }));
    // One generic handler serves four action types and logs whichever arrived. It does not
    // propagate, so these actions end at the panel.
    cx.on_actions<PasteBelow, PreviousMatch, CopyVisible, GoTop>(
        panel, [](Panel& p, const auto& action, Window&, Context<Panel>&) {
          p.log.emplace_back(action_short_name(action.name()));
        });
    panel.child(field);
    Element root = div().id("root").track_focus(root_focus).key_context("Root").size_full();
    root.capture_action<Copy>(rec("root capture")).on_action<Copy>(rec("root bubble"));
    root.capture_key_down(
        cx.listener<KeyDownEvent>([](Panel& p, const KeyDownEvent&, Window&, Context<Panel>& cx) {
          p.capture_hook(cx.app());
        }));
    // The action type for each method is taken from its first parameter, so changing a signature
    // changes which action it receives.
    cx.on_actions(root, &Panel::close, &Panel::close_focus);
    root.child(panel);
    return root;
  }
};

struct Fixture {
  TestApp t;
  WindowHandle<Panel> win;
  Entity<Panel> panel;
  Fixture() {
    win = t.open_window<Panel>([](Window&, App& app) {
      return app.new_entity<Panel>([](Context<Panel>&) { return Panel{}; });
    });
    panel = *win.root(t.app());
  }
  // Writing through this reference bypasses update and so notifies nobody. That is enough for the
  // log and the stop flags, which listeners read when they run. A field that render reads needs a
  // notify and a new frame, as set_context does.
  Panel& state() { return const_cast<Panel&>(t.app().read(panel)); }
  void focus(FocusHandle Panel::*which) {
    (void)win.update(t.app(), [&](Window& w, App&) { (state().*which).focus(w); });
    // The focus path is read from the last frame, so it is redrawn before a test dispatches
    // anything.
    t.draw(win);
  }
  // Reading the log also empties it, so each expectation covers just what happened since the
  // previous one.
  std::vector<std::string> take_log() { return std::exchange(state().log, {}); }
};

TEST(ActionDispatch, CaptureRunsRootToFocusedThenBubbleBackAndCanBeStopped) {
  Fixture f;
  f.focus(&Panel::field_focus);
  (void)f.win.update(f.t.app(), [](Window& w, App&) { w.dispatch_action(Copy{}); });
  EXPECT_EQ(f.take_log(),
            (std::vector<std::string>{"root capture", "panel capture", "field capture",
                                      "field bubble", "panel bubble", "root bubble"}));
  // No redraw is needed here, since the listener looks at the flag at the moment it runs.
  f.state().stop_in_panel_bubble = true;
  (void)f.win.update(f.t.app(), [](Window& w, App&) { w.dispatch_action(Copy{}); });
  EXPECT_EQ(f.take_log(),
            (std::vector<std::string>{"root capture", "panel capture", "field capture",
                                      "field bubble", "panel bubble"}));
  f.state().stop_in_capture = true;
  (void)f.win.update(f.t.app(), [](Window& w, App&) { w.dispatch_action(Copy{}); });
  // The bubble phase never begins once capture is stopped, so the bubble flag, still set from
  // before, has no influence on this result.
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"root capture", "panel capture"}));
  // With the focus on the panel the field is not on the path.
  f.state().stop_in_capture = false;
  f.state().stop_in_panel_bubble = false;
  f.focus(&Panel::panel_focus);
  (void)f.win.update(f.t.app(), [](Window& w, App&) { w.dispatch_action(Copy{}); });
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"root capture", "panel capture", "panel bubble",
                                                    "root bubble"}));
}

TEST(ActionDispatch, ActionsDispatchedFromCodeRunAfterTheCurrentUpdate) {
  Fixture f;
  f.focus(&Panel::panel_focus);
  // The GoTop listener needs the same Panel that this update is already holding. The dispatch
  // therefore waits until the update is over, and "update ends" is logged first.
  f.t.app().update(f.panel, [&](Panel& p, Context<Panel>&) {
    (void)f.win.update(f.t.app(), [](Window& w, App&) { w.dispatch_action(GoTop{}); });
    p.log.push_back("update ends");
  });
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"update ends", "GoTop"}));
}

TEST(Focus, FocusPathFromTheLastFrameAndContainment) {
  Fixture f;
  f.focus(&Panel::field_focus);
  Window& w = f.t.window(f.win);
  Panel& p = f.state();
  // The path runs from the outermost element to the focused one, the same order in which capture
  // visits them.
  EXPECT_EQ(w.focus_path(),
            (std::vector<FocusId>{p.root_focus.id(), p.panel_focus.id(), p.field_focus.id()}));
  EXPECT_TRUE(p.field_focus.is_focused(w));
  EXPECT_FALSE(p.panel_focus.is_focused(w));
  EXPECT_TRUE(p.panel_focus.contains_focused(w));
  EXPECT_TRUE(p.root_focus.contains_focused(w));
  // A handle that no element tracks has no place in the tree, so it cannot contain the focus.
  EXPECT_FALSE(FocusHandle::create().contains_focused(w));
  // Copies of a handle share one identity. Equality compares that identity and not the state of
  // the focus.
  FocusHandle copy = p.field_focus;
  EXPECT_TRUE(copy == p.field_focus);
  EXPECT_FALSE(copy == p.panel_focus);
  // The context stack has one entry per keyed element on the focus path, outermost first. Bindings
  // such as "Root > SearchBrowse" are matched against it.
  EXPECT_EQ(w.context_stack(),
            (std::vector<KeyContext>{KeyContext::parse("Root"), KeyContext::parse("Visual"),
                                     KeyContext::parse("Field")}));
}

TEST(Focus, FocusInAndOutAreDeliveredAtTheFlush) {
  Fixture f;
  Window& w = f.t.window(f.win);
  std::vector<std::string> log;
  auto in = w.on_focus_in(f.state().panel_focus, [&](Window&, App&) { log.push_back("panel in"); });
  auto out =
      w.on_focus_out(f.state().panel_focus, [&](Window&, App&) { log.push_back("panel out"); });
  f.t.app().update(f.panel, [&](Panel& p, Context<Panel>&) {
    p.field_focus.focus(w);  // the field lies inside the panel
    // Moving the focus does not call the listeners on the spot. They hear of it when the
    // surrounding update has finished.
    EXPECT_TRUE(log.empty());
  });
  EXPECT_EQ(log, std::vector<std::string>{"panel in"});
  // The root encloses the panel but is not inside it, so focusing the root counts as leaving the
  // panel.
  f.focus(&Panel::root_focus);
  EXPECT_EQ(log, (std::vector<std::string>{"panel in", "panel out"}));
}

// The bindings are chosen to collide: two sequences start with "y", "g g" has no shorter rival,
// "p" means two things in two contexts, and "cmd-w" is bound both without a context and under a
// nested one. The panel gets the focus so that its context lies on the path.
struct KeyFixture : Fixture {
  KeyFixture() {
    t.app().bind_keys(
        {KeyBinding("y c", Copy{}, "Visual"), KeyBinding("y a v c", CopyVisible{}, "Visual"),
         KeyBinding("g g", GoTop{}, "Visual"), KeyBinding("p", PasteBelow{}, "Visual"),
         KeyBinding("p", PreviousMatch{}, "SearchBrowse"), KeyBinding("cmd-w", Close{}),
         KeyBinding("cmd-w", CloseFocus{}, "Root > SearchBrowse")});
    focus(&Panel::panel_focus);
  }
  void set_context(const char* c) {
    state().panel_context = c;
    // The context string is read in render, so the view must be marked as changed before the draw
    // can bring the new context into the tree.
    t.app().update(panel, [](Panel&, Context<Panel>& cx) { cx.notify(); });
    t.draw(win);
  }
};

TEST(KeyDispatch, SequenceResolvesAfterItsLastKey) {
  KeyFixture f;
  f.t.simulate_keystrokes(f.win, "y a v");
  EXPECT_TRUE(f.take_log().empty());
  // "y a v" completes no binding but begins "y a v c", so all three keys are held back.
  EXPECT_EQ(f.t.window(f.win).pending_keystrokes().size(), 3u);
  f.t.simulate_keystrokes(f.win, "c");
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"CopyVisible"}));
  // "y c" works right after the longer sequence, which shows that no old keys remained in the
  // pending list.
  f.t.simulate_keystrokes(f.win, "y c");
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"root capture", "panel capture", "panel bubble",
                                                    "root bubble"}));
}

TEST(KeyDispatch, PendingPrefixTimesOutAfterOneSecond) {
  KeyFixture f;
  f.t.simulate_keystrokes(f.win, "g");
  // One millisecond short of the limit the first "g" still counts. At exactly 1000 ms, tested
  // below, it is dropped.
  f.t.advance(Duration(999));
  f.t.simulate_keystrokes(f.win, "g");
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"GoTop"}));
  f.t.simulate_keystrokes(f.win, "g");
  f.t.advance(Duration(1000));
  EXPECT_TRUE(f.t.window(f.win).pending_keystrokes().empty());
  f.t.simulate_keystrokes(f.win, "g");
  EXPECT_TRUE(f.take_log().empty());  // a fresh prefix, not "g g"
}

TEST(KeyDispatch, SameKeyResolvesByContextAndDeeperContextBeatsGlobal) {
  KeyFixture f;
  f.t.simulate_keystrokes(f.win, "p");
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"PasteBelow"}));
  f.t.simulate_keystrokes(f.win, "cmd-w");
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"Close"}));
  f.set_context("SearchBrowse");
  f.t.simulate_keystrokes(f.win, "p");
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"PreviousMatch"}));
  // "Root > SearchBrowse" matches at the panel, deeper than the binding without a context, so
  // CloseFocus wins. Under "Visual" the same key gave Close because the nested binding did not
  // match.
  f.t.simulate_keystrokes(f.win, "cmd-w");
  EXPECT_EQ(f.take_log(), (std::vector<std::string>{"CloseFocus"}));
  // ctrl-w is not cmd-w.
  f.t.simulate_keystrokes(f.win, "ctrl-w");
  EXPECT_TRUE(f.take_log().empty());
}

TEST(KeyDispatch, ApplicationHandlersTakeActionsNoElementHandles) {
  KeyFixture f;
  std::vector<std::string> global;
  // Application handlers come after the elements. The root's own Close handler does not propagate,
  // so this one stays silent.
  f.t.app().on_action<Close>([&](const Close&, App&) { global.push_back("app Close"); });
  f.t.app().on_action<GoTop>([&](const GoTop&, App&) { global.push_back("app GoTop"); });
  // This binding names no context, so it still matches once the focus has moved to the root and
  // "Visual" is off the path.
  f.t.app().bind_keys({KeyBinding("cmd-q", GoTop{})});
  f.t.simulate_keystrokes(f.win, "cmd-w");  // the root element takes it
  EXPECT_TRUE(global.empty());
  f.focus(&Panel::root_focus);  // GoTop's listener sits on the panel, off the path now
  f.t.simulate_keystrokes(f.win, "cmd-q");
  EXPECT_EQ(global, std::vector<std::string>{"app GoTop"});
}

TEST(KeyDispatch, AListenerMayRebuildTheKeyMapWhileItsActionIsDispatched) {
  // "x" dispatches at once; "z" waits for "z z" and settles by its timeout. Either way the
  // root's capture listener replaces every binding before the action has gone its way.
  for (bool by_timeout : {false, true}) {
    SCOPED_TRACE(by_timeout ? "settled by timeout" : "direct");
    KeyFixture f;
    f.t.app().bind_keys({KeyBinding("x", Copy{}, "Visual"), KeyBinding("z", Copy{}, "Visual"),
                         KeyBinding("z z", GoTop{}, "Visual")});
    f.state().on_capture = [](App& app) {
      // Clearing the map destroys the binding that started this dispatch. The full log expected
      // below holds only if the action in flight does not depend on that binding any longer.
      app.keymap().clear();
      app.bind_keys({KeyBinding("cmd-w", Close{})});
    };
    if (by_timeout) {
      f.t.simulate_keystrokes(f.win, "z");
      // "z" has a binding of its own but also begins "z z", so nothing runs until the wait is
      // over.
      EXPECT_TRUE(f.take_log().empty());
      f.t.advance(Duration(1000));
    } else {
      f.t.simulate_keystrokes(f.win, "x");
    }
    EXPECT_EQ(f.take_log(), (std::vector<std::string>{"root capture", "panel capture",
                                                      "panel bubble", "root bubble"}));
    // Just the "cmd-w" binding added by the listener is left, so the replacement did take effect
    // during the dispatch.
    EXPECT_EQ(f.t.app().keymap().size(), 1u);
  }
}


// "p" pastes while browsing and the first paste starts a search, where "p" goes to the previous
// match.
struct Modes {
  FocusHandle focus = FocusHandle::create();
  bool searching = false;
  std::vector<std::string> log;

  Element render(Window&, Context<Modes>& cx) {
    Element root =
        div().track_focus(focus).key_context(searching ? "SearchBrowse" : "Visual").size_full();
    cx.on_actions<PasteBelow, PreviousMatch>(
        root, [](Modes& m, const auto& action, Window&, Context<Modes>& cx) {
          m.log.emplace_back(action_short_name(action.name()));
          m.searching = true;
          // The new context exists only after another render, so the view has to ask for one.
          cx.notify();
        });
    return root;
  }
};

TEST(KeyDispatch, AKeyTypedBeforeTheNextFrameActsOnTheStateTheKeyBeforeLeft) {
  TestApp t;
  t.app().bind_keys({KeyBinding("p", PasteBelow{}, "Visual"),
                     KeyBinding("p", PreviousMatch{}, "SearchBrowse")});
  auto win = t.open_window<Modes>([](Window&, App& app) {
    return app.new_entity<Modes>([](Context<Modes>&) { return Modes{}; });
  });
  auto modes = *win.root(t.app());
  (void)win.update(t.app(), [&](Window& w, App& app) { app.read(modes).focus.focus(w); });
  t.draw(win);
  // Both keys arrive before the platform asks for a frame.
  auto p = (*parse_keystrokes("p"))[0];
  p.key_char = "p";
  for (int i = 0; i < 2; ++i) {
    // Feeds the key straight into the platform callback, with no explicit draw between the two
    // presses. If the second "p" were resolved against the context of the old frame, the log would
    // show PasteBelow twice.
    ASSERT_TRUE(t.platform_window(win).callbacks().input(KeyDownEvent{p, false}));
    t.run_until_parked();
  }
  EXPECT_EQ(t.app().read(modes).log, (std::vector<std::string>{"PasteBelow", "PreviousMatch"}));
}

}  // namespace
}  // namespace kit
