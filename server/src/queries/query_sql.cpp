#include "server/src/queries/query_sql.hpp"

#include <cstring>
#include <memory>

#include <sqlite3.h>

#include "server/src/queries/log.hpp"

namespace ulv_server::queries {

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// Admits what a plain query needs and nothing else: no writes, no transactions, no
// ATTACH, no PRAGMA, no extension loading.
int read_only_authorizer(void* denied, int action, const char*, const char* arg2, const char*,
                         const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      if (arg2 == nullptr || sqlite3_stricmp(arg2, "load_extension") != 0) return SQLITE_OK;
      break;
    default:
      break;
  }
  *static_cast<bool*>(denied) = true;
  return SQLITE_DENY;
}

struct Deadline {
  std::chrono::steady_clock::time_point at;
  bool expired = false;
};

int progress_check(void* data) {
  auto* deadline = static_cast<Deadline*>(data);
  if (std::chrono::steady_clock::now() >= deadline->at) {
    deadline->expired = true;
    return 1;  // interrupts the statement
  }
  return 0;
}

std::string deadline_message(const QuerySqlLimits& limits) {
  return fmt::format("query stopped: it ran longer than {} ms", limits.deadline.count());
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

Result<std::vector<base::Uuid>> execute_query_sql(db::Connection& conn, std::string_view sql,
                                                  const QuerySqlLimits& limits) {
  auto log = logger(kQueriesTarget);
  log->info("Executing query SQL: {}", sql);

  const char* path = sqlite3_db_filename(conn.handle(), "main");
  if (path == nullptr || path[0] == '\0') {
    return fail("query cells need a database file");
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path, &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, CloseDb> ro(raw);
  if (rc != SQLITE_OK) {
    return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(ro.get(), 5000);
  sqlite3_limit(ro.get(), SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(ro.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  bool denied = false;
  sqlite3_set_authorizer(ro.get(), &read_only_authorizer, &denied);
  Deadline deadline{std::chrono::steady_clock::now() + limits.deadline};
  sqlite3_progress_handler(ro.get(), 1000, &progress_check, &deadline);

  // Only the first statement of the text is compiled; the rest is ignored.
  sqlite3_stmt* raw_stmt = nullptr;
  const std::string sql_text(sql);
  rc = sqlite3_prepare_v2(ro.get(), sql_text.c_str(), static_cast<int>(sql_text.size()), &raw_stmt,
                          nullptr);
  std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt(raw_stmt);
  if (denied) return fail(std::string(kReadOnlyQueryError));
  if (rc != SQLITE_OK) {
    if (deadline.expired) return fail(deadline_message(limits));
    return fail(sqlite3_errmsg(ro.get()));
  }
  if (!stmt) return fail(sqlite3_errstr(SQLITE_MISUSE));  // no statement in the text
  if (!sqlite3_stmt_readonly(stmt.get())) return fail(std::string(kReadOnlyQueryError));
  if (int needed = sqlite3_bind_parameter_count(stmt.get()); needed > 0) {
    return fail("Wrong number of parameters passed to query. Got 0, needed {}", needed);
  }

  std::vector<base::Uuid> ids;
  while (true) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (deadline.expired) return fail(deadline_message(limits));
      return fail(sqlite3_errmsg(ro.get()));
    }
    int type = sqlite3_column_type(stmt.get(), 0);
    if (type != SQLITE_TEXT) {
      const char* name = sqlite3_column_name(stmt.get(), 0);
      return fail("Invalid column type {} at index: {}, name: {}", storage_class_name(type), 0,
                  name != nullptr ? name : "");
    }
    std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)),
                          static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 0)));
    auto id = base::parse_uuid(text);
    if (!id.ok()) {
      log->warn("Failed to parse UUID '{}': {}", text, id.error());
      continue;
    }
    if (ids.size() >= limits.max_ids) {
      return fail("query returned more than {} cells", limits.max_ids);
    }
    ids.push_back(std::move(id).value());
  }
  log->info("Query returned {} results", ids.size());
  return ids;
}

}  // namespace ulv_server::queries
