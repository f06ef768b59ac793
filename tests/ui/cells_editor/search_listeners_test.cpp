// The in-page search of the cells editor: opening, refocusing and closing the bar with "cmd-f",
// and stepping through its matches with "n" and "p" while the rows have the focus.

#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "src/ui/search_bar/cells_search_bar.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

using search_bar::CellsSearchBar;

class SearchListenersTest : public EditorTest {
 protected:
  SearchListenersTest() { t.app().keymap().add_bindings(kit::editor::editor_key_bindings()); }

  std::optional<kit::Entity<CellsSearchBar>> bar_entity() {
    return t.app().update(editor, [](CellsEditor& e, auto&) { return e.overlays().search_bar(); });
  }
  const CellsSearchBar& bar() {
    auto entity = bar_entity();
    EXPECT_TRUE(entity.has_value());
    return t.app().read(*entity);
  }
  std::string_view context() { return state().key_context(t.window(win)); }
  // Types the query into the bar and lets its search run.
  void search(std::string_view text) {
    t.app().update(bar().query_editor(),
                   [&](kit::editor::EditorView& view, kit::Context<kit::editor::EditorView>& vcx) {
                     view.editor().set_text(text);
                     view.changed(vcx);
                   });
    t.run_until_parked();
  }
  std::optional<std::size_t> active() { return bar().active_match(); }
  void set_active(std::size_t index) {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.update(*bar_entity(),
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
  EXPECT_FALSE(bar_entity().has_value());

  keys("cmd-f");
  t.run_until_parked();
  ASSERT_TRUE(bar_entity().has_value());
  EXPECT_TRUE(state().overlays().search_active());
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
  EXPECT_FALSE(state().overlays().search_active());
  EXPECT_TRUE(bar().matches().empty());
  EXPECT_FALSE(bar().active_match().has_value());
  EXPECT_EQ(context(), kVisualContext);

  // Reopening searches the kept text again.
  keys("cmd-f");
  t.run_until_parked();
  EXPECT_EQ(bar().matches().size(), 2u);

  // Escape in the input dismisses the bar; the rows take the keys back.
  keys("escape");
  t.run_until_parked();
  EXPECT_FALSE(state().overlays().search_active());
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
    e.selection().collapse(PathIdentifier::root(parent));
    cx.notify();
  });
  t.draw(win);
  keys("cmd-f");
  t.run_until_parked();
  search("needle");
  // Only rows that show are searched; the collapsed child is not.
  ASSERT_EQ(bar().matches().size(), 1u);
  EXPECT_EQ(bar().matches()[0].cell_id, shown);
  auto view = state().rows().markdown_entities().at(shown);
  bool highlighted = false;
  for (const auto& run : view->rendered().runs) highlighted |= run.style.search;
  EXPECT_TRUE(highlighted);

  // A cell drawn after the bar was made is searched but gets no highlights from it.
  update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    e.selection().expand_all();
    cx.notify();
  });
  t.draw(win);
  search("needle inside");
  ASSERT_EQ(bar().matches().size(), 1u);
  EXPECT_EQ(bar().matches()[0].cell_id, hidden);
  t.draw(win);
  EXPECT_EQ(selected(), "parent/needle inside");
  bool child_highlighted = false;
  for (const auto& run : state().rows().markdown_entities().at(hidden)->rendered().runs)
    child_highlighted |= run.style.search;
  EXPECT_FALSE(child_highlighted);
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
