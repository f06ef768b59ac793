#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/queries/schema.hpp"
#include "src/migration/legacy_migration.hpp"
#include "tests/support/sha256.hpp"
#include "tests/support/temp_dir.hpp"

// The files synced while a SyncRecorder is alive, with their size and time of last change
// then: SQLite's syncs and the migration's own, through these stand-ins for the C library's
// functions.
namespace {
struct Synced {
  std::string path;
  off_t size;
  timespec modified;
};
std::mutex g_sync_mutex;
std::vector<Synced>* g_synced = nullptr;

void note_sync(int fd) {
  std::lock_guard lock(g_sync_mutex);
  if (!g_synced) return;
  char path[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  struct stat info;
  if (n > 0 && ::fstat(fd, &info) == 0) {
    g_synced->push_back(
        {std::string(path, static_cast<std::size_t>(n)), info.st_size, info.st_mtim});
  }
}

template <typename Function>
Function* next_definition(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fsync(int fd) {
  note_sync(fd);
  static auto* real = next_definition<int(int)>("fsync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  note_sync(fd);
  static auto* real = next_definition<int(int)>("fdatasync");
  return real(fd);
}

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

class SyncRecorder {
 public:
  SyncRecorder() {
    std::lock_guard lock(g_sync_mutex);
    g_synced = &synced_;
  }
  ~SyncRecorder() {
    std::lock_guard lock(g_sync_mutex);
    g_synced = nullptr;
  }
  // The last sync of `path`, if any.
  std::optional<Synced> last(const std::string& path) const {
    std::lock_guard lock(g_sync_mutex);
    std::optional<Synced> found;
    for (const auto& s : synced_)
      if (s.path == path) found = s;
    return found;
  }

 private:
  std::vector<Synced> synced_;
};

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

// The migrated file reaches the disk before it is renamed into place: once the target
// exists the migration never runs again, so a crash must not leave a target that lacks rows.
// (The last index here is large enough that SQLite folds its log into the file on its own,
// unsynced, before the end.)
TEST_F(MigrationTest, MigratedFileIsSyncedBeforeItsRename) {
  make_duckdb(legacy(), {"CREATE TABLE cells AS SELECT i::VARCHAR AS id, 'markdown' AS type, "
                         "'x' AS content, NULL AS tags, NULL AS properties, NULL::VARCHAR AS "
                         "ref_id, NULL::VARCHAR AS parent_id, NULL::VARCHAR AS "
                         "previous_sibling_id, NULL AS creator, repeat('t', 300) || i AS "
                         "created_at, NULL AS updated_at FROM range(20000) t(i)"});
  SyncRecorder synced;
  ASSERT_TRUE(migrate());
  // The last sync of the file before its rename saw it as it is now.
  const auto last = synced.last(
      (std::filesystem::canonical(target().parent_path()) / "cells.sqlite.migrating").string());
  ASSERT_TRUE(last.has_value());
  struct stat now;
  ASSERT_EQ(::stat(target().c_str(), &now), 0);
  EXPECT_EQ(last->size, now.st_size);
  EXPECT_EQ(last->modified.tv_sec, now.st_mtim.tv_sec);
  EXPECT_EQ(last->modified.tv_nsec, now.st_mtim.tv_nsec);
  // The folder is synced after the rename too, so that the file is found under its name.
  const auto folder = synced.last(std::filesystem::canonical(target().parent_path()).string());
  ASSERT_TRUE(folder.has_value());
  ASSERT_EQ(::stat(target().parent_path().c_str(), &now), 0);
  EXPECT_EQ(folder->modified.tv_sec, now.st_mtim.tv_sec);
  EXPECT_EQ(folder->modified.tv_nsec, now.st_mtim.tv_nsec);
  EXPECT_EQ(sqlite_rows(target(), "SELECT COUNT(*) FROM cells"), (std::vector<Row>{{"20000"}}));
}

// Rows are handed from the reading thread to the writing one in batches bounded by their
// bytes: blobs larger than a batch, batches cut in the middle of a chunk and batches filled
// again after their rows were written must all arrive whole and in order.
TEST_F(MigrationTest, LargeBlobsAndManyRowsArriveWhole) {
  constexpr int kLarge = 12;
  constexpr int kRows = 5000;
  make_duckdb(
      legacy(),
      {fmt::format(
          "CREATE TABLE blobs AS SELECT printf('b%05d', i) AS id, "
          "'image/png' AS mime_type, CASE WHEN i < {} THEN "
          "repeat(chr((65 + i % 26)::INTEGER), 400000 + i) ELSE 'x' || i END::BLOB AS data, "
          "i AS size, 'now' AS created_at FROM range({}) t(i)",
          kLarge, kRows)});
  ASSERT_TRUE(migrate()) << output();
  // The bytes by their hash, so that a failure prints rows, not megabytes.
  std::vector<Row> expected;
  for (int i = 0; i < kRows; ++i) {
    expected.push_back(
        {fmt::format("b{:05d}", i),
         sha256_hex(i < kLarge ? std::string(400000 + i, static_cast<char>('A' + i % 26))
                               : "x" + std::to_string(i)),
         std::to_string(i)});
  }
  auto copied = sqlite_rows(target(), "SELECT id, data, size FROM blobs ORDER BY id");
  for (auto& row : copied) row[1] = sha256_hex(row[1].value_or(""));
  EXPECT_EQ(copied, expected);
  EXPECT_NE(output().find("[db_migration]   blobs: 5000 rows migrated\n"), std::string::npos);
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

// A legacy SQLite file whose writer is still open: in WAL mode its committed rows sit in the
// -wal file until a checkpoint, so a copy of the main file's bytes would have none of them.
TEST_F(MigrationTest, SqliteLegacyFileIsCopiedWithWhatItsWriterCommitted) {
  for (const char* mode : {"WAL", "DELETE"}) {
    SCOPED_TRACE(mode);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(legacy().string() + suffix);
      std::filesystem::remove(target().string() + suffix);
    }
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(legacy().c_str(), &writer), SQLITE_OK);
    const std::string setup =
        std::string("PRAGMA journal_mode=") + mode +
        "; PRAGMA wal_autocheckpoint=0;"
        "CREATE TABLE cells (id TEXT PRIMARY KEY, content TEXT);"
        "CREATE TABLE \"odd \"\"name\" (x);"
        "INSERT INTO \"odd \"\"name\" VALUES (1), (2);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 500) INSERT INTO cells SELECT 'cell-' || i, 'text' FROM n;";
    ASSERT_EQ(sqlite3_exec(writer, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(writer);
    ASSERT_EQ(std::filesystem::exists(legacy().string() + "-wal"), std::string(mode) == "WAL");
    const std::string legacy_hash = sha256_hex(read_file(legacy()));

    ASSERT_TRUE(migrate()) << output();
    EXPECT_EQ(sha256_hex(read_file(legacy())), legacy_hash);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("cells.sqlite", 0) == 0,
                entry.path() == target())
          << "left behind: " << entry.path();
    }
    sqlite3_close(writer);  // folds its log into the legacy file, as a writer does

    EXPECT_EQ(sqlite_rows(target(), "SELECT COUNT(*), MAX(id) FROM cells"),
              (std::vector<Row>{{"500", "cell-99"}}));
    EXPECT_EQ(sqlite_rows(target(), "SELECT SUM(x) FROM \"odd \"\"name\""),
              (std::vector<Row>{{"3"}}));
    auto lines = lines_of(output());
    ASSERT_EQ(lines.size(), 6u) << output();
    EXPECT_EQ(lines[2], "[db_migration] 🔄 Legacy file is already SQLite, copying to new path: " +
                            legacy().string() + " → " + target().string());
    EXPECT_EQ(lines[3], "[db_migration]   cells: 500 rows copied");
    EXPECT_EQ(lines[4], "[db_migration]   odd \"name: 2 rows copied");
    EXPECT_EQ(lines[5], "[db_migration] ✅ SQLite file copied successfully (" +
                            std::to_string(std::filesystem::file_size(target())) + " bytes)");
  }
}

// A file with SQLite's signature that SQLite cannot read: no target, so the next start tries
// again, and the failure goes to the log.
TEST_F(MigrationTest, UnreadableSqliteLegacyFileLeavesNoTarget) {
  write_file(legacy(), std::string("SQLite format 3\0", 16) + std::string(200, 'x'));
  EXPECT_FALSE(migrate());
  auto lines = lines_of(output());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("[db_migration] ⚠️  Failed to copy SQLite file: ", 0), 0u)
      << output();
  EXPECT_EQ(take_failure_message(), lines.back());
  EXPECT_FALSE(std::filesystem::exists(target()));
  expect_no_leftovers();
}

// Columns of other types than text are read through casts to the target's types.
TEST_F(MigrationTest, ColumnsOfOtherTypesAreCast) {
  const std::string parent = "0f8e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
  const std::string child = "11111111-2222-4333-8444-555555555555";
  make_duckdb(legacy(),
              {"CREATE TYPE cell_type AS ENUM ('markdown', 'text', 'query')",
               "CREATE TABLE cells (id UUID, type cell_type, content VARCHAR, tags VARCHAR[], "
               "properties JSON, ref_id UUID, parent_id UUID, previous_sibling_id UUID, "
               "creator VARCHAR, created_at TIMESTAMP, updated_at TIMESTAMP)",
               "INSERT INTO cells VALUES ('" + parent +
                   "', 'markdown', 'root', NULL, NULL, NULL, "
                   "NULL, NULL, NULL, NULL, NULL), ('" +
                   child +
                   "', 'query', 'leaf', NULL, NULL, "
                   "NULL, '" +
                   parent + "', NULL, NULL, NULL, NULL)",
               "CREATE TABLE blobs (id UUID, mime_type VARCHAR, data BLOB, size UBIGINT, "
               "created_at TIMESTAMP)",
               "INSERT INTO blobs VALUES ('" + child +
                   "', 'image/png', 'abc'::BLOB, 3, "
                   "TIMESTAMP '2024-01-15 10:30:00')",
               "CREATE TABLE app_data (key UUID, value JSON, created_at VARCHAR, "
               "updated_at VARCHAR)",
               "INSERT INTO app_data VALUES ('" + parent + "', '1', 'c', 'u')"});
  ASSERT_TRUE(migrate()) << output();
  EXPECT_EQ(sqlite_rows(target(), "SELECT id, type, parent_id FROM cells ORDER BY content DESC"),
            (std::vector<Row>{{parent, "markdown", std::nullopt}, {child, "query", parent}}));
  EXPECT_EQ(sqlite_rows(target(), "SELECT id, data, size, typeof(size) FROM blobs"),
            (std::vector<Row>{{child, "abc", "3", "integer"}}));
  EXPECT_EQ(sqlite_rows(target(), "SELECT key FROM app_data"), (std::vector<Row>{{parent}}));
}

// Timestamp columns are read as numbers, not as text: the written text must be the same as
// that of the text the older layouts hold, at the edges of the range and before 1970 too, and
// values without such a number (infinite, before year 1) keep DuckDB's own text.
TEST_F(MigrationTest, TimestampColumnsKeepTheirInstants) {
  struct Case {
    const char* timestamptz;  // created_at
    const char* timestamp;    // updated_at
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
  };
  const std::vector<Case> cases = {
      {"2024-01-15 10:30:00.5+08", "2024-01-15 10:30:00.5", "2024-01-15T02:30:00.500+00:00",
       "2024-01-15T10:30:00.500+00:00"},
      {"1969-12-31 23:59:59.999999+00", "1969-12-31 23:59:59.999999",
       "1969-12-31T23:59:59.999999+00:00", "1969-12-31T23:59:59.999999+00:00"},
      {"1960-06-01 00:00:00.25+00", "1960-06-01 00:00:00.25", "1960-06-01T00:00:00.250+00:00",
       "1960-06-01T00:00:00.250+00:00"},
      {"0001-01-01 00:00:00+00", "0001-01-01 00:00:00", "0001-01-01T00:00:00+00:00",
       "0001-01-01T00:00:00+00:00"},
      {"9999-12-31 23:59:59.999999+00", "9999-12-31 23:59:59.999999",
       "9999-12-31T23:59:59.999999+00:00", "9999-12-31T23:59:59.999999+00:00"},
      {"infinity", "infinity", "infinity", "infinity"},
      {"-infinity", "-infinity", "-infinity", "-infinity"},
      {nullptr, nullptr, std::nullopt, std::nullopt},
  };
  auto literal = [](const char* text, const char* type) {
    return text ? fmt::format("{} '{}'", type, text) : std::string("NULL");
  };
  std::string values;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i) values += ", ";
    values += fmt::format("('{}', 'markdown', 'x', {}, {})", i,
                          literal(cases[i].timestamptz, "TIMESTAMPTZ"),
                          literal(cases[i].timestamp, "TIMESTAMP"));
  }
  // Year 0 (1 BC): outside what the text form of a cell time holds.
  const std::string before_year_one = "TIMESTAMPTZ '0001-01-01 00:00:00+00' - INTERVAL 1 DAY";
  make_duckdb(legacy(),
              {"CREATE TABLE cells (id VARCHAR, type VARCHAR, content VARCHAR, tags VARCHAR, "
               "properties VARCHAR, ref_id VARCHAR, parent_id VARCHAR, "
               "previous_sibling_id VARCHAR, created_at TIMESTAMPTZ, updated_at TIMESTAMP)",
               "INSERT INTO cells (id, type, content, created_at, updated_at) VALUES " + values,
               "INSERT INTO cells (id, type, content, created_at) VALUES ('bc', 'markdown', 'x', " +
                   before_year_one + ")"});
  std::string bc_text;
  {
    auto db = DuckConnection::open(legacy(), /*read_only=*/true);
    ASSERT_TRUE(db.ok()) << db.error();
    auto text = db->query("SELECT CAST(" + before_year_one + " AS VARCHAR)");
    ASSERT_TRUE(text.ok() && text->next_chunk()) << (text.ok() ? "" : text.error());
    bc_text = std::string(text->bytes(0, 0));
  }

