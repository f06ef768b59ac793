// A root replaced in the main window's focus panel from the completion menu stays replaced:
// the focus roots are saved as the panel shows them, so a refresh keeps the change.

#include <gtest/gtest.h>

#include "src/app/state/global_state.hpp"
#include "src/ui/focus_window/manager.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/manager.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

using app::state::GlobalState;

class FocusPanelRootsTest : public EditorTest {
 protected:
  FocusPanelRootsTest() : EditorTest(KeyMap::Program) {
    (void)manager().delete_app_data("focus_window_config");
    install(main, focus);
  }
  ~FocusPanelRootsTest() override { install(nullptr, nullptr); }

  static void install(std::shared_ptr<app::state::MainWindowManager> main_window,
                      std::shared_ptr<app::state::CellFocusWindowManager> focus_window) {
    EXPECT_TRUE(app::state::global_state().with([&](GlobalState& s) {
      s.main_window_manager = std::move(main_window);
      s.focus_window_manager = std::move(focus_window);
    }));
  }
  // The main window with the saved focus roots in its panel, the panel holding the keys.
  void open_main_window() {
    ASSERT_TRUE(main->open_or_focus_window(t.app()).ok());
    main_win = *main->window();
    focus->reload_root_paths_from_config(t.app());
    refresh();
    panel = *t.app().read(*main_win.root(t.app())).focus_panel_editor();
    (void)main_win.update(
        t.app(), [&](kit::Window& w, kit::App& app) { app.read(panel).focus_handle().focus(w); });
    t.draw(main_win);
  }
  void refresh() {
    main->update_focus_panel(focus->get_or_init_focus_roots_model(t.app()), t.app());
    t.run_until_parked();
    t.draw(main_win);
  }
  std::vector<Uuid> panel_roots() { return t.app().read(panel).get_roots(t.app()); }
  std::vector<std::vector<Uuid>> saved_paths() {
    auto paths = manager().load_focus_window_root_paths();
    EXPECT_TRUE(paths.ok()) << paths.error();
    return paths.ok() ? *paths : std::vector<std::vector<Uuid>>{};
  }
  void type(std::string_view keys_text) { t.simulate_keystrokes(main_win, keys_text); }
  // A word no other test's cells hold, so the link menu lists this test's cell alone.
  static std::string word() {
    std::string w = "fp";
    for (char c : base::Uuid::generate_v4().to_string().substr(0, 8))
      w += static_cast<char>('a' + (c >= 'a' ? c - 'a' + 10 : c - '0'));
    return w;
  }

  std::shared_ptr<main_window::MainWindowManager> main =
      std::make_shared<main_window::MainWindowManager>(editor_server().db_path);
  std::shared_ptr<focus_window::FocusWindowManager> focus =
      std::make_shared<focus_window::FocusWindowManager>(app::state::global_state());
  kit::WindowHandle<main_window::MainWindow> main_win;
  kit::Entity<CellsEditor> panel;
};

TEST_F(FocusPanelRootsTest, ARootReplacedFromTheMenuIsSavedToTheFocusRoots) {
  struct Case {
    const char* name;
    const char* key;
    bool new_cell;  // a new reference or embed takes the place, else the chosen cell itself
  };
  for (const Case& c : {Case{"as a reference", "cmd-r", true}, Case{"as an embed", "cmd-e", true},
                        Case{"with the chosen cell", "cmd-enter", false}}) {
    SCOPED_TRACE(c.name);
    const std::string w = word();
    Uuid target = put(w + " target");
    Uuid first = put("first");
    Uuid second = put("second");
    ASSERT_TRUE(manager().save_focus_window_root_paths({{first}, {second}}));
    open_main_window();
    ASSERT_EQ(panel_roots(), (std::vector<Uuid>{first, second}));
    t.app().update(panel, [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.selection().select_and_reveal(e, PathIdentifier::root(first), cx);
    });
    type("i");
    ASSERT_TRUE(t.app().read(panel).editing().is_editing());
    t.simulate_text(main_win, " " + w);
    type(c.key);
    t.run_until_parked();

    auto roots = panel_roots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[1], second);
    if (c.new_cell)
      EXPECT_NE(roots[0], first);
    else
      EXPECT_EQ(roots[0], target);
    EXPECT_EQ(saved_paths(), (std::vector<std::vector<Uuid>>{{roots[0]}, {second}}));
    // The next refresh of the panel keeps it.
    refresh();
    EXPECT_EQ(panel_roots(), roots);
  }
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
