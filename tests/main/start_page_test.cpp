// The page the last session left open comes back at start: a large one (its trees read in
// parts while the window is made) with its rows in the tree's order and its unread marks, which
// follow the rows.

#include <algorithm>
#include <future>
#include <thread>
#include <variant>

#include "kit/scene.hpp"
#include "tests/support/delay_proxy.hpp"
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
  // Whether the drawn row that shows `text` carries the unread bar.
  bool marked_unread(std::string_view text) {
    const kit::Node* row = nullptr;
    for (const kit::Node* node : drawn(main()).all())
      if (id_starts(*node, "flat-cell-") && holds_text(*node, text)) row = node;
    if (!row) return false;
    for (const auto& child : row->children)
      if (id_starts(*child, "row-unread-")) return true;
    return false;
  }
  // The texts of `order` that are painted, top to bottom.
  std::vector<std::string> painted_of(const std::vector<std::string>& order) {
    std::vector<std::pair<float, std::string>> found;
    for (const auto& text : order)
      if (auto y = painted_at(text)) found.emplace_back(*y, text);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [y, text] : found) out.push_back(std::move(text));
    return out;
  }
};

TEST_F(StartPage, ALargePageLeftOpenComesBackWithItsRowsInTreeOrder) {
  Uuid root = cell("the large root");
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("child " + std::to_string(i));
  auto kids = children(root, texts);
  children(kids[0], {"first grandchild", "second grandchild"});
  auto grandchildren = children(kids[1], {"third grandchild"});
  // Read cells in different parts of the tree keep no mark.
  for (const Uuid& id : {kids[1], kids[39], grandchildren[0]})
    ASSERT_TRUE(api().mark_cell_read(id).ok());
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
  // The marks come with the frame after they are read: the cells not read carry the bar, the
  // read ones not.
  ASSERT_TRUE(settle_until([&] { return marked_unread("the large root"); }));
  for (const char* text : {"the large root", "child 0", "first grandchild", "child 2"})
    EXPECT_TRUE(marked_unread(text)) << "\"" << text << "\" has no unread mark";
  for (const char* text : {"child 1", "third grandchild"})
    EXPECT_FALSE(marked_unread(text)) << "\"" << text << "\" was read but is marked";
  // The sidebar lists the page with its unread dot, drawn once every page's counts are read.
  EXPECT_TRUE(draws(main(), "Large"));
  EXPECT_TRUE(settle_until([&] { return drawn(main()).by_id("unread-dot-" + large.to_string()); }));
}

// The first rows are drawn while the rest of the tree is still on its way (here one child's
// tree is held back), and the rows that come later take their places in the tree's order.
TEST_F(StartPage, ALargePageShowsItsFirstRowsBeforeTheRestOfItsTreeArrives) {
  Uuid root = cell("the large root");
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("child " + std::to_string(i));
  auto kids = children(root, texts);
  // The children before the held one hold more rows than a window shows; the later ones none.
  std::vector<std::string> order = {"the large root"};
  for (int i = 0; i < 40; ++i) {
    order.push_back(texts[static_cast<std::size_t>(i)]);
    if (i >= 29) continue;
    std::vector<std::string> items;
    for (int j = 0; j < 6; ++j) items.push_back(texts[static_cast<std::size_t>(i)] + " item " +
                                                std::to_string(j));
    children(kids[static_cast<std::size_t>(i)], items);
    order.insert(order.end(), items.begin(), items.end());
  }
  Uuid large = page("Large", {root});
  last_opened(large);

  DelayProxy proxy{server_port()};
  proxy.hold(kids[29].to_string() + "/tree");
  // A start that waited for the whole tree would wait here until this lets it go.
  std::promise<void> started;
  std::thread backstop([&proxy, done = started.get_future()] {
    done.wait_for(std::chrono::seconds(20));
    proxy.release();
  });
  start(proxy.port());
  const std::size_t held = proxy.waiting();
  const bool opened = main_window().has_value();
  const auto first = opened ? painted_of(order) : std::vector<std::string>{};
  started.set_value();
  backstop.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(held, 1u) << "the first frame waited for the held part of the tree";
  ASSERT_GE(first.size(), 10u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), order.begin()))
      << "the first frame shows other rows than the page's first, from \"" << first.front()
      << "\" to \"" << first.back() << "\"";

  // The last rows, held back or not, follow the first in the tree's order.
  ASSERT_TRUE(settle_until([&] {
    press("shift-g");
    return painted_at("child 39").has_value();
  }));
  const auto last = painted_of(order);
  ASSERT_GE(last.size(), 10u);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), order.end() - static_cast<long>(last.size())))
      << "the last rows are not the page's last, from \"" << last.front() << "\" to \""
      << last.back() << "\"";
  EXPECT_NE(std::find(last.begin(), last.end(), "child 29"), last.end());
}

}  // namespace
}  // namespace ulvane::testing
