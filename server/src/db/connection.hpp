#pragma once
// A thin RAII layer over the SQLite C API: one owned connection, prepared statements with
// positional binding, stepping and typed column reads. Errors carry SQLite's own message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "server/src/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ulv_server::db {

// The error of a lookup that had to find a row and found none.
inline constexpr std::string_view kNoRowsError = "Query returned no rows";
Error no_rows_error();

// What a SQLite result code means to a caller: a clash with stored data (constraints), a
// failing or busy file, a value out of range, or anything else.
ErrorKind error_kind_of(int sqlite_code);

// Storage class of a column value in the current row.
enum class ColumnType { Integer, Float, Text, Blob, Null };
std::string_view column_type_name(ColumnType type);

class StatementCache;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1". Text and blobs are copied by SQLite.
  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::span<const std::byte> blob);
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <typename... Args>
  Result<void> bind_all(const Args&... args) {
    Result<void> result;
    int index = 1;
    ((result.ok() ? void(result = bind(index++, args)) : void()), ...);
    return result;
  }

  // Advances to the next row: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows (statements that answer with a row, like some pragmas).
  Result<void> run();
  Result<void> reset();

  int column_count() const;
  std::string column_name(int index) const;
  ColumnType column_type(int index) const;
  bool is_null(int index) const { return column_type(index) == ColumnType::Null; }

  // Typed reads of the current row. A value of another storage class is an error naming the
  // column, except that the optional forms read NULL as absent.
  Result<std::string> text(int index) const;
  Result<std::optional<std::string>> optional_text(int index) const;
  Result<std::int64_t> int64(int index) const;
  // The text of a column without a copy, valid until the next step or reset; none for NULL and
  // for values of other storage classes.
  std::optional<std::string_view> text_view(int index) const;
  Result<std::vector<std::byte>> blob(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache)
      : db_(db), stmt_(stmt), cache_(std::move(cache)) {}
  Error error_from(int code) const;
  Error column_type_error(int index) const;
  // Hands the compiled statement back to its connection's cache, or finalises it.
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
};

struct OpenOptions {
  bool read_only = false;
  bool create = true;
  // SQLite's own per-connection mutex; off when the owner serialises all use itself.
  bool full_mutex = false;
  int busy_timeout_ms = 5000;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens (and by default creates) the file; URI file names are accepted.
  static Result<Connection> open(const std::string& path, const OpenOptions& options = {});

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs one or more statements separated by semicolons; rows they answer with are ignored.
  Result<void> execute_batch(const std::string& sql);
  // Compiles a statement, or takes an idle compiled one of the same text from the connection's
  // cache; a statement goes back to the cache, reset and unbound, when it is destroyed. After a
  // change of the schema a kept statement is compiled again at its first step: its column
  // names and count are only sure from then on.
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds and runs a statement to its end; returns the number of rows it changed.
  template <typename... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    ULV_TRY(stmt);
    ULV_TRY(stmt->bind_all(args...));
    ULV_TRY(stmt->run());
    return changes();
  }

  std::int64_t changes() const;
  // Whether the main database has a table of that name (from the schema SQLite holds already).
  bool has_table(const std::string& name) const;
  // True while a transaction (or a savepoint) is open on the connection.
  bool in_transaction() const;
  std::string last_error() const;

  // What a query keeps with this connection between its calls, under a key of its own (the
  // address of something of its own): a result that stays good while the database does not
  // change, say. Lives as long as the connection.
  std::shared_ptr<void>& memo(const void* key);
  // A number that changes whenever any connection, this one included, has committed a change
  // to the database since the last call.
  Result<std::int64_t> change_mark();

 private:
  explicit Connection(sqlite3* db);
  void close();

  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> memos_;
};

}  // namespace ulv_server::db
