// What a row of a page shows and when: where the cursor is, the frame of its kind, marks and
// unread bars, indentation guides and separators, painted in the frame after the key that
// changed them; and what a row's links and crumbs lead to. Typed and clicked in the running
// program, checked on what is drawn and on the server.

#include "kit/theme.hpp"
#include "server/src/queries/page_roots.hpp"
#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

// The cursor row's background: the link blue at 48/255, whatever the theme.
const kit::Hsla kSelection = kit::rgba(0x0066FF30);

class RowLook : public ProgramTest {
 protected:
  kit::AnyWindowHandle main() {
    auto w = main_window();
    EXPECT_TRUE(w);
    return *w;
  }
  const kit::ThemeColors& colors() { return kit::theme(t.app()).colors; }

  // The innermost drawn node whose id begins with `prefix` and that draws `text`.
  const kit::Node* drawn_around(std::string_view prefix, std::string_view text) {
    const kit::Node* found = nullptr;
    for (const kit::Node* node : drawn(main()).all())
      if (id_starts(*node, prefix) && holds_text(*node, text)) found = node;
    return found;
  }
  // The content column of the row that shows `text`: it carries the selection and the frame.
  const kit::Node* column_of(std::string_view text) { return drawn_around("row-content-", text); }
  const kit::Node* row_of(std::string_view text) { return drawn_around("flat-cell-", text); }
  bool looks_selected(std::string_view text) {
    const kit::Node* column = column_of(text);
    return column && column->style.background == kSelection;
  }
  // A bar of the kind `name` ("row-mark", "row-unread", "row-hidden-unread") on the row.
  const kit::Node* bar_of(std::string_view text, std::string_view name) {
    const kit::Node* row = row_of(text);
    if (!row) return nullptr;
    for (const auto& child : row->children)
      if (id_starts(*child, name) && child->id.find('-', name.size()) == name.size())
        return child.get();
    return nullptr;
  }
  std::size_t guides_of(std::string_view text) {
    const kit::Node* row = row_of(text);
    std::size_t guides = 0;
    if (row)
      for (const auto& child : row->children)
        if (child->id.empty() && child->style.border_widths.left == 1.f &&
            child->style.border_color == colors().divider)
          ++guides;
    return guides;
  }
  Uuid put(api::CellType type, const std::string& content, std::optional<Uuid> parent = {},
           std::optional<Uuid> target = {}) {
    api::CellRecord record;
    record.id = Uuid::generate_v4();
    record.type = type;
    record.content = content;
    record.parent_id = parent;
    record.ref_id = target;
    EXPECT_TRUE(api().save_cell_records({record}).ok());
    return record.id;
  }
  void read_all(const std::vector<Uuid>& ids) {
    for (const auto& id : ids) EXPECT_TRUE(api().mark_cell_read(id).ok());
  }
  std::vector<Uuid> unread_on(const Uuid& page) {
    auto conn = db().connect();
    return *ulv_server::queries::page_unread_cells(conn, page);
  }
};

