// The text of rows: Markdown rendered through one view per cell, query titles, plain text, the
// links in rendered text, and the colours of text being edited.

#include <gtest/gtest.h>

#include "src/ui/cells_editor/one_dark_theme.hpp"
#include "tests/ui/cells_editor/editor_fixture.hpp"

namespace ulvane::ui::cells_editor::testing {
namespace {

class MarkdownRowsTest : public EditorTest {
 protected:
  kit::ElementQuery frame() {
    t.draw_if_dirty(win);
    return t.query(win);
  }
  // A point on the first characters of a text (its element is as wide as the row).
  kit::Point on_text(std::string_view text) {
    const kit::Node* node = frame().by_text(text);
    EXPECT_NE(node, nullptr) << text;
    if (!node) return {};
    return {node->layout.bounds.left() + 3, node->layout.bounds.center().y};
  }
  void click_text(std::string_view text) {
    t.simulate_click(win, on_text(text));
    t.run_until_parked();
  }
  const std::vector<std::string>& opened() { return t.platform().opened_urls(); }
};

TEST_F(MarkdownRowsTest, RowsShowTheirTextByTheCellsKind) {
  Uuid md = put("**bold** and *soft*");
  Uuid plain = put("**kept as typed**", std::nullopt, api::CellType::text());
  Uuid query = put("query", std::nullopt, api::CellType::query());
  Uuid broken = put("{not json", std::nullopt, api::CellType::query());
  {
    api::CellRecord record = *other.get_cell(query).value();
    record.content = R"({"title":"My *query*","sql":"SELECT id FROM cells LIMIT 0"})";
    save(record);
  }
  open({md, plain, query, broken});
  auto shown = frame();
  EXPECT_TRUE(shown.has_text("bold and soft"));
  EXPECT_TRUE(shown.has_text("**kept as typed**"));
  EXPECT_TRUE(shown.has_text("My query"));
  EXPECT_TRUE(shown.has_text("⚠️ Invalid Query Cell JSON"));
  EXPECT_TRUE(shown.has_text("{not json"));
  // Views exist for the Markdown texts only.
  EXPECT_TRUE(state().rows().markdown_entities().contains(md));
  EXPECT_TRUE(state().rows().markdown_entities().contains(query));
  EXPECT_FALSE(state().rows().markdown_entities().contains(plain));
}

TEST_F(MarkdownRowsTest, OneViewPerCellKeptAcrossTextChangesAndSharedByItsRows) {
  Uuid parent = put("parent");
  Uuid child = put("first", parent);
  Uuid leaf = put("leaf", child);
  open({child, parent});  // the child and its leaf show as a root and under the parent
  ASSERT_EQ(rows().size(), 6u);
  ASSERT_EQ(state().rows().markdown_entities().size(), 3u);
  auto view = state().rows().markdown_entities().at(child);

  ASSERT_TRUE(manager().update_cell_content(child, "second"));
  update([](CellsEditor&, kit::Context<CellsEditor>& cx) { cx.notify(); });
  EXPECT_TRUE(frame().has_text("second"));
  EXPECT_FALSE(frame().has_text("first"));
  EXPECT_EQ(state().rows().markdown_entities().at(child), view);

  // Views of cells that no longer have a row are let go.
  update([&](CellsEditor& e, kit::Context<CellsEditor>& cx) {
    e.selection().collapse(PathIdentifier::root(child));
    e.selection().collapse(PathIdentifier{{parent, child}});
    cx.notify();
  });
  t.draw(win);
  EXPECT_FALSE(state().rows().markdown_entities().contains(leaf));
  EXPECT_EQ(state().rows().markdown_entities().at(child), view);
}

TEST_F(MarkdownRowsTest, ABlankCellKeepsAVisibleRow) {
  for (const std::string text : {"", "  \n\t", "\u3000"}) {
    MarkdownViews views;
    kit::Element element =
        render_markdown_cell(views, text, Uuid::generate_v4(), {}, "text", {}, t.app());
    const kit::Length min = element.node().style.min_height;
    EXPECT_EQ(min.kind, kit::Length::Kind::Px) << "'" << text << "'";
    EXPECT_EQ(min.value, kEmptyCellMinHeight);
  }
  MarkdownViews views;
  kit::Element element =
      render_markdown_cell(views, "x", Uuid::generate_v4(), {}, "text", {}, t.app());
  EXPECT_EQ(element.node().style.min_height.kind, kit::Length::Kind::Auto);
}

TEST_F(MarkdownRowsTest, LinksOpenOnClickOnlyForWebMailAndCellLinks) {
  Uuid target = put("target cell");
  Uuid web = put("[web](https://example.com/a?b=c)");
  Uuid mail = put("[mail](mailto:someone@example.com)");
  Uuid file = put("[file](file:///etc/passwd)");
  Uuid script = put("[script](javascript:alert(1))");
  Uuid cell = put("[cell](ulvane://cell/" + target.to_string() + ")");
  open({web, mail, file, script, cell});

  // A press alone opens nothing; the release over the link completes the click.
  t.simulate_mouse_down(win, on_text("web"));
  t.run_until_parked();
  EXPECT_TRUE(opened().empty());
  t.simulate_mouse_up(win, on_text("web"));
  t.run_until_parked();
  EXPECT_EQ(opened(), std::vector<std::string>{"https://example.com/a?b=c"});
  // A click on the row beside the text is no click on the link.
  const kit::Node* text = frame().by_text("web");
  ASSERT_NE(text, nullptr);
  t.simulate_click(win, {text->layout.bounds.right() - 3, text->layout.bounds.center().y});
  t.run_until_parked();
  EXPECT_EQ(opened().size(), 1u);
  // Nor is a drag that selects the link's text.
  const kit::Point from = on_text("web");
  t.simulate_drag(win, from, {from.x + 14, from.y});
  t.run_until_parked();
  EXPECT_EQ(opened().size(), 1u);

  click_text("mail");
  click_text("file");
  click_text("script");
  EXPECT_EQ(opened(),
            (std::vector<std::string>{"https://example.com/a?b=c", "mailto:someone@example.com"}));
  // A cell link stays in the application: the cell becomes a root and is selected.
  click_text("cell");
  EXPECT_EQ(opened().size(), 2u);
  EXPECT_EQ(selected(), "target cell");
}

TEST(LinkTargets, OnlyWebMailAndCellLinksAreOpened) {
  struct Case {
    std::string_view url;
    LinkTarget expected;
  };
  const Uuid id = Uuid::generate_v4();
  const std::string cell_link = "ulvane://cell/" + id.to_string();
  const Case cases[] = {
      {"http://example.com", LinkTarget::External},
      {"HTTPS://example.com", LinkTarget::External},
      {"mailto:a@b.c", LinkTarget::External},
      {cell_link, LinkTarget::Cell},
      {"ulvane://cell/not-an-id", LinkTarget::Refused},
      {"file:///etc/passwd", LinkTarget::Refused},
      {"javascript:alert(1)", LinkTarget::Refused},
      {"https", LinkTarget::Refused},
      {"; rm -rf ~", LinkTarget::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_link(c.url), c.expected) << c.url;
}

TEST(OneDarkTheme, HoldsTheFixedColoursInOrder) {
  auto theme = create_one_dark_pro_syntax_theme();
  const auto& entries = theme->entries();
  ASSERT_EQ(entries.size(), 44u);
  EXPECT_EQ(entries.front().first, "comment");
  EXPECT_EQ(entries.front().second, *kit::syntax::parse_hex_color("#7f838c"));
  EXPECT_EQ(entries.back().first, "variant");
  EXPECT_EQ(entries[25].first, "punctuation");  // the second column starts here
  EXPECT_EQ(theme->color_for("punctuation.list_marker"), theme->color_for("title"));
  EXPECT_EQ(theme->color_for("predictive"), kit::syntax::parse_hex_color("#4d5970"));
  for (const auto& [name, colour] : entries) EXPECT_EQ(colour.a, 1.f) << name;
}

}  // namespace
}  // namespace ulvane::ui::cells_editor::testing
