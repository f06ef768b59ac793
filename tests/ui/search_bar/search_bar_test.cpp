// The in-page search bar: the literal case-insensitive matching, matches ordered by cell
// identifier, highlights in the cells' rendered Markdown and the active match; then the bar
// inside a cells editor over the real server.

#include <gtest/gtest.h>

#include <map>

#include "kit/headless/test_app.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/search_bar/cells_editor_search.hpp"
#include "src/ui/search_bar/cells_search_bar.hpp"
#include "src/ui/search_bar/text_search.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::search_bar {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Ranges are half-open byte offsets into the UTF-8 text, not character counts. In "Émile é" the
// "É" takes bytes 0 to 2, "mile" and the blank fill 2 to 7, and "é" is 7 to 9. Folding case does
// not fold accents, so "e" misses "é". "\r\n" and a lone "\r" in a query count as "\n", which is
// why they find text that holds plain newlines.
TEST(TextSearch, LiteralAndCaseInsensitive) {
  struct Case {
    std::string query, text;
    Ranges found;
  };
  const Case cases[] = {
      {"ABC", "abc aBc", {{0, 3}, {4, 7}}}, {"aa", "aaaa", {{0, 2}, {2, 4}}},  // no overlaps
      {"a.c", "abc a.c", {{4, 7}}},  // no pattern characters
      {"é", "Émile é", {{0, 2}, {7, 9}}},   {"e", "é", {}},
      {"项目", "新项目", {{3, 9}}},         {"a\r\nb", "a\nb", {{0, 3}}},
      {"x\ry", "x\ny", {{0, 3}}},
      {"école", "ÉCOLE école", {{0, 6}, {7, 13}}},
      {"中文", "中文测试中文", {{0, 6}, {12, 18}}},
      {"", "abc", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " in " + c.text);
    // An empty query still has to build; it then finds nothing instead of matching at each
    // position.
    auto query = TextSearchQuery::build(c.query);
    ASSERT_TRUE(query) << query.error();
    EXPECT_EQ(query->find_all(c.text), c.found);
  }
}

// Both steps take the current index, if there is one, and the number of matches. With five
// matches, next goes from 4 round to 0 and previous from 0 round to 4. With no current index, next
// starts at the first match and previous at the last. With no matches there is no index to return,
// so the count has to be checked before any modulo.
TEST(SearchBarSteps, NextAndPreviousWrap) {
  EXPECT_EQ(CellsSearchBar::next_index(4, 5), 0u);
  EXPECT_EQ(CellsSearchBar::next_index(std::nullopt, 5), 0u);
  EXPECT_EQ(CellsSearchBar::previous_index(std::nullopt, 5), 4u);
  EXPECT_EQ(CellsSearchBar::previous_index(0, 5), 4u);
  EXPECT_EQ(CellsSearchBar::previous_index(3, 5), 2u);
  EXPECT_EQ(CellsSearchBar::next_index(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(CellsSearchBar::previous_index(std::nullopt, 0), std::nullopt);
}

// A bar in its own window over a table of texts and Markdown views.
class SearchBarTest : public ::testing::Test {
 protected:
  // The bindings are registered first because the tests drive the bar by keystrokes such as Enter
  // and Escape. The callbacks given to the bar capture the fixture and look into its maps at the
  // time of the call, so cells added after construction are found too.
  SearchBarTest() {
    t.app().keymap().add_bindings(kit::editor::editor_key_bindings());
    cells_editor::init_cells_editor_key_bindings(t.app());
    win = t.open_window<CellsSearchBar>([&](kit::Window&, kit::App& app) {
      return app.new_entity<CellsSearchBar>([&](kit::Context<CellsSearchBar>& cx) {
        return CellsSearchBar::create(
            [this](const Uuid& id) {
              auto it = views.find(id);
              // A cell can have a text and no view. The null returned here stands for that case,
              // while an unknown cell has no text either.
              return it == views.end() ? nullptr : it->second;
            },
            [this](const Uuid& id, kit::App&) -> std::optional<std::string> {
              auto it = texts.find(id);
              if (it == texts.end()) return std::nullopt;
              return it->second;
            },
            [this](const Uuid& id, kit::Window&, kit::App&) { revealed.push_back(id); },
            [this](kit::App&) { return shown; }, cx);
      });
    });
    bar = *win.root(t.app());
  }

  // The first byte decides where the cell sorts among the identifiers. The last byte is the number
  // of texts so far, so two cells made with the same first byte still differ.
  Uuid cell(std::uint8_t first_byte, std::string text, bool with_view = true) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first_byte;
    bytes[15] = static_cast<std::uint8_t>(texts.size());
    Uuid id(bytes);
    texts[id] = std::move(text);
    if (with_view) {
      views[id] = std::make_shared<kit::markdown::MarkdownView>(nullptr);
      // The source is read back from the map because the parameter was moved from above.
      views[id]->set_source(texts[id]);
    }
    shown.push_back(id);
    return id;
  }
  void focus() {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(bar, [&](CellsSearchBar& b, kit::Context<CellsSearchBar>& cx) {
        b.focus_and_refresh(w, cx);
      });
    });
    t.run_until_parked();
  }
  void type(std::string_view text) {
    t.simulate_text(win, text);
    t.run_until_parked();
  }
  const CellsSearchBar& state() { return t.app().read(bar); }
  std::optional<std::string> counter() { return state().active_match_text(t.app()); }
  // Enter steps to the next match. The strokes are sent in one go and the app settles once
  // afterwards, so the counter is read only after the last step.
  void keys_next(int times) {
    for (int i = 0; i < times; ++i) t.simulate_keystrokes(win, "enter");
    t.run_until_parked();
  }
  // The highlights as the cell's rendering draws them, by source range.
  kit::markdown::Search search_of(const Uuid& id) {
    // Rebuilds the search from what was drawn, so a highlight that never reached the rendering is
    // missed here. Each end is the source start plus the drawn length of the run, which equals the
    // source range only where the text is drawn as written. The test cells are therefore plain
    // words.
    auto& view = *views[id];
    kit::markdown::Search search;
    for (const auto& run : view.rendered().runs)
      if (run.style.search && run.source_start)
        search.matches.push_back({*run.source_start, *run.source_start + run.end - run.start, {}});
    // The active run is tied to its match by source start. If no run carries the active style, the
    // index stays empty, which the tests use to tell "highlighted" from "current".
    for (std::size_t i = 0; i < search.matches.size(); ++i) {
      for (const auto& run : view.rendered().runs)
        if (run.style.active_search && run.source_start == search.matches[i].start)
          search.active = i;
    }
    return search;
  }

  kit::TestApp t;
  kit::WindowHandle<CellsSearchBar> win;
  kit::Entity<CellsSearchBar> bar;
  std::map<Uuid, std::string> texts;
  std::map<Uuid, std::shared_ptr<kit::markdown::MarkdownView>> views;
  // The order in which cells were added, which the tests keep different from identifier order.
  std::vector<Uuid> shown;
  std::vector<Uuid> revealed;
};

