// The docks beside the page: resize drags limited to each dock's range and restored by a
// double click, the left dock's tabs, and the reference pane with the newest cell on top.

#include <gtest/gtest.h>

#include "src/ui/main_window/docks.hpp"
#include "src/ui/main_window/manager.hpp"
#include "tests/app/shell/fakes.hpp"
#include "tests/ui/main_window/window_fixture.hpp"

namespace ulvane::ui::main_window {
namespace {

// Sends simulated mouse and key input to a headless main window and checks the result in its
// state, its docks and the drawn nodes. Positions come from the last drawn layout, so the window
// has to be open and drawn before centre_of can find a node. After input, run_until_parked lets
// queued work finish and draw lays out the new frame; open_reference and show_focus_panel do both
// themselves, while the tests do them by hand after clicks and drags.
class DocksTest : public MainWindowTest {
 protected:
  // A missing node fails the test with its id but lets it run on with a default point. Otherwise
  // the centre is the origin plus half the size: a node at 100 with width 40 gives 120.
  kit::Point centre_of(const std::string& id) {
    const kit::Node* node = t.query(win).by_id(id);
    EXPECT_TRUE(node) << id;
    if (!node) return {};
    const auto& b = node->layout.bounds;
    return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  }
  float left_width() { return t.app().read(state().left_dock()).width(); }
  float right_width() { return t.app().read(state().right_dock()).width(); }
  // Shows a focus panel (over no roots) so the right dock takes room.
  void show_focus_panel() {
    (void)win.update_root(
        t.app(), [](MainWindow& self, kit::Window& w, kit::Context<MainWindow>& cx) {
          self.update_focus_panel(std::make_shared<app::state::testing::FakeRootsModel>(), w, cx);
        });
    t.run_until_parked();
    t.draw(win);
  }
  void open_reference(const Uuid& id) {
    (void)win.update_root(t.app(),
                          [&](MainWindow& self, kit::Window& w, kit::Context<MainWindow>& cx) {
                            self.open_in_reference_pane(id, w, cx);
                          });
    t.run_until_parked();
    t.draw(win);
  }
  std::vector<Uuid> reference_roots() {
    return t.app().read(*state().reference_editor()).get_roots(t.app());
  }
  std::optional<cells_editor::PathIdentifier> reference_selection() {
    return t.app().read(*state().reference_editor()).selection().selected();
  }
};

TEST_F(DocksTest, DragsStayInsideEachDocksLimitsAndADoubleClickRestores) {
  auto page = db.page("page");
  open();
  open_page(page);
  show_focus_panel();
  const float body_width = t.query(win).by_id("main-window-body")->layout.bounds.size.width;

  struct Case {
    const char* handle;
    std::vector<float> xs;      // pointer positions during one drag
    std::vector<float> widths;  // the dock's width after each
    bool left;
  };
  // The left dock is as wide as the pointer's x, held between 150 and 500: 20 gives 150 and 790.4
  // gives 500. The right dock is measured from the right edge at 800, held between 200 and 700:
  // 500 gives 300, 790 leaves 10 and gives 200, 10 leaves 790 and gives 700.
  const Case cases[] = {
      {"sidebar-resize-handle", {300, 20, 790.4f}, {300, 150, 500}, true},
      {"focus-panel-resize-handle", {500, 790, 10}, {300, 200, 700}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    const kit::Point from = centre_of(c.handle);
    const float before = c.left ? left_width() : right_width();
    t.simulate_mouse_down(win, from);
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      // Each width follows from the pointer's position alone, not from the width before it, so a
      // move that hit a limit does not shift the next one. The left button is passed to mark it as
      // held.
      t.simulate_mouse_move(win, {c.xs[i], from.y}, kit::MouseButton::Left);
      t.run_until_parked();
      t.draw(win);
      EXPECT_EQ(c.left ? left_width() : right_width(), c.widths[i]) << "move " << i;
    }
    // While dragging, the page and the dock's content keep the widths the drag began with.
    EXPECT_TRUE(state().dock_resize_active());
    // Both docks start each case at their default widths, 240 and 350, because the double click at
    // the end of the loop body restores the one just dragged. The figure stays fixed while the
    // dragged dock changes: a body 800 wide keeps 210 for the page.
    EXPECT_EQ(state().resize_center_width(), body_width - 240 - 350);
    if (c.left) {
      EXPECT_EQ(t.app().read(state().left_dock()).drag_start_width(), before);
    } else {
      EXPECT_EQ(t.app().read(state().right_dock()).drag_start_width(), before);
    }
    t.simulate_mouse_up(win, {c.xs.back(), from.y});
    t.run_until_parked();
    t.draw(win);
    EXPECT_FALSE(state().dock_resize_active());
    EXPECT_EQ(state().resize_center_width(), std::nullopt);
    EXPECT_FALSE(t.app().read(state().left_dock()).is_resizing());
    EXPECT_FALSE(t.app().read(state().right_dock()).is_resizing());

    // Back to the default width, wherever the handle is now; a single click changes nothing.
    const float dragged = c.left ? left_width() : right_width();
    // The handle moved with the dock's edge, so its centre is looked up again in the frame drawn
    // after the release.
    t.simulate_click(win, centre_of(c.handle));
    t.run_until_parked();
    EXPECT_EQ(c.left ? left_width() : right_width(), dragged);
    t.simulate_click(win, centre_of(c.handle), kit::MouseButton::Left, {}, 2);
    t.run_until_parked();
    t.draw(win);
    EXPECT_EQ(c.left ? left_width() : right_width(), c.left ? 240 : 350);
  }
}

TEST_F(DocksTest, AReleaseNoListenerSawEndsTheResizeAtTheNextRender) {
  auto page = db.page("page");
  open();
  open_page(page);
  const kit::Point from = centre_of("sidebar-resize-handle");
  t.simulate_mouse_down(win, from);
  // The handle's centre lies on the dock's edge at 240, so 60 to the right gives the width of 300
  // checked at the end.
  t.simulate_mouse_move(win, {from.x + 60, from.y}, kit::MouseButton::Left);
  t.run_until_parked();
  t.draw(win);
  ASSERT_TRUE(state().dock_resize_active());
  // Without a focus panel the right dock takes no room and has no handle.
  EXPECT_EQ(state().resize_center_width(),
            t.query(win).by_id("main-window-body")->layout.bounds.size.width - 240);
  EXPECT_EQ(t.query(win).by_id("focus-panel-resize-handle"), nullptr);

  t.app().set_active_drag(std::nullopt);  // released outside the window
  // No mouse-up reaches the window here, so it is the render that has to notice that the drag is
  // gone; refresh asks for one.
  t.window(win).refresh();
  t.draw(win);
  EXPECT_FALSE(state().dock_resize_active());
  EXPECT_FALSE(t.app().read(state().left_dock()).is_resizing());
  EXPECT_EQ(t.app().read(state().left_dock()).drag_start_width(), std::nullopt);
  // Ending the resize this way keeps the dragged width rather than going back to 240.
  EXPECT_EQ(left_width(), 300);
}

TEST_F(DocksTest, ReferencePaneShowsTheNewestFirstAndKeepsItsTab) {
  auto page = db.page("page");
  auto a = cell("a");
  auto b = cell("b");
  auto c = cell("c");
  open();
  EXPECT_EQ(state().left_dock_tab(), LeftDockTab::Explorer);

  // Before any reference the tab shows a placeholder; clicking the active tab changes nothing.
  t.simulate_click(win, centre_of("left-dock-tab-reference"));
  t.run_until_parked();
  t.draw(win);
  EXPECT_EQ(state().left_dock_tab(), LeftDockTab::Reference);
  EXPECT_TRUE(t.query(win).has_text("No reference"));
  t.simulate_click(win, centre_of("left-dock-tab-explorer"));
  // The second click finds the tab already active and must not switch away from it.
  t.simulate_click(win, centre_of("left-dock-tab-explorer"));
  t.run_until_parked();
  t.draw(win);
  EXPECT_EQ(state().left_dock_tab(), LeftDockTab::Explorer);
  EXPECT_TRUE(t.query(win).has_text("page")) << "the explorer shows the sidebar";

  // Each call puts its cell on top, so opening a, b and c in turn lists c, b, a.
  for (const Uuid& id : {a, b, c}) open_reference(id);
  EXPECT_EQ(state().left_dock_tab(), LeftDockTab::Reference);
  EXPECT_EQ(reference_roots(), (std::vector<Uuid>{c, b, a}));
  EXPECT_EQ(reference_selection(), cells_editor::PathIdentifier::root(c));
  EXPECT_TRUE(t.query(win).has_text("c"));

  // A cell already there is selected and focused, not added again.
  open_reference(a);
  EXPECT_EQ(reference_roots(), (std::vector<Uuid>{c, b, a}));
  EXPECT_EQ(reference_selection(), cells_editor::PathIdentifier::root(a));
  EXPECT_TRUE(
      t.app().read(*state().reference_editor()).focus_handle().contains_focused(t.window(win)));

  // A page opened afterwards leaves the dock on the reference tab.
  open_page(page);
  EXPECT_EQ(state().left_dock_tab(), LeftDockTab::Reference);
}

TEST_F(DocksTest, ManagerOpensReferencesInTheWindowItHolds) {
  auto a = cell("a");
  MainWindowManager manager(db.path());
  ASSERT_TRUE(manager.open_or_focus_window(t.app()).ok());
  t.run_until_parked();
  ASSERT_TRUE(manager.open_in_reference_pane(a, t.app()).ok());
  // This window was opened by the manager and not through the fixture's open, so its view is
  // fetched from the manager's handle and read directly.
  auto shown = *manager.window()->root(t.app());
  const auto& editor = t.app().read(shown).reference_editor();
  ASSERT_TRUE(editor);
  EXPECT_EQ(t.app().read(*editor).get_roots(t.app()), (std::vector<Uuid>{a}));
  EXPECT_EQ(t.app().read(shown).left_dock_tab(), LeftDockTab::Reference);
}

TEST_F(DocksTest, AClickOnTheTitleRenamesThePageAndEscapeCancels) {
  auto page = db.page("Plans");
  open();
  EXPECT_TRUE(t.query(win).has_text("Select a page from the sidebar"));
  EXPECT_EQ(t.query(win).by_id("page-title-label"), nullptr) << "no title row without a page";
  open_page(page);

  t.simulate_click(win, centre_of("page-title-label"));
  t.run_until_parked();
  t.draw(win);
  ASSERT_TRUE(state().title_editor());
  t.simulate_keystrokes(win, "escape");
  t.run_until_parked();
  EXPECT_EQ(state().title_editor(), std::nullopt);
  EXPECT_EQ(title_in_db(page), "Plans");

  // The label has to be drawn again after the cancelled edit before its centre can be looked up.
  t.draw(win);
  t.simulate_click(win, centre_of("page-title-label"));
  t.run_until_parked();
  t.draw(win);
  t.simulate_text(win, "Holidays");  // replaces the selected title
  t.simulate_keystrokes(win, "enter");
  t.run_until_parked();
  t.draw(win);
  EXPECT_EQ(title_in_db(page), "Holidays");
  EXPECT_TRUE(t.query(win).has_text("Holidays"));
}

}  // namespace
}  // namespace ulvane::ui::main_window
