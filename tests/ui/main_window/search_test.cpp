// The main window's search: "cmd-k" toggles it and hands the focus back to the page, the page
// editor is kept from pulling the focus while it is open, a chosen hit becomes a focus root, a
// new root cell is made from the text, and the field searches once per completed edit. Also
// the page editors' "/" commands.

#include <gtest/gtest.h>

#include "kit/editor/editor_view.hpp"
#include "src/app/actions/actions.hpp"
#include "src/app/state/global_state.hpp"
#include "src/key_bindings/key_bindings.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/completions/combined_completion.hpp"
#include "src/ui/main_window/log.hpp"
#include "src/ui/main_window/manager.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/ui/main_window/window_fixture.hpp"

namespace ulvane::ui::main_window {
namespace {

using app::state::GlobalState;
using cells_editor::PathIdentifier;
using search_panel::SearchPanel;

// Runs the main window's search through simulated keystrokes and panel events, then checks the
// panel, the page editors, the focus and the database. A test usually makes its pages, opens the
// window and a page, and acts through keys() or emit(). Both end in settle(), so the checks see
// finished work and a fresh drawing. The panel exists only while the search is open, so panel()
// and the helpers built on it may be called only between opening and closing it.
class SearchTest : public MainWindowTest {
 protected:
  // The bindings are in place before a test opens its window, so a simulated "cmd-k" or "escape"
  // takes the same route as a real key.
  SearchTest() {
    key_bindings::Binders binders;
    binders.editor = [](kit::App& app) { app.bind_keys(kit::editor::editor_key_bindings()); };
    binders.cells_editor = cells_editor::init_cells_editor_key_bindings;
    binders.search_panel = search_panel::init_search_panel_key_bindings;
    key_bindings::init_key_bindings(t.app(), binders);
  }
  // The global state outlives the test, so a manager left in it would be seen by the next test.
  // Clearing both also does no harm in the tests that never set them.
  ~SearchTest() override {
    (void)app::state::global_state().with([](GlobalState& s) {
      s.main_window_manager = nullptr;
      s.focus_window_manager = nullptr;
    });
  }
  kit::Window& window() { return t.window(win); }
  // Waiting work runs first and the drawing comes second, so that text and focus checks see what
  // that work changed.
  void settle() {
    t.run_until_parked();
    t.draw(win);
  }
  void keys(std::string_view k) {
    t.simulate_keystrokes(win, k);
    settle();
  }
  // Needs an open page, because the current page editor is dereferenced without a check.
  void focus_page() {
    (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
      app.read(*state().current_page_editor()).focus_handle().focus(w);
    });
    settle();
  }
  const SearchPanel& panel() { return t.app().read(*state().search_panel()); }
  bool field_focused() { return panel().focus_handle(t.app()).is_focused(window()); }
  // Looks the editor up by page and not by what is current, so a page left behind can still be
  // asked. The page must have been opened before, or at() throws.
  bool suppressed(const Uuid& page) {
    return t.app().read(state().page_editors().at(page)).overlays().suppress_auto_focus();
  }
  // Sends the event from the panel entity itself, as if the user had chosen something in it. The
  // panel may be closed by the time this returns.
  void emit(search_panel::SearchPanelEvent event) {
    t.app().update(*state().search_panel(),
                   [&](SearchPanel&, kit::Context<SearchPanel>& cx) { cx.emit(event); });
    settle();
  }
};

TEST_F(SearchTest, CmdKTogglesThePanelAndGivesTheFocusBackToThePage) {
  auto page = db.page("page");
  auto root = cell("root");
  add_root(page, root);
  open();
  open_page(page);
  focus_page();

  keys("cmd-k");
  ASSERT_TRUE(state().search_panel());
  EXPECT_TRUE(field_focused());
  EXPECT_TRUE(suppressed(page));
  EXPECT_TRUE(t.query(win).has_text("Type to search cells"));
  keys("/");  // ordinary input of the field, not the cells editor's search key
  EXPECT_EQ(t.app().read(panel().search_input()).editor().text(), "/");
  ASSERT_TRUE(state().search_panel());

  keys("cmd-k");
  // The second "cmd-k" has to undo all that the first did: panel gone, flag cleared, page focused,
  // placeholder no longer drawn.
  EXPECT_FALSE(state().search_panel());
  EXPECT_FALSE(suppressed(page));
  EXPECT_TRUE(t.app().read(*state().current_page_editor()).focus_handle().is_focused(window()));
  EXPECT_FALSE(t.query(win).has_text("Type to search cells"));

  // "escape" in the field closes it the same way; the next panel starts empty.
  keys("cmd-k");
  // The "/" typed into the earlier panel must not come back.
  EXPECT_EQ(t.app().read(panel().search_input()).editor().text(), "");
  keys("escape");
  EXPECT_FALSE(state().search_panel());
  EXPECT_TRUE(t.app().read(*state().current_page_editor()).focus_handle().is_focused(window()));
}

TEST_F(SearchTest, CloseClearsTheFlagOfTheEditorFlaggedAtOpen) {
  auto first = db.page("first");
  auto second = db.page("second");
  open();
  open_page(first);
  keys("cmd-k");
  EXPECT_TRUE(suppressed(first));
  open_page(second);  // the page changes while the search is open
  keys("cmd-k");
  // The flag was set on the first page's editor, while the current one at closing is the second's.
  // Clearing only the current editor would leave the first unable to take the focus automatically.
  EXPECT_FALSE(suppressed(first));
  EXPECT_FALSE(suppressed(second));
  EXPECT_TRUE(t.app().read(state().page_editors().at(second)).focus_handle().is_focused(window()));
}

TEST_F(SearchTest, WithoutAPageThePanelTakesTheFocusAndCreatesNothing) {
  api::testing::LogCapture log(main_window_log());
  open();
  keys("cmd-k");
  ASSERT_TRUE(state().search_panel());
  EXPECT_TRUE(field_focused());
  // No page is open, so there is nowhere to put a root. The panel still closes, and the text ends
  // in a single warning.
  emit(search_panel::CreateCell{"lost"});
  EXPECT_FALSE(state().search_panel());
  EXPECT_EQ(log.lines_starting("warning Cannot create root cell from search"),
            (std::vector<std::string>{
                "warning Cannot create root cell from search: no page editor is active"}));
}

TEST_F(SearchTest, CreateCellMakesARootOfThePageWithExactlyTheText) {
  auto page = db.page("page");
  open();
  open_page(page);
  keys("cmd-k");
  // The two spaces between the words show that the text is stored as it is, without being
  // collapsed.
  emit(search_panel::CreateCell{"milk  and honey"});
  EXPECT_FALSE(state().search_panel());
  auto roots = roots_in_db(page);
  ASSERT_EQ(roots.size(), 1u);
  auto saved = other.get_cell(roots[0]);
  // Three steps: the read succeeded, the cell exists, and only then is its content compared.
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_TRUE(*saved);
  EXPECT_EQ((*saved)->content, "milk  and honey");
}

TEST_F(SearchTest, AChosenHitBecomesTheSelectedFocusRoot) {
  auto page = db.page("page");
  auto hit = cell("hit");
  app::state::testing::CallLog calls{app::state::global_state()};
  auto focus = std::make_shared<app::state::testing::FakeFocusWindow>(calls);
  auto manager = std::make_shared<MainWindowManager>(db.path());
  // This test opens its window through a manager registered in the global state instead of open(),
  // with a fake standing in for the focus window. Both are registered before the window opens.
  ASSERT_TRUE(app::state::global_state().with([&](GlobalState& s) {
    s.main_window_manager = manager;
    s.focus_window_manager = focus;
  }));
  ASSERT_TRUE(manager->open_or_focus_window(t.app()).ok());
  // The fixture's handles are filled in by hand, since settle(), keys() and state() work on them.
  win = *manager->window();
  view = *win.root(t.app());
  settle();
  open_page(page);
  keys("cmd-k");
  emit(search_panel::OpenCell{hit});
  EXPECT_FALSE(state().search_panel()) << "closed before the cell is sent";
  ASSERT_TRUE(state().focus_panel_editor());
  const auto& panel_editor = t.app().read(*state().focus_panel_editor());
  EXPECT_EQ(panel_editor.get_roots(t.app()), (std::vector<Uuid>{hit}));
  EXPECT_EQ(panel_editor.selection().selected(), PathIdentifier::root(hit));
  // The hit is selected in the focus panel, yet the keyboard goes back to the page editor.
  EXPECT_TRUE(t.app().read(*state().current_page_editor()).focus_handle().is_focused(window()));
}

TEST_F(SearchTest, TheFieldSearchesOncePerCompletedEdit) {
  open();
  keys("cmd-k");
  const auto& field = panel().search_input();
  // Three separate inputs are three edits, so the generation reaches 3 although settle() runs only
  // once after them.
  t.simulate_text(win, "a");
  t.simulate_text(win, "b");
  t.simulate_text(win, "c");
  settle();
  EXPECT_EQ(panel().search_generation(), 3u);
  EXPECT_EQ(panel().field_text(), "abc");
  EXPECT_TRUE(panel().is_searching());
  keys("left");  // moving the caret is no edit
  EXPECT_EQ(panel().search_generation(), 3u);
  keys("cmd-a backspace");  // the empty text clears the search
  EXPECT_EQ(t.app().read(field).editor().text(), "");
  EXPECT_EQ(panel().field_text(), "");
  EXPECT_FALSE(panel().is_searching());
  // Clearing the field ends the search without starting another, so the counter stays at 3.
  EXPECT_EQ(panel().search_generation(), 3u);
}

TEST_F(SearchTest, PageEditorsOfferSlashCommandsThatActOnThem) {
  auto page = db.page("page");
  open();
  open_page(page);
  const auto& provider = t.app().read(*state().current_page_editor()).completion_provider();
  ASSERT_NE(provider, nullptr);
  kit::editor::TextEditor text;
  // The offset 4 passed below is the end of "/que", where the caret would stand after typing it.
  text.set_text("/que");
  auto response = provider->completions(text, 4);
  // Found by its text and not by its position, so other offers and their order do not matter.
  auto query = std::find_if(response.items.begin(), response.items.end(), [](const auto& item) {
    return item.new_text.find("query") != std::string::npos;
  });
  ASSERT_NE(query, response.items.end());
  EXPECT_TRUE(query->on_confirm) << "the command holds the page editor";
}

}  // namespace
}  // namespace ulvane::ui::main_window
