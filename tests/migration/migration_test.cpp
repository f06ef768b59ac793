#include <sqlite3.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/queries/schema.hpp"
#include "src/migration/legacy_migration.hpp"
#include "tests/support/sha256.hpp"
#include "tests/support/temp_dir.hpp"

namespace ulvane::db_migration {
namespace {

using ulvane::testing::read_file;
using ulvane::testing::sha256_hex;
using ulvane::testing::TempDir;
using ulvane::testing::write_file;

// Writes a DuckDB file with the given statements, through the same library the migration uses.
void make_duckdb(const std::filesystem::path& path, const std::vector<std::string>& statements) {
  auto db = DuckConnection::open(path, /*read_only=*/false);
  ASSERT_TRUE(db.ok()) << db.error();
  for (const auto& sql : statements) {
    auto done = db->execute(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error();
  }
}

using Row = std::vector<std::optional<std::string>>;

// Every row of `sql` with each column as text (blobs as their bytes), NULL as nullopt.
std::vector<Row> sqlite_rows(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  std::vector<Row> rows;
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
        row.push_back(std::nullopt);
      } else {
        auto data = static_cast<const char*>(sqlite3_column_blob(statement, c));
        row.push_back(std::string(data ? data : "", sqlite3_column_bytes(statement, c)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MigrationTest : public ::testing::Test {
 protected:
  std::filesystem::path legacy() const { return dir_ / "cells.db"; }
  std::filesystem::path target() const { return dir_ / "cells.sqlite"; }

  bool migrate() {
    out_.str("");
    return migrate_if_needed(legacy(), target(), out_);
  }
  std::string output() const { return out_.str(); }
  std::string checking_line(bool legacy_exists, bool target_exists) const {
    return "[db_migration] checking: legacy=" + legacy().string() +
           " (exists=" + (legacy_exists ? "true" : "false") + "), target=" + target().string() +
           " (exists=" + (target_exists ? "true" : "false") + ")";
  }
  // Nothing but the target may be left beside the legacy file.
  void expect_no_leftovers() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "cells.db" || name == "cells.sqlite") << "left behind: " << name;
    }
  }

  TempDir dir_;
  std::ostringstream out_;
};

// Cells written under a +08:00 session time zone, with JSON tags, NULL tags and properties, a
// duplicate id and text timestamps of every form; a blob with a zero byte; app_data rows.
const std::vector<std::string> kFullLegacy = {
    "SET TimeZone = 'Asia/Shanghai'",
    "CREATE TABLE cells (id VARCHAR, type VARCHAR, content VARCHAR, tags JSON, properties JSON, "
    "ref_id VARCHAR, parent_id VARCHAR, previous_sibling_id VARCHAR, creator VARCHAR, "
    "created_at TIMESTAMPTZ, updated_at VARCHAR)",
    "INSERT INTO cells VALUES "
    "('a', 'markdown', 'first', '[\"x\",\"y\"]', '{\"marked\":true}', NULL, NULL, NULL, 'me', "
    "  TIMESTAMPTZ '2024-01-15 10:30:00.5', '2024-01-15T10:30:00+08:00'),"
    "('b', 'text', 'second', NULL, NULL, 'a', 'a', NULL, NULL, NULL, '2024-01-15 10:30:00.123456'),"
    "('c', 'query', 'third', '[]', '{}', NULL, 'a', 'b', 'you', NULL, 'not a date'),"
    "('a', 'markdown', 'duplicate', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
    "CREATE TABLE blobs (id VARCHAR, mime_type VARCHAR, data BLOB, size BIGINT, "
    "created_at TIMESTAMP)",
    "INSERT INTO blobs VALUES ('blob-1', 'image/png', '\\x89PNG\\x00\\x01'::BLOB, 6, "
    "TIMESTAMP '2024-01-15 10:30:00')",
    "CREATE TABLE app_data (key VARCHAR, value JSON, created_at VARCHAR, updated_at VARCHAR)",
    "INSERT INTO app_data VALUES ('focus_window_mode', '\"opaque\"', '2024-01-15 10:30:00+08', "
    "'whenever')",
};

TEST_F(MigrationTest, DuckDbFileIsCopiedTableByTable) {
  make_duckdb(legacy(), kFullLegacy);
  const std::string legacy_hash = sha256_hex(read_file(legacy()));

  ASSERT_TRUE(migrate()) << output();
  expect_no_leftovers();  // before reading: readers of a WAL file make its -wal and -shm

  EXPECT_EQ(lines_of(output()),
            (std::vector<std::string>{
                checking_line(true, false),
                "[db_migration] legacy file format: is_duckdb=true, is_sqlite=false",
                "[db_migration] 🔄 Detected legacy DuckDB database, migrating to SQLite: " +
                    legacy().string() + " → " + target().string(),
                "[db_migration] opening DuckDB: " + legacy().string(),
                "[db_migration] opening SQLite: " + target().string(),
                "[db_migration] initializing SQLite schema",
                "[db_migration] migrating cells table...",
                "[db_migration]   cells table has creator column: true",
                "[db_migration] ⚠️  Could not normalize timestamp: not a date",
                "[db_migration]   cells: 4 rows migrated",
                "[db_migration] migrating blobs table...",
                "[db_migration]   blobs: 1 rows migrated",
                "[db_migration] migrating app_data table...",
                "[db_migration]   app_data: 1 rows migrated",
                "[db_migration] ✅ Database migration complete",
            }));

  EXPECT_EQ(sqlite_rows(target(), "SELECT * FROM cells ORDER BY id"),
            (std::vector<Row>{
                {"a", "markdown", "first", "[\"x\",\"y\"]", "{\"marked\":true}", std::nullopt,
                 std::nullopt, std::nullopt, "me", "2024-01-15T02:30:00.500+00:00",
                 "2024-01-15T10:30:00+08:00"},
                {"b", "text", "second", "[]", "{}", "a", "a", std::nullopt, std::nullopt,
                 std::nullopt, "2024-01-15T10:30:00.123456+00:00"},
                {"c", "query", "third", "[]", "{}", std::nullopt, "a", "b", "you", std::nullopt,
                 "not a date"},
            }));
  EXPECT_EQ(sqlite_rows(target(),
                        "SELECT id, mime_type, data, typeof(data), size, typeof(size), "
                        "created_at FROM blobs"),
            (std::vector<Row>{{"blob-1", "image/png", std::string("\x89PNG\0\x01", 6), "blob", "6",
                               "integer", "2024-01-15 10:30:00"}}));
  // The +08 text is a string column: copied as it stands.
  EXPECT_EQ(sqlite_rows(target(), "SELECT * FROM app_data"),
            (std::vector<Row>{
                {"focus_window_mode", "\"opaque\"", "2024-01-15 10:30:00+08", "whenever"}}));
  EXPECT_EQ(sqlite_rows(target(), "PRAGMA journal_mode"), (std::vector<Row>{{"wal"}}));

  EXPECT_EQ(sha256_hex(read_file(legacy())), legacy_hash);
}

// The cell store completes the migrated layout when the server first opens the file; migrated
// cells must then count as read at their last change, not as unread.
TEST_F(MigrationTest, CellStoreCompletesTheMigratedFile) {
  make_duckdb(legacy(), kFullLegacy);
  ASSERT_TRUE(migrate()) << output();
  {
    auto conn = ulv_server::db::Connection::open(target().string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    auto ready = ulv_server::queries::init_database(*conn);
    ASSERT_TRUE(ready.ok()) << ready.error();
  }
  EXPECT_EQ(sqlite_rows(target(), "SELECT id, read_at, deleted_at FROM cells ORDER BY id"),
            (std::vector<Row>{{"a", "2024-01-15T10:30:00+08:00", std::nullopt},
                              {"b", "2024-01-15T10:30:00.123456+00:00", std::nullopt},
                              {"c", "not a date", std::nullopt}}));
}

TEST_F(MigrationTest, NullInRequiredCellColumnFailsTheWholeMigration) {
  for (const char* column : {"content", "id", "type"}) {
    SCOPED_TRACE(column);
    std::filesystem::remove(legacy());
    std::string values = "'z', 'markdown', 'fine'";
    std::string bad = std::string(column) == "content" ? "'y', 'markdown', NULL"
                      : std::string(column) == "id"    ? "NULL, 'markdown', 'x'"
                                                       : "'y', NULL, 'x'";
    make_duckdb(legacy(),
                {"CREATE TABLE app_data (key VARCHAR, value VARCHAR, created_at VARCHAR, "
                 "updated_at VARCHAR)",
                 "INSERT INTO app_data VALUES ('k', 'v', 't', 't')",
                 "CREATE TABLE cells (id VARCHAR, type VARCHAR, content VARCHAR, tags VARCHAR, "
                 "properties VARCHAR, ref_id VARCHAR, parent_id VARCHAR, "
                 "previous_sibling_id VARCHAR, created_at VARCHAR, updated_at VARCHAR)",
                 "INSERT INTO cells (id, type, content) VALUES (" + values + "), (" + bad + ")"});
    const std::string legacy_hash = sha256_hex(read_file(legacy()));

    EXPECT_FALSE(migrate());

    auto lines = lines_of(output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("[db_migration] ⚠️  Auto-migration failed: ", 0), 0u)
        << lines.back();
    EXPECT_NE(lines.back().find(column), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(". Starting with an empty database."), std::string::npos);
    EXPECT_EQ(take_failure_message(), lines.back());
    EXPECT_EQ(take_failure_message(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_EQ(sha256_hex(read_file(legacy())), legacy_hash);
    expect_no_leftovers();
  }
}

// Rows are read as they are copied: a read that fails part-way must fail the migration, not
// leave a shortened copy.
TEST_F(MigrationTest, ReadErrorPartWayFailsTheMigration) {
  make_duckdb(legacy(), {"CREATE TABLE raw AS SELECT i FROM range(300000) t(i)",
                         "CREATE VIEW cells AS SELECT i::VARCHAR AS id, 'markdown' AS type, "
                         "CASE WHEN i < 290000 THEN 'ok' ELSE error('broken row') END AS content, "
                         "NULL AS tags, NULL AS properties, NULL::VARCHAR AS ref_id, "
                         "NULL::VARCHAR AS parent_id, NULL::VARCHAR AS previous_sibling_id, "
                         "NULL AS created_at, NULL AS updated_at FROM raw"});
  EXPECT_FALSE(migrate());
  EXPECT_NE(output().find("Auto-migration failed: "), std::string::npos) << output();
  EXPECT_NE(output().find("reading cells stopped after "), std::string::npos) << output();
  EXPECT_EQ(output().find("cells: "), std::string::npos) << output();
  EXPECT_FALSE(std::filesystem::exists(target()));
  expect_no_leftovers();
}

TEST_F(MigrationTest, MissingTablesAreSkipped) {
  make_duckdb(legacy(), {"CREATE TABLE app_data (key VARCHAR, value VARCHAR, "
                         "created_at VARCHAR, updated_at VARCHAR)",
                         "INSERT INTO app_data VALUES ('k', '1', 'c', 'u')",
                         "CREATE TABLE unrelated (x INTEGER)"});
  ASSERT_TRUE(migrate()) << output();
  auto lines = lines_of(output());
  std::vector<std::string> tail(lines.end() - 7, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[db_migration] migrating cells table...",
                      "[db_migration]   cells table not found in source, skipping",
                      "[db_migration] migrating blobs table...",
                      "[db_migration]   blobs table not found in source, skipping",
                      "[db_migration] migrating app_data table...",
                      "[db_migration]   app_data: 1 rows migrated",
                      "[db_migration] ✅ Database migration complete",
                  }));
  // The tables exist even when the legacy file had none of them.
  EXPECT_TRUE(sqlite_rows(target(), "SELECT * FROM cells").empty());
  EXPECT_TRUE(sqlite_rows(target(), "SELECT * FROM blobs").empty());
}

TEST_F(MigrationTest, OlderLayoutWithoutCreatorColumn) {
  make_duckdb(legacy(), {"CREATE TABLE cells (id VARCHAR, type VARCHAR, content VARCHAR, "
                         "tags VARCHAR, properties VARCHAR, ref_id VARCHAR, parent_id VARCHAR, "
                         "previous_sibling_id VARCHAR, created_at TIMESTAMP, "
                         "updated_at TIMESTAMP)",
                         "INSERT INTO cells VALUES ('a', 'markdown', 'x', '[\"t\"]', '{}', NULL, "
                         "NULL, NULL, TIMESTAMP '2024-01-15 10:30:00', NULL)"});
  ASSERT_TRUE(migrate()) << output();
  EXPECT_NE(output().find("[db_migration]   cells table has creator column: false\n"),
            std::string::npos);
  EXPECT_EQ(sqlite_rows(target(), "SELECT id, creator, tags, created_at FROM cells"),
            (std::vector<Row>{{"a", std::nullopt, "[\"t\"]", "2024-01-15T10:30:00+00:00"}}));
}

TEST_F(MigrationTest, SqliteLegacyFileIsCopiedByteForByte) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(legacy().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE cells (id TEXT); INSERT INTO cells VALUES ('a');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string bytes = read_file(legacy());

  ASSERT_TRUE(migrate()) << output();
  EXPECT_EQ(read_file(target()), bytes);
  EXPECT_EQ(read_file(legacy()), bytes);
  EXPECT_EQ(lines_of(output()),
            (std::vector<std::string>{
                checking_line(true, false),
                "[db_migration] legacy file format: is_duckdb=false, is_sqlite=true",
                "[db_migration] 🔄 Legacy file is already SQLite, copying to new path: " +
                    legacy().string() + " → " + target().string(),
                "[db_migration] ✅ SQLite file copied successfully (" +
                    std::to_string(bytes.size()) + " bytes)",
            }));
  expect_no_leftovers();
}

TEST_F(MigrationTest, NothingHappensWithoutAReason) {
  struct Case {
    const char* name;
    std::optional<std::string> legacy_bytes;
    std::optional<std::string> target_bytes;
    std::string last_line;
  };
  const std::string sqlite_header("SQLite format 3\0more", 20);
  const std::vector<Case> cases = {
      {"no legacy file", std::nullopt, std::nullopt,
       "[db_migration] legacy file does not exist, skipping migration"},
      {"target present", sqlite_header, "existing",
       "[db_migration] target already exists, skipping migration"},
      {"target present, no legacy", std::nullopt, "existing",
       "[db_migration] target already exists, skipping migration"},
      {"11 bytes", std::string("SQLite form"), std::nullopt,
       "[db_migration] legacy file is neither DuckDB nor SQLite, skipping"},
      {"other header", std::string("12345678DUCX and more bytes"), std::nullopt,
       "[db_migration] legacy file is neither DuckDB nor SQLite, skipping"},
      {"empty", std::string(), std::nullopt,
       "[db_migration] legacy file is neither DuckDB nor SQLite, skipping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(legacy());
    std::filesystem::remove(target());
    if (c.legacy_bytes) write_file(legacy(), *c.legacy_bytes);
    if (c.target_bytes) write_file(target(), *c.target_bytes);

    EXPECT_FALSE(migrate());

    auto lines = lines_of(output());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), checking_line(c.legacy_bytes.has_value(), c.target_bytes.has_value()));
    EXPECT_EQ(lines.back(), c.last_line);
    EXPECT_LE(lines.size(), 3u);
    EXPECT_EQ(std::filesystem::exists(target()), c.target_bytes.has_value());
    if (c.target_bytes) {
      EXPECT_EQ(read_file(target()), *c.target_bytes);
    }
    if (c.legacy_bytes) {
      EXPECT_EQ(read_file(legacy()), *c.legacy_bytes);
    }
  }
}

TEST_F(MigrationTest, LegacyTableExistsAnswersFalseOnErrors) {
  make_duckdb(legacy(), {"CREATE TABLE cells (id VARCHAR)"});
  auto db = DuckConnection::open(legacy(), /*read_only=*/true);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE(legacy_table_exists(*db, "cells"));
  EXPECT_FALSE(legacy_table_exists(*db, "blobs"));
  EXPECT_FALSE(legacy_table_exists(*db, "cells' OR 1=1 --"));
  // A read-only connection refuses to write: the legacy file stays as it was.
  EXPECT_FALSE(db->execute("INSERT INTO cells VALUES ('x')").ok());
}

}  // namespace
}  // namespace ulvane::db_migration
