#include "server/src/queries/schema.hpp"

#include <chrono>
#include <thread>

#include <cstdint>
#include <string>

#include "server/src/db/transaction.hpp"
#include "server/src/queries/common.hpp"
#include "server/src/queries/log.hpp"
#include "server/src/queries/search_index.hpp"

namespace ulv_server::queries {
namespace {

// read_at is left out on purpose: the upgrade step adds it, so it is the last column in old
// and new files alike.
constexpr const char* kCreateCells = R"(CREATE TABLE IF NOT EXISTS cells (
    id TEXT PRIMARY KEY,
    type TEXT NOT NULL DEFAULT 'markdown',
    content TEXT NOT NULL,
    tags TEXT DEFAULT '[]',
    properties TEXT DEFAULT '{}',
    ref_id TEXT,
    parent_id TEXT,
    previous_sibling_id TEXT,
    creator TEXT,
    created_at TEXT,
    updated_at TEXT,
    deleted_at TEXT
))";

constexpr const char* kCellIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_cells_parent_id ON cells(parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_cells_ref_id ON cells(ref_id)",
    "CREATE INDEX IF NOT EXISTS idx_cells_type ON cells(type)",
    "CREATE INDEX IF NOT EXISTS idx_cells_created_at ON cells(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_cells_prev_sibling ON cells(previous_sibling_id, parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_cells_deleted_at ON cells(id) WHERE deleted_at IS NOT NULL",
};

constexpr const char* kOtherTables[] = {
    R"(CREATE TABLE IF NOT EXISTS app_data (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
))",
    R"(CREATE TABLE IF NOT EXISTS folders (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    parent_id TEXT,
    previous_sibling_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
))",
    R"(CREATE TABLE IF NOT EXISTS pages (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    folder_id TEXT,
    previous_sibling_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    FOREIGN KEY (folder_id) REFERENCES folders(id)
))",
    R"(CREATE TABLE IF NOT EXISTS page_roots (
    page_id TEXT NOT NULL,
    root_cell_id TEXT NOT NULL UNIQUE,
    previous_sibling_id TEXT,
    PRIMARY KEY (page_id, root_cell_id),
    FOREIGN KEY (page_id) REFERENCES pages(id) ON DELETE CASCADE,
    FOREIGN KEY (root_cell_id) REFERENCES cells(id)
))",
};

// Marks of one-time work done on the file, by name.
constexpr const char* kCreateMarks = R"(CREATE TABLE IF NOT EXISTS store_marks (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
))";
constexpr const char* kTimesRepairedMark = "cell_times_repaired";

constexpr const char* kOtherIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_folders_parent_id ON folders(parent_id)",
    "CREATE INDEX IF NOT EXISTS idx_pages_folder_id ON pages(folder_id)",
    "CREATE INDEX IF NOT EXISTS idx_page_roots_page_id ON page_roots(page_id)",
    "CREATE INDEX IF NOT EXISTS idx_page_roots_root_cell_id ON page_roots(root_cell_id)",
};

// Whether the cells table has the column. A check that fails while running, or answers with
// no row, counts as a missing column; one that cannot be prepared is an error.
Result<bool> cells_has_column(db::Connection& conn, const char* column) {
  auto stmt = conn.prepare(
      std::string("SELECT COUNT(*) FROM pragma_table_info('cells') WHERE name = '") + column + "'");
  ULV_TRY(stmt);
  auto row = stmt->step();
  if (!row.ok() || !*row) return false;
  auto count = stmt->int64(0);
  return count.ok() && *count > 0;
}

// Appends ":00" to times whose offset has hours only ("+08"), so they read as RFC 3339 text.
Result<std::int64_t> repair_hour_offsets(db::Connection& conn, const std::string& column) {
  return conn.execute("UPDATE cells SET " + column + " = " + column + " || ':00' WHERE " + column +
                      " IS NOT NULL AND " + column + " NOT LIKE '%:00' AND " + column +
                      " LIKE '%+__'");
}

// Every check reads the file as it is inside the caller's transaction.
Result<void> upgrade_schema(db::Connection& conn) {
  auto log = logger(kQueriesTarget);
  ULV_TRY(conn.execute_batch(kCreateCells));

  auto has_deleted_at = cells_has_column(conn, "deleted_at");
  ULV_TRY(has_deleted_at);
  if (!*has_deleted_at) {
    ULV_TRY(conn.execute("ALTER TABLE cells ADD COLUMN deleted_at TEXT"));
    log->info("✅ Migration: added deleted_at column to cells table");
  }

  auto has_read_at = cells_has_column(conn, "read_at");
  ULV_TRY(has_read_at);
  if (!*has_read_at) {
    ULV_TRY(conn.execute("ALTER TABLE cells ADD COLUMN read_at TEXT"));
    // Every live cell counts as read at its last change.
    auto backfilled = conn.execute(
        "UPDATE cells SET read_at = updated_at WHERE read_at IS NULL AND deleted_at IS NULL");
    ULV_TRY(backfilled);
    log->info("✅ Migration: added read_at column to cells table (backfilled {} rows)", *backfilled);
  }

  for (const char* sql : kCellIndexes) ULV_TRY(conn.execute(sql));
  ULV_TRY(ensure_search_index(conn));
  for (const char* sql : kOtherTables) ULV_TRY(conn.execute(sql));
  for (const char* sql : kOtherIndexes) ULV_TRY(conn.execute(sql));

  ULV_TRY(conn.execute(kCreateMarks));

  // The repair reads every cell, so it runs once per file: a file that older builds wrote has
  // no mark and is repaired at its first start here. This build writes no such times.
  auto repaired =
      query_count(conn, "SELECT COUNT(*) FROM store_marks WHERE key = ?1", kTimesRepairedMark);
  ULV_TRY(repaired);
  if (*repaired == 0) {
    ULV_TRY(
        db::in_write_savepoint(conn, "repair_cell_times", [&](db::Connection& c) -> Result<void> {
          auto created = repair_hour_offsets(c, "created_at");
          ULV_TRY(created);
          auto updated = repair_hour_offsets(c, "updated_at");
          ULV_TRY(updated);
          ULV_TRY(c.execute("INSERT OR IGNORE INTO store_marks (key, value) VALUES (?1, ?2)",
                            kTimesRepairedMark, now_text()));
          if (*created > 0 || *updated > 0) {
            log->info("🔧 Normalized timestamps: {} created_at, {} updated_at", *created, *updated);
          }
          return {};
        }));
  }

  return {};
}

}  // namespace

Result<void> init_database(db::Connection& conn) {
  auto once = [&]() -> Result<void> {
    ULV_TRY(conn.execute_batch("PRAGMA journal_mode=WAL;"));
    ULV_TRY(conn.execute_batch("PRAGMA foreign_keys=ON;"));
    // In one immediate transaction whose checks run once it holds the write lock: two starts on
    // the same file take turns, and the second finds the work done.
    return db::in_transaction(conn, db::TransactionMode::Immediate, upgrade_schema);
  };
  // While another start switches an older file to WAL, this one's statements can be refused at
  // once, before SQLite's busy wait applies; the refusal ends with the switch. Each attempt rolls
  // back whole, so another one is safe; a file that cannot be opened fails after two seconds.
  constexpr int kAttempts = 100;
  for (int attempt = 1;; ++attempt) {
    auto done = once();
    if (done) break;
    if (attempt == kAttempts) return done;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  logger(kQueriesTarget)->info("✅ Database schema initialized (SQLite)");
  return {};
}

}  // namespace ulv_server::queries