// The cells are shown as 0x2f, 0x1a, 0x05 but sort as 0x05, 0x1a, 0x2f, so the one without a view
// comes first. They hold two, one and one matches, four in all. The last number in a SearchMatch
// counts matches within its cell: the second "alpha" starts at byte 11 and has number 1.
TEST_F(SearchBarTest, MatchesInIdentifierOrderWithHighlightsAndACounter) {
  Uuid a = cell(0x2f, "alpha beta alpha");
  Uuid b = cell(0x1a, "ALPHA");
  Uuid hidden = cell(0x05, "alpha without a view", false);
  focus();
  EXPECT_EQ(counter(), std::nullopt);
  type("alp");
  // Identifier order, not display order: the cell without a view still counts.
  ASSERT_EQ(state().matches().size(), 4u);
  EXPECT_EQ(state().matches()[0].cell_id, hidden);
  EXPECT_EQ(state().matches()[1].cell_id, b);
  EXPECT_EQ(state().matches()[2], (SearchMatch{a, 0, 3, 0}));
  EXPECT_EQ(state().matches()[3], (SearchMatch{a, 11, 14, 1}));
  // The first match is active and revealed; no current-match highlight until one is chosen.
  EXPECT_EQ(counter(), "1/4");
  EXPECT_EQ(revealed, std::vector<Uuid>{hidden});
  EXPECT_EQ(search_of(a).matches.size(), 2u);
  EXPECT_EQ(search_of(a).active, std::nullopt);
  // Next twice: B, then A's first match, drawn as the current one.
  keys_next(2);
  EXPECT_EQ(counter(), "3/4");
  EXPECT_EQ(search_of(a).active, 0u);
  EXPECT_EQ(search_of(b).active, std::nullopt);
  EXPECT_EQ(revealed.back(), a);
  keys_next(2);  // wraps to the first
  EXPECT_EQ(counter(), "1/4");
  // Going back from the first match wraps to the last, so 1/4 becomes 4/4.
  t.simulate_keystrokes(win, "shift-enter");
  t.run_until_parked();
  EXPECT_EQ(counter(), "4/4");
}

// Typed text is appended to the query, so it runs "ab", "abe", "ab", "abzz". After the backspace,
// index 0 is still valid among the three matches and is kept, hence 1/3 and not the earlier 3/3.
TEST_F(SearchBarTest, FurtherTypingKeepsTheActiveIndexWhenItStillExists) {
  cell(0x10, "abc abd abe");
  focus();
  type("ab");
  keys_next(2);
  EXPECT_EQ(counter(), "3/3");
  type("e");  // one match left: index 2 is gone, back to the first
  EXPECT_EQ(counter(), "1/1");
  t.simulate_keystrokes(win, "backspace");
  t.run_until_parked();
  EXPECT_EQ(counter(), "1/3");
  type("zz");
  // A query without matches reads "0/0", whereas an empty query has no counter at all.
  EXPECT_EQ(counter(), "0/0");
  EXPECT_TRUE(state().matches().empty());
}