  ASSERT_TRUE(migrate()) << output();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].timestamptz ? cases[i].timestamptz : "NULL");
    EXPECT_EQ(sqlite_rows(target(), "SELECT created_at, updated_at FROM cells WHERE id = '" +
                                        std::to_string(i) + "'"),
              (std::vector<Row>{{cases[i].created_at, cases[i].updated_at}}));
  }
  EXPECT_EQ(sqlite_rows(target(), "SELECT created_at FROM cells WHERE id = 'bc'"),
            (std::vector<Row>{{bc_text}}));
  EXPECT_NE(output().find("Could not normalize timestamp: infinity\n"), std::string::npos)
      << output();
}

TEST_F(MigrationTest, ColumnThatCannotBeReadIsNamedWithItsType) {
  make_duckdb(legacy(), {"CREATE TABLE blobs (id VARCHAR, mime_type VARCHAR, data INTEGER, "
                         "size BIGINT, created_at VARCHAR)",
                         "INSERT INTO blobs VALUES ('b', 'image/png', 7, 1, 'now')"});
  EXPECT_FALSE(migrate());
  EXPECT_NE(output().find("Auto-migration failed: blobs: column data has an unsupported type "
                          "(INTEGER)"),
            std::string::npos)
      << output();
  EXPECT_FALSE(std::filesystem::exists(target()));
}

