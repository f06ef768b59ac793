// A read that takes several statements sees one state of the database, whatever the writer
// commits meanwhile.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::cell_manager {
namespace {

TEST(ReadSnapshot, PageTreeShowsAMovingLeafExactlyOnce) {
  testing::TempDir dir;
  auto opened = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  WebCellManager cells = std::move(opened).value();

  auto page = cells.create_page("p", std::nullopt);
  ASSERT_TRUE(page.ok());
  auto a = cells.create_cell("a", std::nullopt, std::nullopt, std::nullopt);
  auto b = cells.create_cell("b", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  auto leaf = cells.create_cell("leaf", a->cell.id, std::nullopt, std::nullopt);
  ASSERT_TRUE(leaf.ok());
  ASSERT_TRUE(cells.add_page_root(*page, a->cell.id).ok());
  ASSERT_TRUE(cells.add_page_root(*page, b->cell.id).ok());

  // The leaf hops between the two roots until the reader has looked often enough.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (bool under_b = true; !done; under_b = !under_b)
      ASSERT_TRUE(
          cells.move_cell(leaf->cell.id, under_b ? b->cell.id : a->cell.id, std::nullopt).ok());
  });
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    auto tree = cells.get_page_tree(*page);
    ASSERT_TRUE(tree.ok()) << tree.error();
    int seen = 0;
    for (const auto& entry : *tree)
      for (const auto& cell : entry.cells) seen += cell.id == leaf->cell.id;
    wrong += seen != 1;
  }
  done = true;
  mover.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace ulv_server::cell_manager
