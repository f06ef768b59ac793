// The page the last session left open comes back at start: a large one (its trees read in
// parts while the window is made) with its rows in the tree's order and its unread marks.

#include <variant>

#include "kit/scene.hpp"
#include "tests/support/program_fixture.hpp"

namespace ulvane::testing {
namespace {

class StartPage : public ProgramTest {
 protected:
  kit::AnyWindowHandle main() { return *main_window(); }

  // Cells under `parent` in this order, saved in one request.
  std::vector<Uuid> children(const Uuid& parent, const std::vector<std::string>& texts) {
    std::vector<api::CellRecord> records;
    std::optional<Uuid> previous;
    for (const auto& text : texts) {
      api::CellRecord record;
      record.id = Uuid::generate_v4();
      record.content = text;
      record.parent_id = parent;
      record.previous_sibling_id = previous;
      previous = record.id;
      records.push_back(record);
    }
    EXPECT_TRUE(api().save_cell_records(records).ok());
    std::vector<Uuid> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
  }
  // The top of the painted line with this text, if one was painted.
  std::optional<float> painted_at(std::string_view text) {
    for (const auto& p : t.platform_window(main()).scene().primitives)
      if (const auto* line = std::get_if<kit::TextPrimitive>(&p); line && line->text == text)
        return line->origin.y;
    return std::nullopt;
  }
};

TEST_F(StartPage, ALargePageLeftOpenComesBackWithItsRowsInTreeOrder) {
  Uuid root = cell("the large root");
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("child " + std::to_string(i));
  auto kids = children(root, texts);
  children(kids[0], {"first grandchild", "second grandchild"});
  children(kids[1], {"third grandchild"});
  Uuid large = page("Large", {root});
  last_opened(large);
  start();
  ASSERT_TRUE(main_window());
  ASSERT_TRUE(settle_until([&] { return painted_at("third grandchild").has_value(); }));

  const std::vector<std::string> order = {"the large root",   "child 0", "first grandchild",
                                          "second grandchild", "child 1", "third grandchild",
                                          "child 2"};
  std::optional<float> above;
  for (const auto& text : order) {
    auto y = painted_at(text);
    ASSERT_TRUE(y) << "\"" << text << "\" is not painted";
    if (above) {
      EXPECT_GT(*y, *above) << "\"" << text << "\" is out of the tree's order";
    }
    above = y;
  }
  // The sidebar lists the page with its unread dot: the cells were never read.
  EXPECT_TRUE(draws(main(), "Large"));
  EXPECT_TRUE(drawn(main()).by_id("unread-dot-" + large.to_string()));
}

}  // namespace
}  // namespace ulvane::testing
