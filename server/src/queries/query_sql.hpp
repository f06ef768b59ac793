#pragma once
// Runs the SQL statement of a query cell and returns the cell identifiers of its first
// column. The statement is the user's own text, so it runs only to read: on a separate
// read-only connection to the same file, under an authorizer that admits reading alone, with
// small limits on the size of every value, a time limit and a cap on the number of rows.
// Query cells run on a small pool of their own, so slow statements never hold the threads and
// connections that other reads need.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "server/src/cell_manager/worker_pool.hpp"
#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"

namespace ulv_server::queries {

struct QuerySqlLimits {
  std::chrono::milliseconds deadline{5000};
  // Every row counts, whether or not its first column holds an identifier.
  std::size_t max_rows = 100000;
  // Bytes of any one string, blob or row the statement makes or reads.
  int max_length = 4 << 20;
  // When set and true, a running statement stops (the server is going away).
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view kReadOnlyQueryError = "only read-only queries are allowed";

// Identifiers of the first column, in row order. Only the file name of `conn` is used, never
// the connection itself, so a statement can neither write nor leave that connection inside a
// transaction. Rows whose text is no UUID are skipped with a warning (the first few of them).
Result<std::vector<base::Uuid>> execute_query_sql(db::Connection& conn, std::string_view sql,
                                                  const QuerySqlLimits& limits = {});
// The same on the database file at `path`.
Result<std::vector<base::Uuid>> execute_query_sql_on_file(const std::string& path,
                                                          std::string_view sql,
                                                          const QuerySqlLimits& limits = {});

// Threads for query cells, with a cap on the statements running or waiting at once.
class QuerySqlPool {
 public:
  explicit QuerySqlPool(std::size_t threads = 2, std::size_t max_admitted = 8);
  // Stops running statements, drops waiting ones and joins the threads.
  ~QuerySqlPool() { stopping_ = true; }
  QuerySqlPool(const QuerySqlPool&) = delete;
  QuerySqlPool& operator=(const QuerySqlPool&) = delete;

  // Takes a place for one statement; false when the pool is full. Each place is given back by
  // the task posted with post_admitted() once it has run.
  bool try_admit();
  template <typename F>
  void post_admitted(F&& task) {
    pool_.post([this, task = std::forward<F>(task)]() mutable {
      task();
      admitted_.fetch_sub(1);
    });
  }

  // Set while the pool is being destroyed: pass it as QuerySqlLimits::cancel.
  const std::atomic<bool>& stopping() const { return stopping_; }
  std::size_t admitted() const { return admitted_.load(); }

 private:
  const std::size_t max_admitted_;
  std::atomic<std::size_t> admitted_{0};
  std::atomic<bool> stopping_{false};
  cell_manager::WorkerPool pool_;  // last, so it is joined while the rest still stands
};

}  // namespace ulv_server::queries
