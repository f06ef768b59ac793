/*
 * Opens, draws and inspects a focus window on behalf of the tests derived from the fixture. The
 * constructor clears the saved keys, installs the manager into the shared state and registers the
 * fake main window there. After that, open creates the window, runs pending work and draws it, and
 * the accessors reach window, view and editor through the manager's current handle and view. They
 * dereference these unchecked, so they need an open window, and a reference kept from before a
 * reopen must be fetched again.
 */
#pragma once
// The focus window in a headless App on the virtual clock: the real manager installed in a
// shell state of the test's own, a fake main window, and the real cell manager talking to a
// server in-process.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/ui/focus_window/manager.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/support/cell_manager_test.hpp"

namespace ulvane::ui::focus_window::testing {

// The static starts the server on first use and keeps it for later tests, so data saved by one
// test would still be there for the next without the deletes in the constructor.
inline const ulvane::testing::TestServer& focus_server() {
  static const auto server = ulvane::testing::start_test_server("ulvane-focus-window");
  return server;
}

class FocusWindowTest : public ulvane::testing::CellManagerTest {
 protected:
  FocusWindowTest() : CellManagerTest(focus_server()) {
    // Every test starts without saved roots or mode.
    (void)cells().delete_app_data("focus_window_config");
    (void)cells().delete_app_data("focus_window_mode");
    manager = install_focus_window_manager(state);
    (void)state.with([&](app::state::GlobalState& s) { s.main_window_manager = main; });
  }

  std::vector<std::vector<Uuid>> saved_roots() {
    auto loaded = cells().load_focus_window_root_paths();
    EXPECT_TRUE(loaded.ok());
    return loaded ? *loaded : std::vector<std::vector<Uuid>>{};
  }
  // A failed load gives nullopt too, but also fails the test; an absent key gives nullopt alone.
  std::optional<std::string> saved_key(const std::string& key) {
    auto loaded = cells().load_app_data(key);
    EXPECT_TRUE(loaded.ok());
    return loaded ? *loaded : std::nullopt;
  }

  void open() {
    auto opened = manager->open_or_focus_window(app());
    ASSERT_TRUE(opened.ok()) << opened.error();
    t.run_until_parked();
    draw();
  }
  kit::WindowHandle<CellFocusWindow> handle() { return *manager->window_handle(); }
  kit::Window& window() { return t.window(handle()); }
  kit::HeadlessWindow& platform_window() { return t.platform_window(handle()); }
  void draw() {
    // Skips drawing when the manager holds no handle, or holds one whose window the app no longer
    // knows.
    if (manager->window_handle() && app().window(handle().id())) t.draw(handle());
  }
  kit::Entity<CellFocusWindow> view() { return *manager->view(); }
  CellFocusWindow& view_state() { return const_cast<CellFocusWindow&>(app().read(view())); }
  const CellsEditor& editor() { return app().read(view_state().cells_editor()); }
  std::vector<Uuid> roots() { return editor().get_roots(app()); }
  template <typename F>
  void with_view(F&& fn) {
    ASSERT_TRUE(manager->window_handle()
                    ->update_root(app(),
                                  [&](CellFocusWindow& v, kit::Window& w,
                                      kit::Context<CellFocusWindow>& cx) { fn(v, w, cx); })
                    .ok());
  }
  void select(const PathIdentifier& path) {
    app().update(view_state().cells_editor(), [&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.selection().select(path);
      cx.notify();
    });
  }

  // Has to stay ahead of calls and main: members are initialised in declaration order, and calls
  // takes state while main takes calls.
  app::state::SharedState state{"focus window test state"};
  app::state::testing::CallLog calls{state};
  std::shared_ptr<app::state::testing::FakeMainWindow> main =
      std::make_shared<app::state::testing::FakeMainWindow>(calls);
  std::shared_ptr<FocusWindowManager> manager;
  api::testing::LogCapture log{api::named_logger("ulvane::ui::focus_window::manager")};
  api::testing::LogCapture view_log{api::named_logger("ulvane::ui::focus_window")};
};

}  // namespace ulvane::ui::focus_window::testing
