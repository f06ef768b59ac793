/*
 * Exercises the editor view inside a real window, from keys and platform text input to painted
 * output. The fixture hosts one focused editor, records its events and redraws after each batch of
 * keys, because layout, key contexts and colours are read from what was last drawn. Key bindings
 * cover editing commands, while typed characters arrive through the input method. Further tests
 * attach a completion provider, narrow the host to force wrapping, or set a language and inspect
 * the painted text runs.
 */
#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "kit/headless/test_app.hpp"

namespace kit::editor {
namespace {

// A window holding one editor; it counts the line breaks the editor leaves to it.
struct Host {
  Entity<EditorView> editor;
  int enters = 0;
  Element render(Window&, Context<Host>& cx) {
    Element root = div().key_context("Host").size_full();
    // The count rises only when the editor lets Newline bubble up, so it shows which of the two
    // handled the enter key.
    root.on_action<Newline>(
        cx.listener<Newline>([](Host& h, const Newline&, Window&, Context<Host>&) { ++h.enters; }));
    return root.child(view(editor));
  }
};

struct Fixture {
  TestApp t;
  WindowHandle<Host> win;
  Entity<Host> host;
  Entity<EditorView> ed;
  std::vector<std::string> events;
  // Declared last, so the subscriptions are destroyed before the event list they write to and
  // before the application. Their callbacks hold this, so a fixture must stay where it was
  // constructed.
  std::vector<Subscription> subs;

