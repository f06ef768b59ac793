/*
 * Opens a SQLite connection, has the table created on it, and hands the owning object to the
 * application as a global. The configuration must be stored before create() runs, because
 * get_config() aborts without one.
 */
#include "src/backend/trace_manager.hpp"

#include <sqlite3.h>

#include "kit/app.hpp"
#include "src/backend/local_db.hpp"
#include "src/config/config.hpp"

namespace ulvane::backend {

namespace {
// IF NOT EXISTS lets this run at every start; a table already there keeps its rows and columns.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS trace (\n"
    "                id TEXT PRIMARY KEY,\n"
    "                content_type TEXT NOT NULL,\n"
    "                content TEXT NOT NULL,\n"
    "                created_at TEXT NOT NULL,\n"
    "                updated_at TEXT NOT NULL\n"
    "            )";
}

// Copies share the connection, and the last one to go closes it.
GlobalTraceManager::GlobalTraceManager(sqlite3* db) : db_(db, &sqlite3_close) {}

base::Result<GlobalTraceManager> GlobalTraceManager::open(
    const std::filesystem::path& database_path) {
  auto db = open_local_connection(database_path, kCreateTable);
  if (!db) return std::move(db).take_error();
  return GlobalTraceManager(*db);
}

base::Result<GlobalTraceManager> GlobalTraceManager::create() {
  return open(config::get_config().database_path);
}

base::Result<void> init_global_trace_manager(kit::App& app) {
  auto global = GlobalTraceManager::create();
  if (!global) return std::move(global).take_error();
  app.set_global(std::move(*global));
  return {};
}

}  // namespace ulvane::backend