TEST_F(RowLook, TheCursorIsDrawnAndEachKindHasItsFrame) {
  auto target = cell("target text");
  auto alpha = cell("alpha");
  auto reference = put(api::CellType::ref(), "", std::nullopt, target);
  auto embed = put(api::CellType::embed(), "", std::nullopt, target);
  auto query = put(api::CellType::query(),
                   R"({"title":"a query","sql":"SELECT id, content FROM cells WHERE 0","max_results":5})");
  last_opened(page("Kinds", {alpha, reference, embed, query}));
  start();
  ASSERT_TRUE(settle_until([&] { return draws(main(), "a query"); }));

  // The first root is the cursor at start; j moves the drawn cursor with it.
  EXPECT_TRUE(looks_selected("alpha"));
  const kit::Node* plain = column_of("alpha");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->style.border_color.a, 0.f) << "a text cell is framed by nothing";
  press("j");
  EXPECT_FALSE(looks_selected("alpha"));

  struct Case {
    const char* name;
    kit::Hsla frame;
    kit::BorderStyle style;
  };
  const Case cases[] = {
      {"reference", colors().link_frame, kit::BorderStyle::Dashed},
      {"embed", colors().link_frame, kit::BorderStyle::Solid},
      {"query", colors().query_frame, kit::BorderStyle::Dashed},
  };
  // The reference and the embed both show the target's text: find each by its place.
  std::vector<const kit::Node*> columns;
  for (const kit::Node* node : drawn(main()).all())
    if (id_starts(*node, "row-content-")) columns.push_back(node);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    columns.clear();
    for (const kit::Node* node : drawn(main()).all())
      if (id_starts(*node, "row-content-")) columns.push_back(node);
    ASSERT_EQ(columns.size(), 4u);
    const kit::Node& column = *columns[i + 1];
    EXPECT_EQ(column.style.background, kSelection);
    EXPECT_EQ(column.style.border_color, cases[i].frame);
    EXPECT_EQ(column.style.border_style, cases[i].style);
    EXPECT_EQ(column.style.border_widths.top, 1.f);
    // Only the cursor's row is framed.
    EXPECT_EQ(columns[i]->style.border_color.a, 0.f);
    EXPECT_FALSE(columns[i]->style.background.has_value());
    press("j");
  }

  // Editing takes the selection's look away: the editor is what shows where the keys go.
  press("k k k i");
  EXPECT_FALSE(looks_selected("alpha"));
}

TEST_F(RowLook, MarksUnreadBarsGuidesAndSeparatorsAreDrawn) {
  auto first = cell("first root");
  auto child = cell("child row", first);
  auto grandchild = cell("grandchild row", child);
  auto second = cell("second root");
  auto hidden = cell("hidden unread", second);
  read_all({first, child, grandchild, second});
  auto shown_page = page("Bars", {first, second});
  last_opened(shown_page);
  start();
  ASSERT_TRUE(settle_until([&] { return draws(main(), "hidden unread"); }));

  // The rows' text takes room: nothing clips it away.
  for (const char* text : {"first root", "child row", "grandchild row"}) {
    const kit::Node* shown = drawn(main()).by_text(text);
    ASSERT_TRUE(shown) << text;
    EXPECT_GT(shown->layout.clip.size.height, 8.f) << text;
  }
  // Depth is drawn as one guide line per level; roots have none.
  EXPECT_EQ(guides_of("first root"), 0u);
  EXPECT_EQ(guides_of("child row"), 1u);
  EXPECT_EQ(guides_of("grandchild row"), 2u);
  // One separator, between the two root trees.
  std::size_t separators = 0;
  for (const kit::Node* node : drawn(main()).all())
    if (id_starts(*node, "separator-")) ++separators;
  EXPECT_EQ(separators, 1u);
  // The first row keeps a margin from the top of the page.
  const kit::Node* column = drawn(main()).by_id("cells-editor-column");
  ASSERT_TRUE(column);
  EXPECT_GE(row_of("first root")->layout.bounds.top() - column->layout.bounds.top(), 16.f);

  // m marks the cursor's cell: the server stores it and its row shows the bar at once.
  EXPECT_FALSE(bar_of("first root", "row-mark"));
  press("m");
  EXPECT_TRUE(settle_until([&] {
    auto got = api().get_cell(first);
    return got && *got && (*got)->properties.marked == true;
  }));
  const kit::Node* mark = bar_of("first root", "row-mark");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->style.background, colors().mark);
  EXPECT_EQ(mark->layout.bounds.size.width, 3.f);

  // The unread cell has its bar; collapsed under its root, the root shows the hidden one.
  ASSERT_TRUE(settle_until([&] { return bar_of("hidden unread", "row-unread") != nullptr; }));
  const kit::Node* unread = bar_of("hidden unread", "row-unread");
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->style.background, colors().created);
  EXPECT_FALSE(bar_of("second root", "row-hidden-unread"));
  press("j j j");  // the second root
  press("z a");
  ASSERT_FALSE(draws(main(), "hidden unread"));
  const kit::Node* hidden_bar = bar_of("second root", "row-hidden-unread");
  ASSERT_TRUE(hidden_bar);
  EXPECT_EQ(hidden_bar->style.background, colors().info);
  const auto still_unread = unread_on(shown_page);
  EXPECT_NE(std::find(still_unread.begin(), still_unread.end(), hidden), still_unread.end());
}

