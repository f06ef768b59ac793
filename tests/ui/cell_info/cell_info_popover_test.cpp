// The cell information panel: what it shows, where it opens, and that it stays put for the
// same path.

#include <gtest/gtest.h>

#include "src/ui/cell_info/cell_info_popover.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cell_info {
namespace {

class CellInfoTest : public cells_editor::testing::EditorTest {
 protected:
  std::optional<kit::Point> origin() {
    auto popover =
        t.app().update(editor, [](CellsEditor& e, auto&) { return e.overlays().cell_info(); });
    if (!popover) return std::nullopt;
    return t.app().read(*popover).origin();
  }
  const kit::Node* panel() {
    t.draw_if_dirty(win);
    return t.query(win).by_id("cell-info-popover");
  }
  void select(std::optional<PathIdentifier> path) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      e.selection().select(std::move(path));
      cx.notify();
    });
  }
  void build(const PathIdentifier& path, float x, float y) {
    update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
      build_cell_info_popover(e, path, x, y, cx);
    });
  }
};

TEST_F(CellInfoTest, ShowsTheSelectedCellsIdCentredAndOnlyWithASelection) {
  Uuid root = put("root");
  Uuid child = put("child", root);
  Uuid grandchild = put("grandchild", child);
  Uuid other = put("other");
  open({root, other});
  select(std::nullopt);
  keys("shift-k");
  EXPECT_EQ(origin(), std::nullopt);

  select(PathIdentifier{{root, child, grandchild}});
  keys("shift-k");
  EXPECT_EQ(origin(), (kit::Point{400, 300}));
  ASSERT_NE(panel(), nullptr);
  EXPECT_TRUE(t.query(win).has_text(grandchild.to_string()));
  EXPECT_TRUE(t.query(win).has_text("Cell ID:"));

  // The same path again: the panel keeps its place.
  build(PathIdentifier{{root, child, grandchild}}, 10, 10);
  EXPECT_EQ(origin(), (kit::Point{400, 300}));
  // Another cell: the panel shows it, centred again.
  build(PathIdentifier::root(other), 10, 10);
  select(PathIdentifier{{root, child}});
  keys("shift-k");
  EXPECT_EQ(origin(), (kit::Point{400, 300}));
  EXPECT_TRUE(t.query(win).has_text(child.to_string()));
  // A press on the panel does not reach the rows.
  t.simulate_click(win, t.center_of(win, "cell-info-popover"));
  EXPECT_EQ(state().selection().selected(), (PathIdentifier{{root, child}}));
  // The next change of the modifiers closes it: Option with no row under the mouse shows nothing.
  t.simulate_modifiers(win, {.alt = true});
  EXPECT_EQ(origin(), std::nullopt);
  EXPECT_EQ(panel(), nullptr);
}

TEST_F(CellInfoTest, EmptyPathAndTheWindowsEdge) {
  Uuid root = put("root");
  open({root});
  build(PathIdentifier{}, 10, 10);
  ASSERT_NE(panel(), nullptr);
  EXPECT_TRUE(t.query(win).has_text("No cell selected"));
  build(PathIdentifier::root(root), 795, 595);
  const kit::Node* node = panel();
  ASSERT_NE(node, nullptr);
  const auto& bounds = node->layout.bounds;
  EXPECT_LE(bounds.origin.x + bounds.size.width, 800 - 8 + 0.5f);
  EXPECT_LE(bounds.origin.y + bounds.size.height, 600 - 8 + 0.5f);
}

}  // namespace
}  // namespace ulvane::ui::cell_info
