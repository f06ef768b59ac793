// Breadcrumbs: shortened texts, each cell kind's crumb text from the real cell manager, the
// crumbs and separators of a path, and what a click on a crumb does to the editor's roots.

#include <gtest/gtest.h>

#include "src/ui/breadcrumb/cell_breadcrumb.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::breadcrumb {
namespace {

// What a rendered tree shows, flattened: the non-empty texts and ids in drawing order, parents
// before children. The two lists are filled separately, so equal positions need not belong to the
// same node.
struct Shape {
  std::vector<std::string> texts;
  std::vector<std::string> ids;
};
void collect(const kit::Node& node, Shape& shape) {
  if (!node.id.empty()) shape.ids.push_back(node.id);
  if (!node.text().empty()) shape.texts.push_back(node.text());
  for (const auto& child : node.children) collect(*child, shape);
}
Shape shape_of(const std::vector<kit::Element>& elements) {
  Shape shape;
  for (const auto& el : elements) collect(el.node(), shape);
  return shape;
}

TEST(BreadcrumbText, CutsByCharactersNotBytes) {
  const std::string thirty(30, 'x');
  EXPECT_EQ(CellBreadcrumbData::truncate_text(thirty, 30), thirty);
  // The dots count towards the limit: 31 characters become 27 plus three dots, which is 30 again.
  EXPECT_EQ(CellBreadcrumbData::truncate_text(thirty + "y", 30), std::string(27, 'x') + "...");
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "项";
  // Each of these characters takes three bytes in UTF-8, so the 27 that are kept end at byte 81. A
  // cut by bytes could split one.
  EXPECT_EQ(CellBreadcrumbData::truncate_text(wide, 30), wide.substr(0, 27 * 3) + "...");
}

TEST(BreadcrumbText, SearchResultCrumbsAreInert) {
  const Uuid a = Uuid::generate_v4(), b = Uuid::generate_v4(), c = Uuid::generate_v4();
  auto shape =
      shape_of(render_search_result_breadcrumb({a, b, c}, {{a, "Top"}, {c, "Leaf"}}, 30, false));
  // The middle id has no entry in the names passed in, so it gets the placeholder instead of being
  // dropped. The last cell is shown too, unlike in the clickable path.
  EXPECT_EQ(shape.texts, (std::vector<std::string>{"Top", "[Unknown]", "Leaf"}));
  for (const auto& id : shape.ids) EXPECT_EQ(id.find("breadcrumb-item"), std::string::npos);
}

class BreadcrumbTest : public cells_editor::testing::EditorTest {};

TEST_F(BreadcrumbTest, EachCellKindHasItsCrumbText) {
  Uuid markdown = put("# Title with **bold**");
  // The ref and the embed have no content of their own; their crumb text has to come from the
  // markdown cell given as target.
  Uuid ref = put("", std::nullopt, api::CellType::ref(), markdown);
  Uuid embed = put("", std::nullopt, api::CellType::embed(), markdown);
  Uuid query = put(R"({"title":"*My* query","sql":"SELECT id FROM cells"})", std::nullopt,
                   api::CellType::query());
  Uuid broken = put("not json", std::nullopt, api::CellType::query());
  struct Case {
    Uuid id;
    std::string text;
  };
  const Case cases[] = {
      {markdown, "Title with bold"},
      {ref, "# Title with **bold**"},  // the target's raw Markdown
      {embed, "# Title with **bold**"},
      {query, "My query"},
      {broken, "[Invalid Query]"},
      {Uuid::generate_v4(), "[Unknown Cell]"},
  };
  // The last case uses an id that was never stored, so a missing cell must give a placeholder too.
  for (const auto& c : cases) EXPECT_EQ(get_cell_breadcrumb_content(c.id, t.app()), c.text);
}

TEST_F(BreadcrumbTest, CrumbsForAllButTheLastCellAndTheirClicks) {
  Uuid top = put("Top");
  Uuid middle = put("Middle", top);
  Uuid lower = put("Lower", middle);
  Uuid leaf = put("Leaf", lower);
  open({leaf});
  // Root first, leaf last. Only the leaf is open in the editor, so its ancestors are known to the
  // view through this path alone.
  const PathIdentifier full{{top, middle, lower, leaf}};
  auto data = breadcrumb_data_for(full, t.app());
  auto shape = shape_of(render_clickable_breadcrumb(data, 30, editor.downgrade(), full));
  EXPECT_EQ(shape.texts, (std::vector<std::string>{"Top", "Middle", "Lower"}));
  EXPECT_EQ(
      std::count_if(shape.ids.begin(), shape.ids.end(),
                    [](const std::string& id) { return id.starts_with("breadcrumb-separator"); }),
      2);
  // A path of two cells leaves a single crumb, Top, since the last cell is left out.
  EXPECT_EQ(shape_of(render_clickable_breadcrumb(
                         breadcrumb_data_for(PathIdentifier{{top, leaf}}, t.app()), 30,
                         editor.downgrade(), full))
                .texts.size(),
            1u);

  // Cmd+Click on the first crumb opens the top cell as a new root; the clicked root stays.
  update([&](cells_editor::CellsEditor& e, kit::Context<cells_editor::CellsEditor>& cx) {
    // The number counts the path's cells up to and including the clicked one: 1 means Top, 2 means
    // Middle.
    open_breadcrumb_cell_as_root(e, full.path, 1, true, cx);
  });
  EXPECT_EQ(roots(), (std::vector<std::string>{"Top", "Leaf"}));
  // A plain click on it cuts the leaf's root back to the top cell.
  update([&](cells_editor::CellsEditor& e, kit::Context<cells_editor::CellsEditor>& cx) {
    open_breadcrumb_cell_as_root(e, full.path, 2, false, cx);
  });
  // Leaf, the last cell of the path, has been replaced by Middle in its own position. Top, the
  // root added by the first click, is untouched, so the second step depends on the first.
  EXPECT_EQ(roots(), (std::vector<std::string>{"Top", "Middle"}));
}

}  // namespace
}  // namespace ulvane::ui::breadcrumb
