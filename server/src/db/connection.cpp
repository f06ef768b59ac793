#include "server/src/db/connection.hpp"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

namespace ulv_server::db {

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Float:
      return "Real";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Null:
      return "Null";
  }
  return "Unknown";
}

ErrorKind error_kind_of(int code) {
  switch (code) {
    // A row the statement names is missing, or a value it may not hold: the caller's input.
    case SQLITE_CONSTRAINT_FOREIGNKEY:
    case SQLITE_CONSTRAINT_NOTNULL:
    case SQLITE_CONSTRAINT_CHECK:
      return ErrorKind::invalid;
    default:
      break;
  }
  switch (code & 0xff) {
    case SQLITE_CONSTRAINT:
      return ErrorKind::conflict;
    // Another connection holds the database: the same work may succeed in a moment.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::unavailable;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
    case SQLITE_PERM:
      return ErrorKind::io;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
      return ErrorKind::invalid;
    default:
      return ErrorKind::other;
  }
}

Error no_rows_error() {
  return Error{std::string(kNoRowsError), ErrorKind::not_found};
}

// ---- The statement cache ----

// Idle compiled statements of one connection, by SQL text. A connection is used by one thread
// at a time, and so is its cache. Statements in use are not in it, so a text used twice at once
// (a walk that prepares inside its own loop) simply compiles a second one.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  sqlite3_stmt* take(std::string_view sql) {
    auto found = idle_.find(sql);
    if (found == idle_.end() || found->second.empty()) return nullptr;
    sqlite3_stmt* stmt = found->second.back();
    found->second.pop_back();
    return stmt;
  }

  // Keeps a reset statement for reuse; finalises it once the connection is closed or when the
  // cache is full (texts built from outside input must not grow it without bound).
  void give_back(sqlite3_stmt* stmt) {
    if (!closed_) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      const char* sql = sqlite3_sql(stmt);
      auto found = sql ? idle_.find(std::string_view(sql)) : idle_.end();
      if (found == idle_.end() && sql && idle_.size() < kMaxTexts) {
        found = idle_.emplace(std::string(sql), std::vector<sqlite3_stmt*>()).first;
      }
      if (found != idle_.end() && found->second.size() < kMaxPerText) {
        found->second.push_back(stmt);
        return;
      }
    }
    sqlite3_finalize(stmt);
  }

  // Finalises every idle statement; those still in use are finalised when they go.
  void close() {
    clear();
    closed_ = true;
  }

 private:
  static constexpr std::size_t kMaxTexts = 256;
  static constexpr std::size_t kMaxPerText = 4;

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  void clear() {
    for (auto& [sql, stmts] : idle_) {
      for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    }
    idle_.clear();
  }

  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> idle_;
  bool closed_ = false;
};

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_) {
    cache_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_.reset();
}

Error Statement::error_from(int code) const {
  // sqlite3_errmsg describes the most recent failure on the connection, which is this one.
  const char* message = db_ ? sqlite3_errmsg(db_) : nullptr;
  if (message && *message) return Error{message, error_kind_of(code)};
  return Error{sqlite3_errstr(code), error_kind_of(code)};
}

Result<void> Statement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return error_from(rc);
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return error_from(rc);
  return {};
}

Result<void> Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return error_from(rc);
  return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
  int rc =
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return error_from(rc);
  return {};
}

Result<void> Statement::bind(int index, std::span<const std::byte> blob) {
  int rc = sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return error_from(rc);
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_from(rc);
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    ULV_TRY(row);
    if (!*row) return {};
  }
}

Result<void> Statement::reset() {
  sqlite3_clear_bindings(stmt_);
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return error_from(rc);
  return {};
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string(name) : std::string();
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

Error Statement::column_type_error(int index) const {
  return fail("Invalid column type {} at index: {}, name: {}", column_type_name(column_type(index)),
              index, column_name(index));
}

Result<std::string> Statement::text(int index) const {
  if (column_type(index) != ColumnType::Text) return column_type_error(index);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

std::optional<std::string_view> Statement::text_view(int index) const {
  if (column_type(index) != ColumnType::Text) return std::nullopt;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  return std::string_view(data ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int index) const {
  if (column_type(index) == ColumnType::Null) return std::optional<std::string>();
  auto value = text(index);
  ULV_TRY(value);
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::int64(int index) const {
  if (column_type(index) != ColumnType::Integer) return column_type_error(index);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::vector<std::byte>> Statement::blob(int index) const {
  if (column_type(index) != ColumnType::Blob) return column_type_error(index);
  const void* data = sqlite3_column_blob(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  std::vector<std::byte> bytes(static_cast<std::size_t>(size));
  if (size > 0) std::memcpy(bytes.data(), data, bytes.size());
  return bytes;
}

// ---- Connection ----

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      memos_(std::move(other.memos_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    memos_ = std::move(other.memos_);
  }
  return *this;
}

std::shared_ptr<void>& Connection::memo(const void* key) {
  for (auto& [k, value] : memos_)
    if (k == key) return value;
  return memos_.emplace_back(key, nullptr).second;
}

Result<std::int64_t> Connection::change_mark() {
  // data_version moves with the commits of other connections, total_changes with our own.
  auto stmt = prepare("PRAGMA data_version");
  ULV_TRY(stmt);
  auto row = stmt->step();
  ULV_TRY(row);
  if (!*row) return Error{"PRAGMA data_version answered nothing"};
  auto version = stmt->int64(0);
  ULV_TRY(version);
  return (*version << 32) ^ static_cast<std::int64_t>(sqlite3_total_changes64(db_));
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  // Statements still held by callers are finalised when they go; close_v2 defers the close
  // until the last one has gone rather than failing.
  if (cache_) cache_->close();
  cache_.reset();
  memos_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

namespace {

// SQLite's allocation statistics take one process-wide mutex on every allocation, which
// serialises connections used on different threads. Nothing here reads them; they go off
// before the library's first use (later calls are refused by SQLite and change nothing).
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// Also as the program loads: the desktop opens files through SQLite before any connection of
// ours (the legacy file check, its own local reads), and the first of those fixes the setting.
[[maybe_unused]] const bool sqlite_configured_at_load = (configure_sqlite_once(), true);

}  // namespace

Result<Connection> Connection::open(const std::string& path, const OpenOptions& options) {
  configure_sqlite_once();
  if (path.find('\0') != std::string::npos) {
    return fail(ErrorKind::invalid, "nul byte found in provided data at position: {}",
                path.find('\0'));
  }
  int flags = SQLITE_OPEN_URI;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  flags |= options.full_mutex ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail(error_kind_of(rc), "{}", message);
  }
  sqlite3_extended_result_codes(raw, 1);
  if (options.busy_timeout_ms > 0) sqlite3_busy_timeout(raw, options.busy_timeout_ms);
  return conn;
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(error_kind_of(rc), "{}", text);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sqlite3_stmt* cached = cache_ ? cache_->take(sql) : nullptr) {
    return Statement(db_, cached, cache_);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(error_kind_of(rc), "{}", sqlite3_errmsg(db_));
  }
  if (!stmt) return fail("empty statement: {}", sql);
  return Statement(db_, stmt, cache_);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

bool Connection::has_table(const std::string& name) const {
  return db_ && sqlite3_table_column_metadata(db_, "main", name.c_str(), nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Connection::in_transaction() const {
  return db_ && sqlite3_get_autocommit(db_) == 0;
}

std::string Connection::last_error() const {
  return db_ ? sqlite3_errmsg(db_) : "no connection";
}

}  // namespace ulv_server::db
