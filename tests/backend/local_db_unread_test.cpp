// A page's unread cells as the desktop reads them from the database file. A large page is
// walked in parts by the caller and jobs on the pool's prompt lane; with the lane full, or with
// the caller itself a job of the pool, the caller walks what no one else has begun.

#include "src/backend/local_db.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "kit/executor.hpp"
#include "server/src/queries/cells_write.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/schema.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::backend {
namespace {

using base::Uuid;
namespace queries = ulv_server::queries;

TEST(PageUnreadCells, ALargePageListsWhatOneWalkListsWhereverItsPartsAreWalked) {
  ulvane::testing::TempDir dir;
  const auto path = dir / "cells.sqlite";
  auto conn = ulv_server::db::Connection::open(path.string());
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_TRUE(queries::init_database(*conn).ok());
  auto page = queries::create_page(*conn, "large", std::nullopt);
  ASSERT_TRUE(page.ok());
  // Two roots of 40 children with two grandchildren each: far past the size walked in parts.
  std::vector<ulv_server::types::CellRecord> records;
  auto add = [&](std::optional<Uuid> parent) {
    ulv_server::types::CellRecord record;
    record.id = Uuid::generate_v4();
    record.content = "cell";
    record.parent_id = parent;
    records.push_back(record);
    return record.id;
  };
  std::vector<Uuid> roots, cells;
  for (int r = 0; r < 2; ++r) {
    roots.push_back(add(std::nullopt));
    for (int c = 0; c < 40; ++c) {
      auto child = add(roots.back());
      cells.push_back(child);
      for (int g = 0; g < 2; ++g) cells.push_back(add(child));
    }
  }
  ASSERT_TRUE(queries::save_cell_records(*conn, records).ok());
  for (const auto& root : roots) ASSERT_TRUE(queries::add_page_root(*conn, *page, root).ok());
  // Some read, some not, in every part.
  for (std::size_t i = 0; i < cells.size(); i += 3)
    ASSERT_TRUE(queries::mark_cell_read(*conn, cells[i]).ok());
  ASSERT_TRUE(queries::mark_cell_read(*conn, roots[0]).ok());
  auto one_walk = queries::page_unread_cells(*conn, *page);
  ASSERT_TRUE(one_walk.ok());
  const std::set<Uuid> expected(one_walk->begin(), one_walk->end());
  ASSERT_GT(expected.size(), 100u);

  struct Case {
    const char* what;
    bool lane_full;
    bool from_pool_job;
  } cases[] = {
      {"walkers on the lane, caller on its own thread", false, false},
      {"walkers on the lane, caller a job of the pool", false, true},
      {"lane full, caller a job of the pool", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kit::BackgroundExecutor pool(1, 1);
    std::promise<void> release;
    if (c.lane_full) pool.run_prompt([gate = release.get_future().share()] { gate.wait(); });
    auto read = [&] { return local_db::page_unread_cells(path, *page, pool); };
    std::promise<base::Result<std::vector<Uuid>>> answer;
    auto found = answer.get_future();
    if (c.from_pool_job)
      pool.run([&] { answer.set_value(read()); });
    else
      answer.set_value(read());
    // Only a walk waiting for a walker that never begins takes this long.
    ASSERT_EQ(found.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto unread = found.get();
    release.set_value();
    ASSERT_TRUE(unread.ok()) << unread.error();
    EXPECT_EQ(std::set<Uuid>(unread->begin(), unread->end()), expected);
  }
}

}  // namespace
}  // namespace ulvane::backend