TEST_F(RowLook, SelectingAnUnreadCellMarksItReadAndTheSidebarDotGoes) {
  auto first = cell("already read");
  auto second = cell("not read yet");
  read_all({first});
  auto shown_page = page("Unread page", {first, second});
  last_opened(shown_page);
  start();
  const std::string dot = "unread-dot-" + shown_page.to_string();
  ASSERT_TRUE(settle_until([&] { return drawn(main()).by_id(dot) != nullptr; }));
  ASSERT_TRUE(settle_until([&] { return bar_of("not read yet", "row-unread") != nullptr; }));

  press("j");
  EXPECT_FALSE(bar_of("not read yet", "row-unread"));
  EXPECT_TRUE(settle_until([&] { return unread_on(shown_page).empty(); }));
  EXPECT_TRUE(settle_until([&] { return drawn(main()).by_id(dot) == nullptr; }))
      << "the sidebar still shows the page as unread";
}

TEST_F(RowLook, HoverStaysWithItsCellWhenARowIsInsertedAbove) {
  auto top = cell("top");
  cell("child a", top);
  cell("child b", top);
  last_opened(page("Hover", {top}));
  start();
  ASSERT_TRUE(settle_until([&] { return draws(main(), "child a") && draws(main(), "child b"); }));
  // The pointer rests on the lower child; the new row goes in right above it.
  const bool a_first =
      row_of("child a")->layout.bounds.origin.y < row_of("child b")->layout.bounds.origin.y;
  const std::string upper = a_first ? "child a" : "child b";
  const std::string lower = a_first ? "child b" : "child a";
  t.simulate_mouse_move(main(), row_of(lower)->layout.clip.center());
  settle();
  auto hovered_rows = [&] {
    std::vector<const kit::Node*> rows;
    for (const kit::Node* node : drawn(main()).all())
      if (id_starts(*node, "flat-cell-") && node->layout.hovered) rows.push_back(node);
    return rows;
  };
  ASSERT_EQ(hovered_rows(), std::vector<const kit::Node*>{row_of(lower)});

  // The row under the pointer is now the new one, but the hover stays with the cell it was on
  // until the pointer moves.
  for (int i = 0; i < 3 && !looks_selected(upper); ++i) press("j");
  ASSERT_TRUE(looks_selected(upper));
  press("o");
  type("inserted");
  press("escape");
  ASSERT_TRUE(draws(main(), "inserted"));
  ASSERT_LT(row_of("inserted")->layout.bounds.origin.y, row_of(lower)->layout.bounds.origin.y);
  EXPECT_EQ(hovered_rows(), std::vector<const kit::Node*>{row_of(lower)})
      << "the hover moved to the row that took the hovered row's place";
}

TEST_F(RowLook, NewRowsAndTheQueryEditorArePaintedAtOnce) {
  auto root = cell("existing root");
  auto shown_page = page("Repaints", {root});
  last_opened(shown_page);
  start();
  ASSERT_TRUE(draws(main(), "existing root"));

  // cmd-n on a page with rows: the new root's row is drawn in edit mode with no further key.
  press("cmd-n");
  ASSERT_TRUE(settle_until([&] { return roots_of(shown_page).size() == 2; }));
  std::vector<const kit::Node*> rows;
  for (const kit::Node* node : drawn(main()).all())
    if (id_starts(*node, "flat-cell-")) rows.push_back(node);
  ASSERT_EQ(rows.size(), 2u) << "the new root's row is not drawn";
  // Rows: the old root, a separator, the new root, whose editor has room for a line.
  const kit::Node* added_row = rows.back();
  EXPECT_TRUE(holds_text(*rows.front(), "existing root"));
  EXPECT_GE(added_row->layout.bounds.size.height, 20.f);
  EXPECT_NE(key_contexts(main()).find("CellsEditorEditing"), std::string::npos);
  EXPECT_FALSE(draws(main(), "Loading editor..."));

  // "/query" and tab: the query editor is drawn at once, and keys go into its SQL field.
  type("/query");
  press("tab");
  EXPECT_TRUE(draws(main(), "SQL Query:")) << "the query editor is not drawn";
  EXPECT_TRUE(draws(main(), "New Query"));
  type("x");
  press("escape");
  const Uuid added = roots_of(shown_page).back();
  EXPECT_TRUE(settle_until([&] {
    auto stored = content_of(added);
    return stored && stored->find("LIMIT 10x") != std::string::npos;
  })) << "stored: " << content_of(added).value_or("<none>");
}

