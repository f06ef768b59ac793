// Working while the server is slow to answer: the cell-link completion searches on every key
// and the status bar fetches the selected cell's figures, and neither an unanswered search nor
// an unanswered fetch may hold up the letters on screen or the save; what arrives at last
// belongs to the text and selection as they are by then.

#include <gtest/gtest.h>

#include "tests/support/delay_proxy.hpp"
#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

class SlowServer : public ProgramTest {
 protected:
  // The program reaches the server only through the proxy, which holds every search (and the
  // recent cells an empty query asks for) until released.
  void start_with_searches_held(const Uuid& edited) {
    last_opened(page("Typing", {edited}));
    proxy.hold("/api/v1/search");
    proxy.hold("/api/v1/cells/recent");
    start(proxy.port());
    ASSERT_TRUE(shown(main_window()));
    ASSERT_TRUE(settle_until([&] { return draws(*main_window(), "note:"); }));
    // Background work lands when it lands, as in the program, instead of being waited for.
    t.join_background(false);
    press("i");
    ASSERT_NE(key_contexts(*main_window()).find("CellsEditorEditing"), std::string::npos)
        << key_contexts(*main_window());
  }
  // Whether the main window's last frame paints a line of exactly `text` (an editor's text is
  // painted by the editor itself, not as a text element).
  bool paints_line(std::string_view text) {
    for (const auto& p : t.window(*main_window()).last_frame().scene.primitives)
      if (auto* line = std::get_if<kit::TextPrimitive>(&p); line && line->text == text)
        return true;
    return false;
  }
  // Every line the main window paints, for failure messages.
  std::string painted_lines() {
    std::string out;
    for (const auto& p : t.window(*main_window()).last_frame().scene.primitives)
      if (auto* line = std::get_if<kit::TextPrimitive>(&p)) out += "[" + line->text + "]";
    return out;
  }
  bool menu_open() {
    return key_contexts(*main_window()).find("showing_completions") != std::string::npos;
  }

  DelayProxy proxy{server_port()};
};

TEST_F(SlowServer, TypedTextShowsAndIsSavedWhileTheSearchesAreHeld) {
  const Uuid edited = cell("note:");
  start_with_searches_held(edited);

  type(" held words");
  EXPECT_TRUE(paints_line("note: held words")) << painted_lines();
  ASSERT_GE(proxy.waiting(), 1u) << "no search was made while typing";
  EXPECT_FALSE(menu_open());

  press("escape");
  EXPECT_EQ(content_of(edited), "note: held words");
  EXPECT_GE(proxy.waiting(), 1u) << "the save waited for the search to be answered";
  EXPECT_NE(key_contexts(*main_window()).find("CellsEditorVisual"), std::string::npos)
      << key_contexts(*main_window());
}

TEST_F(SlowServer, TheMenuThatArrivesIsForTheLatestWord) {
  const Uuid target = cell("world peace");
  cell("hello there");  // what the earlier word "hel" finds
  const Uuid edited = cell("note:");
  start_with_searches_held(edited);

  type(" hel");
  type(" wor");
  ASSERT_TRUE(paints_line("note: hel wor")) << painted_lines();
  // However fast the keys came, one search at a time is out: the rest wait for it. The first
  // goes out from a background thread, so it may reach the proxy after the keys are handled.
  ASSERT_TRUE(settle_until([&] { return proxy.waiting() >= 1; })) << "no search was made";
  EXPECT_EQ(proxy.waiting(), 1u);

  proxy.release();
  ASSERT_TRUE(settle_until([&] { return menu_open(); })) << "no menu after the searches";
  press("tab");
  press("escape");
  EXPECT_EQ(content_of(edited),
            "note: hel [world peace](ulvane://cell/" + target.to_string() + ") ");
  // Only the first word went out while the server held it; the words typed meanwhile never
  // reached it, the latest went once the first was answered.
  EXPECT_EQ(proxy.ever_held(), 1u) << "stale queries reached the server";
}

TEST_F(SlowServer, TheStatusBarFillsInWhenItsHeldFetchIsAnswered) {
  const Uuid first = cell("first root");
  const Uuid parent = cell("parent:");
  cell("first child", parent);
  cell("second child", parent);
  last_opened(page("Figures", {first, parent}));
  start(proxy.port());
  ASSERT_TRUE(shown(main_window()));
  ASSERT_TRUE(settle_until([&] { return draws(*main_window(), "parent:"); }));
  t.join_background(false);

  // The next row's figures are held back (well within the client's 3 s limit on a request)
  // while the cell is edited and saved.
  proxy.hold("/stats");
  press("j");
  ASSERT_TRUE(settle_until([&] { return proxy.waiting() >= 1; }))
      << "the selected cell's figures were never asked for";
  press("i");
  type("x");
  press("escape");
  EXPECT_EQ(content_of(parent), "parent:x");
  EXPECT_FALSE(draws(*main_window(), "2 children"));

  proxy.release();
  EXPECT_TRUE(settle_until([&] { return draws(*main_window(), "2 children"); }))
      << painted_lines();
}

}  // namespace
}  // namespace ulvane::testing
