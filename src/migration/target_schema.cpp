#include "src/migration/target_schema.hpp"

#include <string>

namespace ulvane::db_migration {

namespace {

// The legacy layout of these tables; the cell store's own set-up adds what later versions
// need when the server first opens the file.
constexpr const char* kSchema = R"(CREATE TABLE IF NOT EXISTS cells (
            id                  TEXT PRIMARY KEY,
            type                TEXT NOT NULL DEFAULT 'markdown',
            content             TEXT NOT NULL,
            tags                TEXT DEFAULT '[]',
            properties          TEXT DEFAULT '{}',
            ref_id              TEXT,
            parent_id           TEXT,
            previous_sibling_id TEXT,
            creator             TEXT,
            created_at          TEXT,
            updated_at          TEXT
        );
CREATE TABLE IF NOT EXISTS blobs (
            id         TEXT PRIMARY KEY,
            mime_type  TEXT NOT NULL,
            data       BLOB NOT NULL,
            size       INTEGER NOT NULL,
            created_at TEXT NOT NULL
        );
CREATE TABLE IF NOT EXISTS app_data (
            key        TEXT PRIMARY KEY,
            value      TEXT NOT NULL,
            created_at TEXT NOT NULL,
            updated_at TEXT NOT NULL
        );)";

constexpr const char* kCellIndexes =
    R"(CREATE INDEX IF NOT EXISTS idx_cells_parent_id  ON cells(parent_id);
CREATE INDEX IF NOT EXISTS idx_cells_ref_id     ON cells(ref_id);
CREATE INDEX IF NOT EXISTS idx_cells_type       ON cells(type);
CREATE INDEX IF NOT EXISTS idx_cells_created_at ON cells(created_at);)";

}  // namespace

base::Result<void> exec_sql(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite may leave the message null, so the connection's last error stands in. The text is
    // copied before sqlite3_free releases it.
    std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    return base::fail(std::move(message));
  }
  return {};
}

base::Result<void> init_target_schema(sqlite3* db) {
  // Call this outside a transaction: within one, SQLite refuses the change to WAL and ignores
  // foreign_keys. WAL mode stays with the file, foreign_keys only with this connection.
  ULV_TRY(exec_sql(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
  return init_target_tables(db);
}

base::Result<void> init_target_tables(sqlite3* db) {
  return exec_sql(db, kSchema);
}

base::Result<void> init_target_indexes(sqlite3* db) {
  return exec_sql(db, kCellIndexes);
}

}  // namespace ulvane::db_migration