TEST_F(RowLook, GoToTargetOutsideThePageOpensItInTheReferencePane) {
  auto far = cell("far away target");
  auto reference = put(api::CellType::ref(), "", std::nullopt, far);
  auto shown_page = page("References", {reference});
  last_opened(shown_page);
  start();
  // The reference row shows its target's text; once the target opens beside the page, two
  // rows show it.
  auto rows_showing_target = [&] {
    std::size_t shown = 0;
    for (const kit::Node* node : drawn(main()).all())
      if (id_starts(*node, "row-content-") && holds_text(*node, "far away target")) ++shown;
    return shown;
  };
  ASSERT_EQ(rows_showing_target(), 1u);
  press("g d");
  EXPECT_TRUE(settle_until([&] { return rows_showing_target() == 2; }))
      << "the target is not shown beside the page";
  EXPECT_EQ(roots_of(shown_page), std::vector<Uuid>{reference}) << "the page keeps its roots";
}

TEST_F(RowLook, QueryResultsShowWhereTheyLiveAndTheCrumbOpensThem) {
  auto outer = cell("outer home");
  auto inner = cell("inner home", outer);
  auto result = cell("the result leaf", inner);
  auto query = put(api::CellType::query(),
                   R"({"title":"finds the leaf","sql":"SELECT id, content FROM cells WHERE content = 'the result leaf'","max_results":5})");
  auto shown_page = page("Queries", {query});
  last_opened(shown_page);
  start();
  ASSERT_TRUE(settle_until([&] { return draws(main(), "the result leaf"); }));
  const kit::Node* crumbs = drawn(main()).by_id("query-child-breadcrumb-" + result.to_string());
  ASSERT_TRUE(crumbs) << "the result row shows no breadcrumb";
  EXPECT_TRUE(holds_text(*crumbs, "outer home"));
  EXPECT_TRUE(holds_text(*crumbs, "inner home"));
  EXPECT_FALSE(holds_text(*crumbs, "the result leaf"));

  // A plain click on a crumb opens the result itself, with its whole path, as a root.
  click_text(main(), "inner home");
  EXPECT_TRUE(settle_until(
      [&] { return drawn(main()).by_id("root-breadcrumb-" + result.to_string()) != nullptr; }));
  (void)query;
}

TEST_F(RowLook, AMoveThatCannotBeMadeLeavesNoLineOverTheRows) {
  auto parent = cell("the parent");
  auto first_child = cell("first child", parent);
  cell("second child", parent);
  auto shown_page = page("Refusals", {parent});
  last_opened(shown_page);
  start();
  press("j");  // the first child, which has nothing above it to swap with
  press("ctrl-k");
  EXPECT_EQ(drawn(main()).by_id("edit-error"), nullptr);
  for (const auto& text : drawn(main()).texts())
    EXPECT_EQ(text.find(first_child.to_string()), std::string::npos) << text;
  // The keys still move the cell where a move can be made.
  press("ctrl-j");
  EXPECT_TRUE(settle_until([&] {
    auto children = api().find_children(parent);
    return children && children->size() == 2 && children->back() == first_child;
  }));
}

}  // namespace
}  // namespace ulvane::testing
