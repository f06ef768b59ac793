#pragma once
// The one-time move of a legacy database file (DuckDB, or already SQLite) into the current
// SQLite cell database. Runs before logging exists, so it reports on a stream (standard error
// in the program), every line beginning "[db_migration] ".

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "src/migration/duckdb.hpp"
#include "src/migration/timestamp.hpp"

namespace ulvane::db_migration {

// Migrates `legacy_path` into `target_path` when the target does not exist and the legacy
// file does. True when a copy or a migration completed. The target appears only complete: the
// work goes to a temporary file beside it that is renamed at the end, or removed on failure.
// A legacy SQLite file is copied through SQLite (its -wal file included) and its row counts
// are checked before the rename. Calls for the same folder, from any process, run one at a
// time. The legacy file is never changed.
bool migrate_if_needed(const std::filesystem::path& legacy_path,
                       const std::filesystem::path& target_path, std::ostream& out = std::cerr);

// True when the legacy connection has a table of that name; false on any error.
bool legacy_table_exists(DuckConnection& connection, const std::string& table);

// The failure line of the last migration that failed in this process, once, so that it can
// go to the log as soon as logging runs.
std::optional<std::string> take_failure_message();

}  // namespace ulvane::db_migration
