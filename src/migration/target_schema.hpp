#pragma once
// The tables a migrated database starts with (cells, blobs and app_data), and the runner of
// plain SQL statements the migration writes with.

#include <sqlite3.h>

#include "base/result.hpp"

namespace ulvane::db_migration {

// Runs SQL statements, separated by semicolons; the error is SQLite's message.
base::Result<void> exec_sql(sqlite3* db, const char* sql);

// The tables, empty, in a file in WAL mode.
base::Result<void> init_target_schema(sqlite3* db);
// The same tables, leaving the journal mode as it is.
base::Result<void> init_target_tables(sqlite3* db);
// The indexes on cells. Building them once over the copied rows is several times faster than
// keeping them up to date row by row.
base::Result<void> init_target_indexes(sqlite3* db);

}  // namespace ulvane::db_migration
