// The cell service's searches, recent-cell lists, tags, query cells and batches. Each runs its
// cell-store function on a reader (a batch on the writer) and returns the result unchanged.

#include "server/src/cell_manager/web_cell_manager.hpp"

#include <sqlite3.h>

#include "server/src/queries/batch.hpp"
#include "server/src/queries/breadcrumbs.hpp"
#include "server/src/queries/query_sql.hpp"
#include "server/src/queries/search.hpp"

namespace ulv_server::cell_manager {

using queries::SearchType;

// Gives whole CellRecords, where the two typed searches below give SearchResultItems. limit and
// offset are both uint64_t and side by side, so a swapped call still compiles; neither is
// range-checked here.
Result<std::vector<types::CellRecord>> WebCellManager::search(const std::string& query,
                                                              uint64_t limit,
                                                              uint64_t offset) const {
  return search_read(
      [&](db::Connection& c) { return queries::search_cells(c, query, limit, offset); });
}

Result<std::vector<types::SearchResultItem>> WebCellManager::search_with_type(
    const std::string& query, const std::string& search_type, uint64_t limit, uint64_t offset,
    bool deleted) const {
  // Parsed before search_read is called. from_str gives a plain SearchType and not a Result, so
  // this method has no error branch for the type name.
  const SearchType type = SearchType::from_str(search_type);
  return search_read([&](db::Connection& c) {
    return queries::search_with_type(c, query, type, limit, offset, deleted);
  });
}

Result<std::vector<types::SearchResultItem>> WebCellManager::search_with_breadcrumb(
    const std::string& query, const std::string& search_type, uint64_t limit, uint64_t offset,
    bool deleted) const {
  const SearchType type = SearchType::from_str(search_type);
  return search_read([&](db::Connection& c) {
    return queries::search_with_breadcrumb(c, query, type, limit, offset, deleted);
  });
}

Result<std::vector<types::SearchResultItem>> WebCellManager::get_recent_cells_for_completion(
    uint64_t limit, const std::optional<std::string>& since,
    const std::optional<std::string>& until) const {
  return read([&](db::Connection& c) {
    return queries::get_recent_cells_for_completion(c, limit, since, until);
  });
}

Result<std::vector<types::SearchResultItem>> WebCellManager::get_recent_cells_with_breadcrumb(
    uint64_t limit, const std::optional<std::string>& since,
    const std::optional<std::string>& until) const {
  return read([&](db::Connection& c) {
    return queries::get_recent_cells_with_breadcrumb(c, limit, since, until);
  });
}

Result<std::vector<types::SearchResultItem>> WebCellManager::get_recent_todos_changed(
    const std::optional<std::string>& since, const std::optional<std::string>& until,
    uint64_t limit) const {
  return read(
      [&](db::Connection& c) { return queries::get_recent_todos_changed(c, since, until, limit); });
}

Result<std::vector<types::SearchResultItem>> WebCellManager::get_recent_todos_with_breadcrumb(
    const std::optional<std::string>& since, const std::optional<std::string>& until,
    uint64_t limit) const {
  return read([&](db::Connection& c) {
    return queries::get_recent_todos_with_breadcrumb(c, since, until, limit);
  });
}

Result<std::vector<std::string>> WebCellManager::get_all_unique_tags() const {
  return read([&](db::Connection& c) { return queries::get_all_unique_tags(c); });
}

Result<std::vector<base::Uuid>> WebCellManager::execute_query_sql(
    const std::string& sql, const queries::QuerySqlLimits& limits) const {
  // Uses the reader only to learn which file is behind its main database. The name is copied
  // because SQLite owns the returned pointer, and null is tested first because a std::string can't
  // be built from it.
  auto path = read([](db::Connection& c) -> Result<std::string> {
    const char* name = sqlite3_db_filename(c.handle(), "main");
    return std::string(name != nullptr ? name : "");
  });
  // path holds a string while the method returns ids, so only the error can be moved across.
  if (!path) return std::move(path).take_error();
  // Runs once read has returned and works from the file path, so the caller's SQL is not executed
  // inside the read callback above.
  return queries::execute_query_sql_on_file(*path, sql, limits);
}

Result<std::vector<queries::BatchOpResult>> WebCellManager::execute_batch(
    const std::vector<types::BatchOperation>& operations,
    const std::optional<std::string>& creator) const {
  // The whole list goes over in a single run call, so no other change made through run comes
  // between its operations.
  return run([&](db::Connection& c) { return queries::execute_batch(c, operations, creator); });
}

}  // namespace ulv_server::cell_manager
