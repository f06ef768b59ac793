#include <stdexcept>

#include <gtest/gtest.h>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::cell_manager {
namespace {

using testing::LogCapture;
using testing::TempDir;

TEST(WebCellManager, OpensAndPreparesTheFileOrReportsWhyNot) {
  TempDir dir;
  LogCapture log(kCellManagerTarget);
  auto path = dir.file("cells.sqlite");
  auto service = WebCellManager::open(path);
  ASSERT_TRUE(service.ok()) << service.error();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"🗄️ WebCellManager opening database: " + path});
  auto tables = service->run([](db::Connection& c) -> Result<std::int64_t> {
    auto stmt = c.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'page_roots'");
    ULV_TRY(stmt);
    ULV_TRY(stmt->step());
    return stmt->int64(0);
  });
  ASSERT_TRUE(tables.ok());
  EXPECT_EQ(*tables, 1);

  EXPECT_FALSE(WebCellManager::open(dir.file("missing/dir/cells.sqlite")).ok());
  EXPECT_FALSE(WebCellManager::open(std::string("nul\0byte", 8)).ok());
}

TEST(WebCellManager, ExceptionRollsBackAndServiceKeepsServing) {
  TempDir dir;
  auto service = WebCellManager::open(dir.file("cells.sqlite"));
  ASSERT_TRUE(service.ok());
  auto thrown = service->run([](db::Connection& c) -> Result<int> {
    // A bare BEGIN, as a careless operation might leave it.
    (void)c.execute_batch("BEGIN; INSERT INTO cells (id, content) VALUES ('x', '')");
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "operation failed: boom");

  // The mutex was released, the insert undone, and no transaction is left open.
  auto state = service->run([](db::Connection& c) -> Result<std::pair<bool, std::int64_t>> {
    auto stmt = c.prepare("SELECT COUNT(*) FROM cells");
    ULV_TRY(stmt);
    ULV_TRY(stmt->step());
    auto n = stmt->int64(0);
    ULV_TRY(n);
    return std::pair{c.in_transaction(), *n};
  });
  ASSERT_TRUE(state.ok());
  EXPECT_FALSE(state->first);
  EXPECT_EQ(state->second, 0);
}

}  // namespace
}  // namespace ulv_server::cell_manager
