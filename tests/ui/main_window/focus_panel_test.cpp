// The focus panel over the focus roots (a fake focus window holds them): made once and
// refreshed after, selecting roots only, and saving what is left when a root leaves it.

#include <gtest/gtest.h>

#include "src/app/state/global_state.hpp"
#include "src/ui/cells_editor/keybindings.hpp"
#include "src/ui/main_window/manager.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/ui/main_window/window_fixture.hpp"

namespace ulvane::ui::main_window {
namespace {

using app::state::GlobalState;
using cells_editor::PathIdentifier;

class FocusPanelTest : public MainWindowTest {
 protected:
  FocusPanelTest() {
    cells_editor::init_cells_editor_key_bindings(t.app());
    manager = std::make_shared<MainWindowManager>(db.path());
    install(manager, focus);
    focus->model = std::make_shared<app::state::testing::FakeRootsModel>();
  }
  ~FocusPanelTest() override { install(nullptr, nullptr); }

  static void install(std::shared_ptr<app::state::MainWindowManager> main_window,
                      std::shared_ptr<app::state::CellFocusWindowManager> focus_window) {
    EXPECT_TRUE(app::state::global_state().with([&](GlobalState& s) {
      s.main_window_manager = std::move(main_window);
      s.focus_window_manager = std::move(focus_window);
    }));
  }
  void open_managed() {
    ASSERT_TRUE(manager->open_or_focus_window(t.app()).ok());
    win = *manager->window();
    view = *win.root(t.app());
    t.run_until_parked();
    t.draw(win);
  }
  void refresh() {
    manager->update_focus_panel(focus->model, t.app());
    t.run_until_parked();
    t.draw(win);
  }
  const CellsEditor& panel() { return t.app().read(*state().focus_panel_editor()); }
  std::optional<PathIdentifier> selected() { return panel().selection().selected(); }
  std::vector<std::vector<Uuid>> saved_paths() {
    auto paths = backend::global_cell_manager(t.app()).load_focus_window_root_paths();
    EXPECT_TRUE(paths.ok()) << paths.error();
    return paths.ok() ? *paths : std::vector<std::vector<Uuid>>{};
  }

  app::state::testing::CallLog calls{app::state::global_state()};
  std::shared_ptr<app::state::testing::FakeFocusWindow> focus =
      std::make_shared<app::state::testing::FakeFocusWindow>(calls);
  std::shared_ptr<MainWindowManager> manager;
};

TEST_F(FocusPanelTest, MadeOnceSelectingTheLastRootAndRefreshedAfter) {
  open_managed();
  EXPECT_EQ(state().focus_panel_editor(), std::nullopt);
  EXPECT_EQ(t.query(win).by_id("right-dock"), nullptr);

  refresh();  // no roots yet
  ASSERT_TRUE(state().focus_panel_editor());
  EXPECT_EQ(selected(), std::nullopt);
  EXPECT_TRUE(t.query(win).by_id("right-dock"));
  EXPECT_NE(panel().completion_provider(), nullptr);

  auto a = cell("a");
  auto x = cell("x");
  auto b = cell("b", x);
  auto c = cell("c");
  focus->model->roots = {PathIdentifier::root(a), PathIdentifier{{x, b}}, PathIdentifier::root(c)};
  const auto first = *state().focus_panel_editor();
  refresh();
  EXPECT_TRUE(*state().focus_panel_editor() == first) << "the panel is made once";
  EXPECT_EQ(panel().get_roots(t.app()), (std::vector<Uuid>{a, b, c}));
  EXPECT_EQ(panel().get_root_paths(t.app())[1], (PathIdentifier{{x, b}}));

  // Only roots are selected by id; a selection stays through a refresh.
  manager->select_focus_panel_root(a, t.app());
  EXPECT_EQ(selected(), PathIdentifier::root(a));
  manager->select_focus_panel_root(x, t.app());  // only an ancestor of a root
  EXPECT_EQ(selected(), PathIdentifier::root(a));
  refresh();
  EXPECT_EQ(selected(), PathIdentifier::root(a));
}

TEST_F(FocusPanelTest, FirstPanelOverRootsSelectsTheLast) {
  auto a = cell("a");
  auto b = cell("b");
  auto c = cell("c");
  focus->model->roots = {PathIdentifier::root(a), PathIdentifier::root(b), PathIdentifier::root(c)};
  open_managed();
  refresh();
  EXPECT_EQ(selected(), PathIdentifier::root(c));
  EXPECT_TRUE(t.query(win).has_text("c"));
}

TEST_F(FocusPanelTest, RootsLeavingThePanelAreSavedOutOfTheFocusRoots) {
  auto a = cell("a");
  auto d = cell("d", a);
  auto e = cell("e");
  // The second root's path passes through the first: it stays when the first goes.
  focus->model->roots = {PathIdentifier::root(a), PathIdentifier{{a, d}}, PathIdentifier::root(e)};
  open_managed();
  refresh();

  // Cut out with "d d" from the panel.
  manager->select_focus_panel_root(a, t.app());
  (void)win.update(t.app(), [&](kit::Window& w, kit::App& app) {
    app.read(*state().focus_panel_editor()).focus_handle().focus(w);
  });
  t.draw(win);
  t.simulate_keystrokes(win, "d d");
  t.run_until_parked();
  EXPECT_EQ(panel().get_roots(t.app()), (std::vector<Uuid>{d, e}));
  EXPECT_EQ(saved_paths(), (std::vector<std::vector<Uuid>>{{a, d}, {e}}));
  auto log = calls.take();
  EXPECT_NE(std::find(log.begin(), log.end(), "focus.reload_root_paths_from_config"), log.end());

  // Deleted in the panel: the fake's roots still hold every path, so both removals are seen.
  focus->model->roots = {PathIdentifier{{a, d}}, PathIdentifier::root(e)};
  cells_editor::EditorClipboard::perform_delete(e, std::nullopt, state().focus_panel_editor()->downgrade(), t.app());
  t.run_until_parked();
  EXPECT_EQ(saved_paths(), (std::vector<std::vector<Uuid>>{{a, d}}));
}

TEST_F(FocusPanelTest, ClosingHandsOverToTheFocusWindowAndActivationTakesItBack) {
  auto a = cell("a");
  focus->model->roots = {PathIdentifier::root(a)};
  open_managed();
  calls.take();

  // The close button only hides: the focus window comes up (opened, as it did not exist).
  EXPECT_FALSE(t.simulate_close_request(win));
  EXPECT_FALSE(manager->is_visible());
  EXPECT_TRUE(focus->open);
  EXPECT_TRUE(focus->visible);

  // Shown and activated again, the window takes the roots into its panel and hides the focus
  // window.
  ASSERT_TRUE(manager->open_or_focus_window(t.app()).ok());
  t.activate(win);
  t.run_until_parked();
  t.draw(win);
  EXPECT_TRUE(manager->is_visible());
  EXPECT_FALSE(focus->visible);
  ASSERT_TRUE(state().focus_panel_editor());
  EXPECT_EQ(panel().get_roots(t.app()), (std::vector<Uuid>{a}));
  EXPECT_EQ(selected(), PathIdentifier::root(a));
}

}  // namespace
}  // namespace ulvane::ui::main_window