TEST_F(SearchBarTest, RefocusingKeepsTheSameMatchAndDismissClearsHighlights) {
  Uuid a = cell(0x10, "one two one");
  focus();
  type("one");
  keys_next(1);
  EXPECT_EQ(counter(), "2/2");
  // Revealing moves the user's view, so a mere refocus must not add to this list.
  const auto revealed_before = revealed.size();
  focus();  // unchanged query: the same match stays active, nothing is revealed again
  EXPECT_EQ(counter(), "2/2");
  EXPECT_EQ(revealed.size(), revealed_before);
  std::vector<std::string> events;
  auto sub = t.app().subscribe<CellsSearchBarDismissed>(
      bar, [&](const CellsSearchBarDismissed&, kit::App&) { events.push_back("dismissed"); });
  t.simulate_keystrokes(win, "escape");
  t.run_until_parked();
  EXPECT_EQ(events, std::vector<std::string>{"dismissed"});
  EXPECT_TRUE(search_of(a).matches.empty());
  EXPECT_EQ(state().query_text(t.app()), "one");
  focus();  // after a dismissal the first match is active again
  EXPECT_EQ(counter(), "1/2");
}

class EditorSearchTest : public cells_editor::testing::EditorTest {
 protected:
  EditorSearchTest() { t.app().keymap().add_bindings(kit::editor::editor_key_bindings()); }
  // Empty until the first cmd-f creates the bar. The entity outlives closing, so the tests may
  // still read it after the bar is dismissed.
  std::optional<kit::Entity<CellsSearchBar>> bar() {
    return t.app().update(
        editor, [](cells_editor::CellsEditor& e, auto&) { return e.overlays().search_bar(); });
  }
  std::optional<std::string> counter() { return t.app().read(*bar()).active_match_text(t.app()); }
  // Redraws after the keys have been handled, so that the key context and selection are read from
  // a finished frame.
  void run(std::string_view keystrokes) {
    keys(keystrokes);
    t.run_until_parked();
    t.draw_if_dirty(win);
  }
};

// The three cells hold one, no and two matches for "needle" without regard to case, which gives
// the total of three.
TEST_F(EditorSearchTest, FindsShownCellsRevealsThemAndStepsInBrowseMode) {
  Uuid root = put("root");
  put("first needle", root);
  put("nothing here", root);
  put("needle and NEEDLE", root);
  open({root});
  run("cmd-f");
  ASSERT_TRUE(bar().has_value());
  EXPECT_EQ(state().key_context(t.window(win)), "CellsEditorSearchFocused");
  t.simulate_text(win, "needle");
  t.run_until_parked();
  t.draw_if_dirty(win);
  // Which match is active first is left open, so the leading digit is cut off and "/3" compared. A
  // missing counter turns "none" into "one" and fails the check without dereferencing an empty
  // optional.
  EXPECT_EQ(counter().value_or("none").substr(1), "/3");
  const auto& matches = t.app().read(*bar()).matches();
  ASSERT_EQ(matches.size(), 3u);
  // The active match's cell is selected.
  EXPECT_EQ(state().selection().selected()->path.back(),
            matches[*t.app().read(*bar()).active_match()].cell_id);
  // The editor takes the focus back: "n" and "p" step through the matches.
  (void)win.update(
      t.app(), [&](kit::Window& w, kit::App& app) { app.read(editor).focus_handle().focus(w); });
  t.draw_if_dirty(win);
  EXPECT_EQ(state().key_context(t.window(win)), "CellsEditorSearchBrowse");
  // The later checks are relative to this index and wrap at three. From 0, "n" gives 1, then "p p"
  // goes through 0 to 2, which is (0 + 2) % 3.
  const auto first = *t.app().read(*bar()).active_match();
  run("n");
  EXPECT_EQ(*t.app().read(*bar()).active_match(), (first + 1) % 3);
  run("p p");
  EXPECT_EQ(*t.app().read(*bar()).active_match(), (first + 2) % 3);
  EXPECT_EQ(state().selection().selected()->path.back(),
            matches[*t.app().read(*bar()).active_match()].cell_id);
  // cmd-f focuses the query again; a second cmd-f closes the bar.
  run("cmd-f");
  EXPECT_EQ(state().key_context(t.window(win)), "CellsEditorSearchFocused");
  run("cmd-f");
  EXPECT_FALSE(state().overlays().search_active());
  EXPECT_TRUE(t.app().read(*bar()).matches().empty());
  EXPECT_EQ(state().key_context(t.window(win)), "CellsEditorVisual");
}

// Escape is pressed while the query has the focus, so it must reach the bar through the key
// context in force there and hand the editor back to its visual mode.
TEST_F(EditorSearchTest, EscapeInTheQueryDismissesTheBar) {
  Uuid root = put("searchable");
  open({root});
  run("cmd-f");
  t.simulate_text(win, "search");
  t.run_until_parked();
  EXPECT_EQ(counter(), "1/1");
  run("escape");
  EXPECT_FALSE(state().overlays().search_active());
  EXPECT_EQ(state().key_context(t.window(win)), "CellsEditorVisual");
  // The query stays for the next opening, which finds its match again.
  run("cmd-f");
  EXPECT_EQ(counter(), "1/1");
}

}  // namespace
}  // namespace ulvane::ui::search_bar