// Two starts at once (the desktop and the stand-alone server, say): one migrates, the other
// waits for it and then finds the target in place.
TEST_F(MigrationTest, ConcurrentStartsMigrateOnce) {
  make_duckdb(legacy(), {"CREATE TABLE cells AS SELECT i::VARCHAR AS id, 'markdown' AS type, "
                         "'x' AS content, NULL AS tags, NULL AS properties, NULL::VARCHAR AS "
                         "ref_id, NULL::VARCHAR AS parent_id, NULL::VARCHAR AS "
                         "previous_sibling_id, NULL AS created_at, NULL AS updated_at "
                         "FROM range(20000) t(i)"});
  std::ostringstream outs[2];
  bool results[2] = {false, false};
  std::vector<std::thread> starts;
  for (int i = 0; i < 2; ++i) {
    starts.emplace_back([&, i] { results[i] = migrate_if_needed(legacy(), target(), outs[i]); });
  }
  for (auto& start : starts) start.join();

  EXPECT_NE(results[0], results[1]) << outs[0].str() << outs[1].str();
  const std::string& waited = outs[results[0] ? 1 : 0].str();
  EXPECT_NE(waited.find("target already exists, skipping migration"), std::string::npos) << waited;
  expect_no_leftovers();  // before reading: readers of a WAL file make its -wal and -shm
  EXPECT_EQ(sqlite_rows(target(), "SELECT COUNT(*) FROM cells"), (std::vector<Row>{{"20000"}}));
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

  // After a failed statement inside a transaction every query fails until a rollback: the
  // table is there, but the lookup cannot run.
  ASSERT_TRUE(db->execute("BEGIN TRANSACTION").ok());
  ASSERT_FALSE(db->execute("SELECT error('broken')").ok());
  ASSERT_FALSE(db->query("SELECT COUNT(*) FROM information_schema.tables").ok());
  EXPECT_FALSE(legacy_table_exists(*db, "cells"));
  ASSERT_TRUE(db->execute("ROLLBACK").ok());
  EXPECT_TRUE(legacy_table_exists(*db, "cells"));
}

}  // namespace
}  // namespace ulvane::db_migration
