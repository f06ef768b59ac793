// "shift-w" hands the selected cell to the focus window as a path from the top of its tree.

#include <gtest/gtest.h>

#include "src/ui/cells_editor/log.hpp"
#include "tests/api/log_capture.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

using app::state::GlobalState;

class FocusHandoffTest : public EditorTest {
 protected:
  FocusHandoffTest() { install(main, focus); }
  ~FocusHandoffTest() override { install(nullptr, nullptr); }

  static void install(std::shared_ptr<app::state::MainWindowManager> main_window,
                      std::shared_ptr<app::state::CellFocusWindowManager> focus_window) {
    EXPECT_TRUE(app::state::global_state().with([&](GlobalState& s) {
      s.main_window_manager = std::move(main_window);
      s.focus_window_manager = std::move(focus_window);
    }));
  }
  void select(const PathIdentifier& path) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>&) { e.selection().select(path); });
  }
  // The paths the focus window holds after "shift-w".
  std::vector<PathIdentifier> add() {
    keys("shift-w");
    t.run_until_parked();
    return focus->model ? focus->model->roots : std::vector<PathIdentifier>{};
  }

  app::state::testing::CallLog calls{app::state::global_state()};
  std::shared_ptr<app::state::testing::FakeMainWindow> main =
      std::make_shared<app::state::testing::FakeMainWindow>(calls);
  std::shared_ptr<app::state::testing::FakeFocusWindow> focus =
      std::make_shared<app::state::testing::FakeFocusWindow>(calls);
};

TEST_F(FocusHandoffTest, SelectionsBecomeAbsolutePaths) {
  Uuid top = put("top");
  Uuid r = put("r", top);  // a root that sits inside another tree
  Uuid c = put("c", r);
  Uuid g = put("g", c);
  Uuid plain = put("plain");
  Uuid child = put("child", plain);
  open({r, plain});

  select(PathIdentifier{{r, c, g}});
  EXPECT_EQ(add(), (std::vector<PathIdentifier>{{{top, r, c, g}}}));
  select(PathIdentifier::root(r));
  EXPECT_EQ(add().back(), (PathIdentifier{{top, r}}));
  select(PathIdentifier{{plain, child}});
  EXPECT_EQ(add().back(), (PathIdentifier{{plain, child}}));
  // The focus window opened once, and nothing ran under the global-state lock (the fakes
  // check that on every call).
  EXPECT_EQ(std::count(calls.calls.begin(), calls.calls.end(), "focus.open_or_focus_window"), 1);
  // The same cell twice is handed over twice; the focus window decides about duplicates.
  EXPECT_EQ(add().size(), 4u);
}

TEST_F(FocusHandoffTest, ARootWithoutAStoredPathAddsNothing) {
  Uuid r = put("r");
  open({r});
  t.app().update(state().model(), [&](CellsEditorModel& model, kit::Context<CellsEditorModel>&) {
    model.root_paths.clear();
  });
  api::testing::LogCapture log(editor_log());
  EXPECT_TRUE(add().empty());
  EXPECT_EQ(log.lines_starting("error Failed to resolve selected path to absolute path").size(),
            1u);
  EXPECT_TRUE(calls.calls.empty());
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
