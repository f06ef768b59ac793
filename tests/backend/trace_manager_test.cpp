// The trace table: created once with its five columns, left alone afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "src/backend/trace_manager.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::backend {
namespace {

// Reads the columns over a connection of its own, so the test sees what the file really holds
// rather than what the manager reports. A table that does not exist yields no rows and so an empty
// list.
std::vector<std::string> column_names(const std::filesystem::path& file, const char* table) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> out;
  if (sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), -1, &stmt,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Column 1 of a table_info row is the name. SQLite owns the text only until the next step,
      // so it is copied into the vector here.
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

TEST(TraceManager, CreatesTheTableOnceAndLeavesAnOtherOneAlone) {
  ulvane::testing::TempDir dir;
  auto file = dir / "cells.sqlite";
  ASSERT_TRUE(GlobalTraceManager::open(file).ok());
  ASSERT_TRUE(GlobalTraceManager::open(file).ok());
  EXPECT_THAT(column_names(file, "trace"),
              ::testing::ElementsAre("id", "content_type", "content", "created_at", "updated_at"));

  // A table of the same name but another shape, made before the manager opens the file: opening
  // succeeds and x stays the only column.
  auto other = dir / "other.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(other.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE trace (x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_TRUE(GlobalTraceManager::open(other).ok());
  EXPECT_THAT(column_names(other, "trace"), ::testing::ElementsAre("x"));

  // SQLite creates a missing file but not a missing folder.
  EXPECT_FALSE(GlobalTraceManager::open(dir / "missing-folder" / "cells.sqlite").ok());
  EXPECT_EQ(to_string(TraceContentType::Image), "image");
}

}  // namespace
}  // namespace ulvane::backend
