#pragma once
// Runs the SQL statement of a query cell and returns the cell identifiers of its first
// column. The statement is the user's own text, so it runs only to read: on a separate
// read-only connection to the same file, under an authorizer that admits reading alone,
// with a time limit and a cap on the number of identifiers.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/src/db/connection.hpp"
#include "server/src/result.hpp"
#include "base/uuid.hpp"

namespace ulv_server::queries {

struct QuerySqlLimits {
  std::chrono::milliseconds deadline{5000};
  size_t max_ids = 100000;
};

inline constexpr std::string_view kReadOnlyQueryError = "only read-only queries are allowed";

// Identifiers of the first column, in row order. Only the file name of `conn` is used, never
// the connection itself, so a statement can neither write nor leave that connection inside a
// transaction. Rows whose text is no UUID are skipped with a warning.
Result<std::vector<base::Uuid>> execute_query_sql(db::Connection& conn, std::string_view sql,
                                                  const QuerySqlLimits& limits = {});

}  // namespace ulv_server::queries