  explicit Fixture(EditorMode mode, std::string_view text = {}) {
    t.app().bind_keys(editor_key_bindings());
    win = t.open_window<Host>([&](Window&, App& app) {
      auto e = app.new_entity<EditorView>(
          [&](Context<EditorView>& cx) { return EditorView(cx, mode, text); });
      return app.new_entity<Host>([e](Context<Host>&) { return Host{e, 0}; });
    });
    host = *win.root(t.app());
    ed = t.app().read(host).editor;
    // Subscribing comes before focusing. The other way round, the first "focus" event would be
    // missed.
    subs.push_back(t.app().subscribe<EditedEvent>(
        ed, [this](const EditedEvent&, App&) { events.push_back("edited"); }));
    subs.push_back(
        t.app().subscribe<FocusChangedEvent>(ed, [this](const FocusChangedEvent& e, App&) {
          events.push_back(e.focused ? "focus" : "blur");
        }));
    (void)win.update(t.app(), [&](Window& w, App& app) { app.read(ed).focus_handle().focus(w); });
    t.run_until_parked();
    t.draw(win);
  }
  const TextEditor& e() { return t.app().read(ed).editor(); }
  // Settles pending work and redraws after the whole string of keys, not after each one. Text sent
  // with simulate_text directly gets no such step from this fixture.
  void keys(std::string_view k) {
    t.simulate_keystrokes(win, k);
    t.run_until_parked();
    t.draw(win);
  }
};

TEST(EditorView, TheKeyMapEditsAndThePlatformTypesTheRest) {
  Fixture fx(EditorMode::Full);
  EXPECT_EQ(fx.events, (std::vector<std::string>{"focus"}));
  fx.t.simulate_text(fx.win, "f");
  fx.t.simulate_text(fx.win, "(");  // typed through the input method: the pair closes
  fx.t.simulate_text(fx.win, "【");
  EXPECT_EQ(fx.e().text(), "f(【】)");
  // The caret stands inside the empty pair "【】", so one backspace removes both halves. Each
  // bracket is a three-byte character, and neither may be cut in the middle.
  fx.keys("backspace");
  EXPECT_EQ(fx.e().text(), "f()");
  fx.keys("right enter x");
  EXPECT_EQ(fx.e().text(), "f()\nx");
  // Up and ctrl-e put the caret after "f()", and cmd-backspace then deletes back to the start of
  // that line but keeps the line break.
  fx.keys("up ctrl-e cmd-backspace");
  EXPECT_EQ(fx.e().text(), "\nx");
  fx.keys("cmd-z");
  EXPECT_EQ(fx.e().text(), "f()\nx");
  // The redo and undo cancel out. The whole text is then copied and pasted at the end, so "f()\nx"
  // appears twice in a row.
  fx.keys("cmd-shift-z cmd-z cmd-a cmd-c cmd-down cmd-v");
  EXPECT_EQ(fx.t.app().read_clipboard_text(), std::optional<std::string>("f()\nx"));
  EXPECT_EQ(fx.e().text(), "f()\nxf()\nx");
  fx.keys("cmd-up shift-right shift-right cmd-x");
  EXPECT_EQ(fx.e().text(), ")\nxf()\nx");
  EXPECT_EQ(fx.t.app().read_clipboard_text(), std::optional<std::string>("f("));
  // A full editor inserts the line break itself, so none of the enter presses reached the host.
  EXPECT_EQ(fx.t.app().read(fx.host).enters, 0);
  // Twelve steps above change the text. The check sets a lower bound and does not tie the test to
  // an exact number of events.
  EXPECT_GE(std::count(fx.events.begin(), fx.events.end(), "edited"), 8);
  // The key context carries the mode.
  auto nodes = fx.t.query(fx.win).by_key_context("Editor");
  ASSERT_EQ(nodes.size(), 1u);
}

TEST(EditorView, ASingleLineRefusesLineBreaksAndLeavesEnterToItsOwner) {
  Fixture fx(EditorMode::SingleLine, "ab");
  fx.keys("cmd-right enter");
  EXPECT_EQ(fx.e().text(), "ab");
  EXPECT_EQ(fx.t.app().read(fx.host).enters, 1);
  // Both kinds of line break become one space each when pasted, so "\r\n" must not turn into two.
  fx.t.app().write_clipboard_text("one\ntwo\r\nthree");
  fx.keys("cmd-v");
  EXPECT_EQ(fx.e().text(), "abone two three");
  EXPECT_EQ(fx.e().buffer().row_count(), 1u);
}

// Offers the words of a fixed list after "@", replacing from the "@".
struct AtProvider : CompletionProvider {
  std::vector<std::string> words{"alpha", "beta", "gamma", "alpine"};
  int asked = 0;
  bool incomplete = false;
  // Searches back from the caret for the nearest "@" and offers the whole list, leaving the
  // filtering to the menu. The range starts at the "@", so the inserted text has to repeat that
  // character or confirming would swallow it. Without an "@" the response has no items.
  CompletionResponse completions(const TextEditor& e, size_t pos) override {
    ++asked;
    size_t at = e.text().rfind('@', pos);
    CompletionResponse r;
    r.incomplete = incomplete;
    if (at == std::string::npos) return r;
    for (const auto& w : words)
      r.items.push_back({{at, pos}, "@" + w, w, "@" + w, "", "", nullptr});
    return r;
  }
  bool is_completion_trigger(const TextEditor&, size_t, std::string_view typed) override {
    return typed == "@";
  }
};

TEST(EditorView, CompletionMenuOpensOnTriggerFiltersConfirmsAndCancels) {
  Fixture fx(EditorMode::Full, "a\nb");
  // These bindings need the extra context, so up and down go to the menu while it is open and move
  // the caret otherwise.
  fx.t.app().bind_keys(
      {KeyBinding("up", SelectPreviousCompletion{}, "Editor && showing_completions"),
       KeyBinding("down", SelectNextCompletion{}, "Editor && showing_completions")});
  auto provider = std::make_shared<AtProvider>();
  fx.t.app().update(
      fx.ed, [&](EditorView& v, Context<EditorView>&) { v.set_completion_provider(provider); });
  auto showing = [&] {
    // The context is looked up in the drawn tree, so a fresh frame is needed before the answer
    // means anything.
    fx.t.draw(fx.win);
    return fx.t.query(fx.win).by_key_context("showing_completions").size() == 1u;
  };
  // Dereferences the editor's current menu, so call it only while one is open.
  auto menu = [&]() -> const CompletionMenu& { return *fx.t.app().read(fx.ed).completion_menu(); };
  fx.keys("cmd-down");
  EXPECT_FALSE(showing());
  // A space is not a trigger and opens nothing. It also moves the "@" to offset 4, which the later
  // caret check relies on.
  fx.t.simulate_text(fx.win, " ");
  fx.t.simulate_text(fx.win, "@");
  ASSERT_TRUE(showing());
  EXPECT_EQ(menu().entries().size(), 4u);
  fx.t.simulate_text(fx.win, "l");  // filters: alpha, alpine
  fx.t.simulate_text(fx.win, "p");
  ASSERT_EQ(menu().entries().size(), 2u);
  fx.keys("down");  // the menu's, not the caret's
  EXPECT_EQ(menu().selected(), std::optional<size_t>(1));
  fx.keys("down");  // wraps
  EXPECT_EQ(menu().selected(), std::optional<size_t>(0));
  fx.keys("up");
  EXPECT_EQ(menu().selected_item()->label, "alpine");
  // The text is "a\nb @lp", seven bytes with the caret at the end. The arrow keys moved the
  // selection in the menu and left the caret alone.
  EXPECT_EQ(fx.e().newest_selection().head, 7u);
  fx.keys("tab");
  EXPECT_FALSE(showing());
  EXPECT_EQ(fx.e().text(), "a\nb @alpine");
  // A single undo restores the typed "@lp", so the confirmation was one step in the history.
  fx.keys("cmd-z");
  EXPECT_EQ(fx.e().text(), "a\nb @lp");

  // Escape closes; the caret moving before the word closes too; no match closes.
  fx.t.simulate_text(fx.win, "@");
  ASSERT_TRUE(showing());
  fx.keys("escape");
  EXPECT_FALSE(showing());
  fx.keys("escape");  // nothing open: no effect
  fx.t.simulate_text(fx.win, "@");
  // Two steps left put the caret in front of the "@" that opened the menu, outside the text being
  // completed.
  fx.keys("left left");
  EXPECT_FALSE(showing());
  fx.keys("cmd-down");
  fx.t.simulate_text(fx.win, "@");
  fx.t.simulate_text(fx.win, "z");
  EXPECT_FALSE(showing());
  fx.keys("up");  // with the menu gone, the caret moves again
  // The caret comes from further right on the second line. The first line is only "a", so it stops
  // at that line's end, offset 1.
  EXPECT_EQ(fx.e().newest_selection().head, 1u);

  // An incomplete response asks again as the query grows.
  provider->incomplete = true;
  int before = provider->asked;
  fx.keys("cmd-down");
  fx.t.simulate_text(fx.win, "@");
  fx.t.simulate_text(fx.win, "g");
  // One request comes from the trigger and a second from the "g". The provider counts its calls,
  // so both are visible.
  EXPECT_EQ(provider->asked, before + 2);
  EXPECT_EQ(menu().selected_item()->label, "gamma");
}

TEST(EditorView, CompositionReplacesItsMarkedTextAndCommitsOnce) {
  Fixture fx(EditorMode::Full, "x");
  fx.keys("cmd-down");
  auto* im = fx.t.platform_window(fx.win).callbacks().input_method();
  ASSERT_TRUE(im);
  fx.t.platform_window(fx.win).callbacks().marked_text("zh");
  // The second marked text takes the place of the first. Had it been appended, the buffer would
  // read "xzhzhong".
  fx.t.platform_window(fx.win).callbacks().marked_text("zhong");
  EXPECT_EQ(fx.e().text(), "xzhong");
  // The marked range covers the five letters after the "x", from 1 up to but not including 6.
  EXPECT_EQ(im->marked_text_range(), (std::optional<TextRange>(TextRange{1, 6})));
  fx.t.simulate_text(fx.win, "中");
  EXPECT_EQ(fx.e().text(), "x中");
  EXPECT_FALSE(im->marked_text_range());
  // Offsets are in bytes: one for "x" and three for "中" put the caret at 4.
  EXPECT_EQ(im->selected_text_range(), (SelectedRange{{4, 4}}));
  // Offset 2 lies inside "中", which spans bytes 1 to 4, so the end moves back to 1 and only the
  // "x" is returned.
  EXPECT_EQ(im->text_for_range({0, 2}), std::optional<std::string>("x"));  // clamped
}

// An editor 80 px wide (ten ASCII characters at the headless metrics).
struct NarrowHost {
  Entity<EditorView> editor;
  Element render(Window&, Context<NarrowHost>&) {
    return div().size_full().child(div().w(px(80)).child(view(editor)));
  }
};

TEST(EditorView, SoftWrapsToItsWidthAndReportsTheCaretRectangle) {
  TestApp t;
  t.app().bind_keys(editor_key_bindings());
  Entity<EditorView> ed;
  auto win = t.open_window<NarrowHost>([&](Window&, App& app) {
    ed = app.new_entity<EditorView>([](Context<EditorView>& cx) {
      return EditorView(cx, EditorMode::Full, "hello world foo");
    });
    return app.new_entity<NarrowHost>([ed](Context<NarrowHost>&) { return NarrowHost{ed}; });
  });
  (void)win.update(t.app(), [&](Window& w, App& app) { app.read(ed).focus_handle().focus(w); });
  t.run_until_parked();
  t.draw(win);
  const WrapLayout* layout = t.app().read(ed).layout();
  ASSERT_NE(layout, nullptr);
  // Ten characters fit in a row. "hello world" needs eleven, so the wrap comes after "hello " and
  // the nine characters of "world foo" fill the second row.
  ASSERT_EQ(layout->rows().size(), 2u);
  EXPECT_EQ(layout->row_text(1), "world foo");
  const float lh = layout->line_height();

  // The input method places its window at the caret, on the second row.
  Window& w = t.window(win);
  PlatformInputMethod* input = w.input_method();
  ASSERT_NE(input, nullptr);
  auto at_end = input->bounds_for_range({15, 15});
  auto at_start = input->bounds_for_range({0, 0});
  ASSERT_TRUE(at_end && at_start);
  EXPECT_FLOAT_EQ(at_end->origin.y - at_start->origin.y, lh);
  // Offset 15 is nine characters into the second row, and at 8 px each that makes 72.
  EXPECT_FLOAT_EQ(at_end->origin.x - at_start->origin.x, 72);
  EXPECT_FLOAT_EQ(at_end->size.height, lh);
  auto word = input->bounds_for_range({6, 11});
  ASSERT_TRUE(word);
  // "world" spans offsets 6 to 11, five characters of 8 px.
  EXPECT_FLOAT_EQ(word->size.width, 40);

  // Line movement stops at the wrap first, then goes to the end of the line.
  auto head = [&] { return t.app().read(ed).editor().newest_selection().head; };
  t.simulate_keystrokes(win, "cmd-up");
  w.dispatch_action(MoveToEndOfLine{});
  // The first press stops at 5, before the space at the wrap. A second press from there goes on to
  // 15, the end of the unwrapped line.
  EXPECT_EQ(head(), 5u);
  w.dispatch_action(MoveToEndOfLine{});
  EXPECT_EQ(head(), 15u);
  w.dispatch_action(MoveToBeginningOfLine{});
  // Going back stops at 6, where the second visual row begins, and not at the start of the line.
  EXPECT_EQ(head(), 6u);
  t.simulate_keystrokes(win, "ctrl-a");  // the key map's binding goes to the line's start
  EXPECT_EQ(head(), 0u);

  // Typing lays the text out again.
  t.simulate_keystrokes(win, "cmd-down enter");
  t.run_until_parked();
  t.draw(win);
  // The final line break adds an empty row to the two wrapped ones. The layout is fetched again
  // here because the text has changed since the earlier pointer was taken.
  EXPECT_EQ(t.app().read(ed).layout()->rows().size(), 3u);

  // An auto-height editor grows with its wrapped rows, up to its limit.
  auto editor_height = [&] { return t.query(win).by_id("editor")->layout.bounds.size.height; };
  t.app().update(ed, [](EditorView& v, Context<EditorView>& cx) {
    v.editor().set_mode(EditorMode::AutoHeight);
    // The limits count rows: at least one and at most four.
    v.editor().set_line_limits(1, 4);
    v.editor().set_text("hello");
    cx.notify();
  });
  t.draw(win);
  EXPECT_FLOAT_EQ(editor_height(), lh);
  t.app().update(ed, [](EditorView& v, Context<EditorView>& cx) {
    v.editor().set_text("hello world foo bar");  // three rows, one line
    cx.notify();
  });
  t.draw(win);
  EXPECT_FLOAT_EQ(editor_height(), 3 * lh);
  t.app().update(ed, [](EditorView& v, Context<EditorView>& cx) {
    v.editor().set_text("hello world foo bar baz qux quux corge grault");  // six rows
    cx.notify();
  });
  t.draw(win);
  // The six rows would need six line heights, but the upper limit holds the editor at four.
  EXPECT_FLOAT_EQ(editor_height(), 4 * lh);
}

TEST(EditorView, HighlightsItsLanguageInTheThemeColoursAndReparsesAsItIsEdited) {
  Fixture fx(EditorMode::Full, "a **b** c");
  std::vector<std::string> heard;
  // Both subscriptions are in place before the language is set, so the order of the two events can
  // be checked.
  fx.subs.push_back(fx.t.app().subscribe<LanguageChangedEvent>(
      fx.ed,
      [&](const LanguageChangedEvent& e, App&) { heard.push_back("language " + e.language); }));
  fx.subs.push_back(fx.t.app().subscribe<ReparsedEvent>(
      fx.ed, [&](const ReparsedEvent&, App&) { heard.push_back("reparsed"); }));
  const Hsla strong = rgb(0xc678dd), heading = rgb(0xd07277);
  auto registry = syntax::builtin_registry();
  // The theme names a single style, so every byte outside the strong text must end up in some
  // other colour.
  registry->set_theme(std::make_shared<syntax::SyntaxTheme>(
      std::vector<std::pair<std::string, Hsla>>{{"markup.strong", strong}}));
  fx.t.app().update(fx.ed, [&](EditorView& v, Context<EditorView>& cx) {
    v.set_language(registry, "markdown", cx);
  });
  fx.t.run_until_parked();
  fx.t.draw(fx.win);
  EXPECT_EQ(heard, (std::vector<std::string>{"language markdown", "reparsed"}));

  // The colour of each byte of the painted row `text`.
  auto colors_of = [&](std::string_view text) {
    std::vector<Hsla> out;
    for (const auto& p : fx.t.window(fx.win).last_frame().scene.primitives)
      if (auto* tp = std::get_if<TextPrimitive>(&p); tp && tp->text == text)
        for (const auto& run : tp->line->runs) out.insert(out.end(), run.len, run.color);
    return out;
  };
  auto row = colors_of("a **b** c");
  ASSERT_EQ(row.size(), 9u);
  // Index 2 is the first opening star and 6 the last closing one, so the markers are coloured
  // along with the "b" between them.
  EXPECT_EQ(row[2], strong);
  EXPECT_EQ(row[6], strong);
  EXPECT_NE(row[0], strong);
  EXPECT_NE(row[8], strong);

  // Typing reparses; the view's own theme wins over the registry's.
  heard.clear();
  // Putting "# " at the very start turns the line into a heading, which only a new parse can find
  // out.
  fx.keys("cmd-up");
  fx.t.simulate_text(fx.win, "# ");
  fx.t.run_until_parked();
  EXPECT_EQ(heard, (std::vector<std::string>{"reparsed"}));
  fx.t.app().update(fx.ed, [&](EditorView& v, Context<EditorView>& cx) {
    v.set_syntax_theme(std::make_shared<syntax::SyntaxTheme>(
                           std::vector<std::pair<std::string, Hsla>>{{"markup.heading", heading}}),
                       cx);
  });
  fx.t.draw(fx.win);
  row = colors_of("# a **b** c");
  ASSERT_EQ(row.size(), 11u);
  // The two added characters shift the "a" to index 2 and the "c" to 10. Both take the heading
  // colour, which is defined in the view's own theme and not in the registry's.
  EXPECT_EQ(row[2], heading);
  EXPECT_EQ(row[10], heading);

  // A language the registry does not know is plain text.
  heard.clear();
  fx.t.app().update(fx.ed, [&](EditorView& v, Context<EditorView>& cx) {
    v.set_language(registry, "klingon", cx);
  });
  fx.t.run_until_parked();
  // The event still fires, with an empty language name, and no reparse follows because there is no
  // syntax left to parse with.
  EXPECT_EQ(heard, (std::vector<std::string>{"language "}));
  EXPECT_EQ(fx.t.app().read(fx.ed).syntax(), nullptr);
}

}  // namespace
}  // namespace kit::editor
