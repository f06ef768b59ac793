/*
 * Checks what init_database makes of a database file: a new one, two older table layouts, and one
 * holding timestamps in an old form. Each test opens a file in its own temporary directory,
 * prepares its state with plain SQL, runs init_database, and then compares the log lines and the
 * resulting tables. Running it again on the same file must be harmless and do no repeated work,
 * which shows as a log with nothing but the closing line. The last test covers the foreign and
 * unique keys that the schema sets up.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/src/queries/schema.hpp"
#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::queries {
namespace {

using testing::LogCapture;
using testing::open_db;
using testing::TempDir;

// Expected as the last log line of each captured run, after the lines of whatever migrations or
// repairs took place.
const std::string kInitialized = "✅ Database schema initialized (SQLite)";

// Sorted by cid, the position in the table, so a comparison also covers the order of the columns.
std::vector<std::string> cell_columns(db::Connection& conn) {
  std::vector<std::string> names;
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info('cells') ORDER BY cid");
  EXPECT_TRUE(stmt.ok());
  while (*stmt->step()) names.push_back(*stmt->text(0));
  return names;
}

// Returns the first column of each row. NULL becomes the text "NULL" so that it keeps its place in
// the list and can be compared.
std::vector<std::string> column_values(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> values;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  while (*stmt->step()) values.push_back(stmt->optional_text(0)->value_or("NULL"));
  return values;
}

// SQLite's ADD COLUMN appends at the end of a table, so deleted_at and read_at stand last. With
// this order, new and upgraded files can be held against the same list.
const std::vector<std::string> kFinalColumns = {
    "id",         "type",       "content",    "tags",
    "properties", "ref_id",     "parent_id",  "previous_sibling_id",
    "creator",    "created_at", "updated_at", "deleted_at",
    "read_at"};

TEST(Schema, NewFileGetsEverythingAndRerunLogsOnlyTheLastLine) {
  TempDir dir;
  auto conn = open_db(dir.file("new.sqlite"));
  LogCapture log("ulv_server::queries");
  ASSERT_TRUE(init_database(conn).ok());
  // Even a new file goes through the read_at migration, which then finds no rows to fill.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "✅ Migration: added read_at column to cells table (backfilled 0 rows)",
                             kInitialized}));
  EXPECT_EQ(cell_columns(conn), kFinalColumns);
  EXPECT_EQ(column_values(conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // An exact list: a table added to the schema must be added here too, in name order.
  EXPECT_EQ(
      column_values(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
      (std::vector<std::string>{"app_data", "cells", "cells_search", "cells_search_config",
                                "cells_search_data", "cells_search_idx", "cells_search_pending",
                                "folders", "page_roots", "pages", "store_marks"}));
  // The name filter leaves out the indexes SQLite creates by itself for primary and unique keys,
  // whose names start with sqlite_autoindex.
  EXPECT_EQ(
      column_values(conn,
                    "SELECT name FROM sqlite_master WHERE type = 'index' AND name "
                    "LIKE 'idx_%' ORDER BY name"),
      (std::vector<std::string>{"idx_cells_created_at", "idx_cells_deleted_at",
                                "idx_cells_parent_id", "idx_cells_prev_sibling", "idx_cells_ref_id",
                                "idx_cells_type", "idx_folders_parent_id", "idx_page_roots_page_id",
                                "idx_page_roots_root_cell_id", "idx_pages_folder_id"}));

  log.clear();
  ASSERT_TRUE(init_database(conn).ok());
  EXPECT_EQ(log.lines(), std::vector<std::string>{kInitialized});
}

TEST(Schema, UpgradesOlderCellTables) {
  struct Case {
    const char* name;
    const char* create;
    // The lines expected before the closing one, in the order in which the migrations run:
    // deleted_at first, then read_at.
    std::vector<std::string> migration_lines;
  };
  const Case cases[] = {
      {"legacy eleven columns",
       "CREATE TABLE cells (id TEXT PRIMARY KEY, type TEXT NOT NULL DEFAULT 'markdown', content "
       "TEXT NOT NULL, tags TEXT DEFAULT '[]', properties TEXT DEFAULT '{}', ref_id TEXT, "
       "parent_id TEXT, previous_sibling_id TEXT, creator TEXT, created_at TEXT, updated_at TEXT)",
       {"✅ Migration: added deleted_at column to cells table",
        "✅ Migration: added read_at column to cells table (backfilled 2 rows)"}},
      {"without read_at",
       "CREATE TABLE cells (id TEXT PRIMARY KEY, type TEXT NOT NULL DEFAULT 'markdown', content "
       "TEXT NOT NULL, tags TEXT DEFAULT '[]', properties TEXT DEFAULT '{}', ref_id TEXT, "
       "parent_id TEXT, previous_sibling_id TEXT, creator TEXT, created_at TEXT, updated_at TEXT, "
       "deleted_at TEXT)",
       {"✅ Migration: added read_at column to cells table (backfilled 2 rows)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto conn = open_db(dir.file("old.sqlite"));
    ASSERT_TRUE(conn.execute_batch(c.create).ok());
    // The two rows differ in updated_at, so a backfill that used created_at or one common time
    // would show.
    ASSERT_TRUE(
        conn.execute_batch("INSERT INTO cells (id, content, created_at, updated_at) VALUES "
                           "('a', 'x', '2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00+00:00'),"
                           "('b', 'y', '2024-01-01T00:00:00+00:00', '2024-01-03T00:00:00+00:00')")
            .ok());
    // The oldest layout has eleven columns and the next one adds deleted_at, so twelve columns
    // mean that a deleted row can be stored.
    bool had_deleted_at = cell_columns(conn).size() == 12;
    if (had_deleted_at) {
      // Stored in the second case only, as the first table has no deleted_at before the upgrade.
      // The expected line still says 2 rows, because the backfill passes over this third one.
      ASSERT_TRUE(conn.execute_batch(
                          "INSERT INTO cells (id, content, updated_at, deleted_at) VALUES "
                          "('gone', 'z', '2024-01-04T00:00:00+00:00', '2024-01-05T00:00:00+00:00')")
                      .ok());
    }

    LogCapture log("ulv_server::queries");
    ASSERT_TRUE(init_database(conn).ok());
    // A copy, since the cases are const and the closing line is the same for both.
    auto expected = c.migration_lines;
    expected.push_back(kInitialized);
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(cell_columns(conn), kFinalColumns);
    // Live cells count as read at their last change; a deleted one stays unread.
    EXPECT_EQ(column_values(conn, "SELECT read_at FROM cells ORDER BY id"),
              had_deleted_at ? (std::vector<std::string>{"2024-01-02T00:00:00+00:00",
                                                         "2024-01-03T00:00:00+00:00", "NULL"})
                             : (std::vector<std::string>{"2024-01-02T00:00:00+00:00",
                                                         "2024-01-03T00:00:00+00:00"}));
  }
}

TEST(Schema, RepairsHourOnlyOffsetsOncePerFile) {
  TempDir dir;
  auto conn = open_db(dir.file("times.sqlite"));
  ASSERT_TRUE(init_database(conn).ok());
  // A file of an older build: the current layout without the mark of the repair.
  ASSERT_TRUE(conn.execute_batch("DROP TABLE store_marks").ok());
  // The timestamps as stored before the repair, followed by the text expected after it.
  struct Row {
    const char* created;
    const char* updated;
    const char* created_after;
    const char* updated_after;
  };
  // An offset of +08 gains its minutes and becomes +08:00, with or without a fraction in the
  // seconds. A full offset, a time without an offset and the negative -05 stay as they are. That
  // makes one changed created_at, in the first row, and two changed updated_at, in the first and
  // second.
  const Row rows[] = {
      {"2024-05-01 10:20:30.123+08", "2024-05-01 10:20:30+08", "2024-05-01 10:20:30.123+08:00",
       "2024-05-01 10:20:30+08:00"},
      {"2024-05-01T10:20:30+00:00", "2024-05-01 10:20:30+05", "2024-05-01T10:20:30+00:00",
       "2024-05-01 10:20:30+05:00"},
      {"2024-05-01 10:20:30", "2024-05-01 10:20:30-05", "2024-05-01 10:20:30",
       "2024-05-01 10:20:30-05"},
  };
  int n = 0;
  for (const auto& r : rows) {
    // The ids are "0", "1" and "2", so ORDER BY id below returns the rows in the order of the
    // array. As text, "10" would sort before "2", so this holds for up to ten rows.
    ASSERT_TRUE(conn.execute("INSERT INTO cells (id, content, created_at, updated_at) VALUES "
                             "(?1, '', ?2, ?3)",
                             std::to_string(n++), r.created, r.updated)
                    .ok());
  }
  LogCapture log("ulv_server::queries");
  ASSERT_TRUE(init_database(conn).ok());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "🔧 Normalized timestamps: 1 created_at, 2 updated_at", kInitialized}));
  auto created = column_values(conn, "SELECT created_at FROM cells ORDER BY id");
  auto updated = column_values(conn, "SELECT updated_at FROM cells ORDER BY id");
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(created[i], rows[i].created_after);
    EXPECT_EQ(updated[i], rows[i].updated_after);
  }

  // Repaired once, the file is not read through again at the next start.
  ASSERT_TRUE(
      conn.execute("UPDATE cells SET created_at = '2024-05-01 10:20:30+08' WHERE id = '2'").ok());
  log.clear();
  ASSERT_TRUE(init_database(conn).ok());
  // The row was just given a form that the first run would have repaired. No repair line and an
  // unchanged value show that the file's mark, not its contents, decides whether the repair runs.
  EXPECT_EQ(log.lines(), std::vector<std::string>{kInitialized});
  EXPECT_EQ(column_values(conn, "SELECT created_at FROM cells WHERE id = '2'"),
            std::vector<std::string>{"2024-05-01 10:20:30+08"});
}

TEST(Schema, EnforcesPageAndRootKeys) {
  TempDir dir;
  auto conn = open_db(dir.file("keys.sqlite"));
  ASSERT_TRUE(init_database(conn).ok());
  // Leaves a live cell c1, a soft-deleted cell c2 and a page p, so each refused insert below has
  // exactly one reference that leads nowhere.
  ASSERT_TRUE(
      conn.execute_batch("INSERT INTO cells (id, content) VALUES ('c1', ''), ('c2', '');"
                         "UPDATE cells SET deleted_at = 'x' WHERE id = 'c2';"
                         "INSERT INTO pages (id, title, created_at, updated_at) VALUES ('p', 't', "
                         "'now', 'now');")
          .ok());
  const std::string fk = "FOREIGN KEY constraint failed";
  auto no_page = conn.execute("INSERT INTO page_roots (page_id, root_cell_id) VALUES ('x', 'c1')");
  ASSERT_FALSE(no_page.ok());
  EXPECT_EQ(no_page.error(), fk);
  auto no_cell = conn.execute("INSERT INTO page_roots (page_id, root_cell_id) VALUES ('p', 'x')");
  ASSERT_FALSE(no_cell.ok());
  EXPECT_EQ(no_cell.error(), fk);
  // The folder key is checked on the page itself, so a page cannot be stored in a folder that has
  // no row.
  auto no_folder = conn.execute(
      "INSERT INTO pages (id, title, folder_id, created_at, updated_at) VALUES ('q', 't', 'f', "
      "'now', 'now')");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), fk);
  // A soft-deleted cell still has its row.
  EXPECT_TRUE(
      conn.execute("INSERT INTO page_roots (page_id, root_cell_id) VALUES ('p', 'c2')").ok());
  ASSERT_TRUE(
      conn.execute("INSERT INTO page_roots (page_id, root_cell_id) VALUES ('p', 'c1')").ok());
  // Page p already has both c2 and c1 as roots, so several roots per page are fine; what is
  // refused is storing the same pair of page and cell again.
  auto twice = conn.execute("INSERT INTO page_roots (page_id, root_cell_id) VALUES ('p', 'c1')");
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().find("UNIQUE constraint failed"), std::string::npos);
}

}  // namespace
}  // namespace ulv_server::queries
