#include "server/src/queries/query_sql.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include <sqlite3.h>

#include "server/src/queries/linear_functions.hpp"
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
  const std::atomic<bool>* cancel = nullptr;
  bool expired = false;
  bool cancelled = false;
};

int progress_check(void* data) {
  auto* deadline = static_cast<Deadline*>(data);
  if (deadline->cancel != nullptr && deadline->cancel->load(std::memory_order_relaxed)) {
    deadline->cancelled = true;
    return 1;
  }
  if (std::chrono::steady_clock::now() >= deadline->at) {
    deadline->expired = true;
    return 1;  // interrupts the statement
  }
  return 0;
}

std::string stop_message(const Deadline& deadline, const QuerySqlLimits& limits) {
  if (deadline.cancelled) return "query stopped: the server is shutting down";
  return fmt::format("query stopped: it ran longer than {} ms", limits.deadline.count());
}

// The user's text goes into log lines cut short, so no statement or value can flood the log.
constexpr std::size_t kLoggedSqlBytes = 300;
constexpr std::size_t kLoggedValueBytes = 100;
// Rows without an identifier that are logged one by one; the rest are counted in one line.
constexpr std::size_t kLoggedBadRows = 5;
// Across all statements, at most this many such lines a second; the rest are counted and the
// count is logged with the next line that gets through.
constexpr int kWarningsPerSecond = 20;

// True when a warning may be written now; `skipped` then holds how many were held back
// since the last one written.
bool warning_allowed(std::size_t& skipped) {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point window;
  static int written = 0;
  static std::size_t held_back = 0;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (now - window >= std::chrono::seconds(1)) {
    window = now;
    written = 0;
  }
  if (written >= kWarningsPerSecond) {
    ++held_back;
    return false;
  }
  ++written;
  skipped = held_back;
  held_back = 0;
  return true;
}

void warn_rate_limited(const std::shared_ptr<spdlog::logger>& log, const std::string& line) {
  std::size_t skipped = 0;
  if (!warning_allowed(skipped)) return;
  if (skipped > 0) {
    log->warn("{} ({} similar warnings held back)", line, skipped);
  } else {
    log->warn("{}", line);
  }
}

// Backslashes doubled, so that no escape in the text passes for one of the log's own.
std::string escaped(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size());
  for (char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  return escape_control_characters(doubled);
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return escaped(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}… ({} bytes)", escaped(text.substr(0, cut)), text.size());
}

constexpr int kMaxPatternBytes = 64;

// Limits that bound what one statement can build in memory; the length limit also stops
// strings that double themselves long before they grow large.
void limit_connection(sqlite3* db, const QuerySqlLimits& limits) {
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits.max_length);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 100000);
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 200);
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 200);
  sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 100);
  sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 250000);
  sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 32);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  // One LIKE or GLOB call runs without a progress callback, for about the subject's length
  // times the pattern's: at this length and the longest subject it ends well within the
  // deadline.
  sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxPatternBytes);
  sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
  sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);
  // Nor can one call of these: the built-in ones take time of the product of their arguments.
  install_linear_text_functions(db);
  // Sorts and recursive queues beyond this spill to a temporary file instead of memory.
  sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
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
  const char* path = sqlite3_db_filename(conn.handle(), "main");
  return execute_query_sql_on_file(path != nullptr ? path : "", sql, limits);
}

Result<std::vector<base::Uuid>> execute_query_sql_on_file(const std::string& path,
                                                          std::string_view sql,
                                                          const QuerySqlLimits& limits) {
  auto log = logger(kQueriesTarget);
  log->info("Executing query SQL: {}", shortened(sql, kLoggedSqlBytes));

  if (path.empty()) return fail("query cells need a database file");
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, CloseDb> ro(raw);
  if (rc != SQLITE_OK) {
    return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(ro.get(), 5000);
  limit_connection(ro.get(), limits);
  sqlite3_db_config(ro.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  bool denied = false;
  sqlite3_set_authorizer(ro.get(), &read_only_authorizer, &denied);
  Deadline deadline{std::chrono::steady_clock::now() + limits.deadline, limits.cancel};
  sqlite3_progress_handler(ro.get(), 1000, &progress_check, &deadline);

  // Only the first statement of the text is compiled; the rest is ignored.
  sqlite3_stmt* raw_stmt = nullptr;
  const std::string sql_text(sql);
  rc = sqlite3_prepare_v2(ro.get(), sql_text.c_str(), static_cast<int>(sql_text.size()), &raw_stmt,
                          nullptr);
  std::unique_ptr<sqlite3_stmt, FinalizeStmt> stmt(raw_stmt);
  if (denied) return fail(std::string(kReadOnlyQueryError));
  if (rc != SQLITE_OK) {
    if (deadline.expired || deadline.cancelled) return fail(stop_message(deadline, limits));
    return fail(shortened(sqlite3_errmsg(ro.get()), kLoggedSqlBytes));
  }
  if (!stmt) return fail(sqlite3_errstr(SQLITE_MISUSE));  // no statement in the text
  if (!sqlite3_stmt_readonly(stmt.get())) return fail(std::string(kReadOnlyQueryError));
  if (int needed = sqlite3_bind_parameter_count(stmt.get()); needed > 0) {
    return fail("Wrong number of parameters passed to query. Got 0, needed {}", needed);
  }

  std::vector<base::Uuid> ids;
  std::size_t rows = 0, bad_rows = 0;
  while (true) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (deadline.expired || deadline.cancelled) return fail(stop_message(deadline, limits));
      return fail(shortened(sqlite3_errmsg(ro.get()), kLoggedSqlBytes));
    }
    if (++rows > limits.max_rows) {
      return fail("query returned more than {} rows", limits.max_rows);
    }
    int type = sqlite3_column_type(stmt.get(), 0);
    if (type != SQLITE_TEXT) {
      const char* name = sqlite3_column_name(stmt.get(), 0);
      return fail("Invalid column type {} at index: {}, name: {}", storage_class_name(type), 0,
                  shortened(name != nullptr ? name : "", kLoggedValueBytes));
    }
    std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)),
                          static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 0)));
    auto id = base::parse_uuid(text);
    if (!id.ok()) {
      if (++bad_rows <= kLoggedBadRows) {
        warn_rate_limited(
            log, fmt::format("Failed to parse UUID '{}': {}", shortened(text, kLoggedValueBytes),
                             shortened(id.error(), 2 * kLoggedValueBytes)));
      }
      continue;
    }
    ids.push_back(std::move(id).value());
  }
  if (bad_rows > kLoggedBadRows) {
    warn_rate_limited(log, fmt::format("{} more rows held no UUID", bad_rows - kLoggedBadRows));
  }
  log->info("Query returned {} results", ids.size());
  return ids;
}

// ---- QuerySqlPool ----

QuerySqlPool::QuerySqlPool(std::size_t threads, std::size_t max_admitted)
    : max_admitted_(max_admitted), pool_(threads, std::chrono::microseconds(0)) {}

bool QuerySqlPool::try_admit() {
  std::size_t now = admitted_.load();
  do {
    if (now >= max_admitted_) return false;
  } while (!admitted_.compare_exchange_weak(now, now + 1));
  return true;
}

}  // namespace ulv_server::queries
