// The in-page search of the cells editor: opening, refocusing and closing the bar with "cmd-f",
// and stepping through its matches with "n" and "p" while the rows have the focus.

#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

class SearchListenersTest : public EditorTest {
 protected:
  SearchListenersTest() { t.app().keymap().add_bindings(kit::editor::editor_key_bindings()); }

  const CellsSearchBar& bar() {
    EXPECT_TRUE(state().search_bar().has_value());
    return t.app().read(*state().search_bar());
  }
  std::string_view context() { return state().key_context(t.window(win)); }
  // Types the query into the bar and lets its search run.
  void search(std::string_view text) {
    t.app().update(*state().search_bar(),
                   [&](CellsSearchBar& b, auto& bcx) { b.set_query(text, bcx); });
    t.run_until_parked();
  }
  std::optional<std::size_t> active() { return bar().active_match(); }
  void set_active(std::size_t index) {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(*state().search_bar(),
                 [&](CellsSearchBar& b, auto& bcx) { b.select_match(index, w, bcx); });
    });
    t.run_until_parked();
  }
  void focus_rows() {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App&) { state().focus_handle().focus(w); });
    t.draw(win);
  }
};

TEST_F(SearchListenersTest, CmdFOpensFocusesAndClosesTheBar) {
  Uuid a = put("apple pie");
  Uuid b = put("banana");
  open({a, b});
  EXPECT_EQ(context(), kVisualContext);
  // Stepping before the bar exists does nothing.
  keys("n");
  EXPECT_FALSE(state().search_bar().has_value());

  keys("cmd-f");
  t.run_until_parked();
  ASSERT_TRUE(state().search_bar().has_value());
  EXPECT_TRUE(state().search_active());
  EXPECT_TRUE(bar().is_focused(t.window(win), t.app()));
  EXPECT_EQ(context(), kSearchFocusedContext);

  t.simulate_text(win, "an");
  t.run_until_parked();
  EXPECT_EQ(bar().matches().size(), 2u);  // "banana" twice

  // With the rows focused it is search-browse; "cmd-f" goes back into the input.
  focus_rows();
  EXPECT_EQ(context(), kSearchBrowseContext);
  keys("cmd-f");
  t.run_until_parked();
  EXPECT_EQ(context(), kSearchFocusedContext);

  // "cmd-f" in the input closes the search and forgets its matches.
  keys("cmd-f");
  t.run_until_parked();
  EXPECT_FALSE(state().search_active());
  EXPECT_TRUE(bar().matches().empty());
  EXPECT_FALSE(bar().active_match().has_value());
  EXPECT_FALSE(bar().has_pending_search());
  EXPECT_EQ(context(), kVisualContext);

  // Reopening searches the kept text again.
  keys("cmd-f");
  t.run_until_parked();
  EXPECT_EQ(bar().matches().size(), 2u);

  // Escape in the input dismisses the bar; the rows take the keys back.
  keys("escape");
  t.run_until_parked();
  EXPECT_FALSE(state().search_active());
  EXPECT_TRUE(bar().matches().empty());
  EXPECT_EQ(context(), kVisualContext);
  keys("j");
  EXPECT_EQ(selected(), "banana");
}

TEST_F(SearchListenersTest, NAndPWrapAroundTheMatches) {
  Uuid a = put("x1 x2 x3");
  open({a});
  keys("cmd-f");
  t.run_until_parked();
  search("x");
  ASSERT_EQ(bar().matches().size(), 3u);
  focus_rows();
  ASSERT_EQ(context(), kSearchBrowseContext);

  struct Case {
    std::size_t from;
    std::string_view key;
    std::size_t to;
  };
  for (const Case& c : {Case{2, "n", 0}, Case{0, "n", 1}, Case{0, "p", 2}, Case{1, "p", 0}}) {
    SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.from));
    set_active(c.from);
    focus_rows();
    keys(c.key);
    t.run_until_parked();
    EXPECT_EQ(active(), c.to);
  }
}

TEST(StepMatchIndex, WrapsAndStartsFromTheEnds) {
  using O = std::optional<std::size_t>;
  struct Case {
    std::size_t count;
    O active;
    bool forward;
    O expected;
  };
  for (const Case& c :
       {Case{3, 2, true, 0}, Case{3, O{}, true, 0}, Case{3, 0, false, 2}, Case{3, O{}, false, 2},
        Case{3, 2, false, 1}, Case{0, O{}, true, O{}}, Case{0, O{}, false, O{}}}) {
    EXPECT_EQ(step_match_index(c.count, c.active, c.forward), c.expected)
        << c.count << " " << (c.active ? std::to_string(*c.active) : "none") << " " << c.forward;
  }
}

TEST_F(SearchListenersTest, NoMatchesLeavesNAndPWithoutEffect) {
  Uuid a = put("alpha");
  open({a});
  keys("cmd-f");
  t.run_until_parked();
  search("nothing here");
  focus_rows();
  keys("n");
  keys("p");
  EXPECT_TRUE(bar().matches().empty());
  EXPECT_FALSE(active().has_value());
  EXPECT_EQ(selected(), "alpha");
}

TEST_F(SearchListenersTest, MatchesRevealTheirCellAndHighlightOnlyViewsThatExisted) {
  Uuid parent = put("parent");
  Uuid hidden = put("needle inside", parent);
  Uuid shown = put("needle top");
  open({shown, parent});
  update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    e.path_state().collapsed.insert(PathIdentifier::root(parent));
    cx.notify();
  });
  t.draw(win);
  keys("cmd-f");
  t.run_until_parked();
  search("needle");
  // Only rows that show are searched; the collapsed child is not.
  ASSERT_EQ(bar().matches().size(), 1u);
  EXPECT_EQ(bar().matches()[0].cell_id, shown);
  auto view = state().markdown_entities().at(shown);
  bool highlighted = false;
  for (const auto& run : view->rendered().runs) highlighted |= run.style.search;
  EXPECT_TRUE(highlighted);

  // A cell drawn after the bar was made is searched but gets no highlights from it.
  update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    e.path_state().collapsed.clear();
    cx.notify();
  });
  t.draw(win);
  search("needle inside");
  ASSERT_EQ(bar().matches().size(), 1u);
  EXPECT_EQ(bar().matches()[0].cell_id, hidden);
  t.draw(win);
  EXPECT_EQ(selected(), "parent/needle inside");
  bool child_highlighted = false;
  for (const auto& run : state().markdown_entities().at(hidden)->rendered().runs)
    child_highlighted |= run.style.search;
  EXPECT_FALSE(child_highlighted);
}

TEST(FindOccurrences, CaseRulesAndNonOverlappingMatches) {
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::string_view text, query;
    R expected;
  };
  const Case cases[] = {
      {"Apple APPLE apple", "apple", {{0, 5}, {6, 11}, {12, 17}}},
      {"aaaa", "aa", {{0, 2}, {2, 4}}},
      {"ÉCOLE école", "école", {{0, 6}, {7, 13}}},
      {"中文测试中文", "中文", {{0, 6}, {12, 18}}},
      {"abc", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.query));
    EXPECT_EQ(find_occurrences(c.text, c.query), c.expected);
  }
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
