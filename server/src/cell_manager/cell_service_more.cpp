// The cell service's operations beyond reading and writing cells: each runs its cell-store
// function under the connection mutex and returns the result unchanged.

#include "server/src/cell_manager/web_cell_manager.hpp"

#include <sqlite3.h>

#include "server/src/queries/app_data.hpp"
#include "server/src/queries/breadcrumbs.hpp"
#include "server/src/queries/cells_convert.hpp"
#include "server/src/queries/cells_delete.hpp"
#include "server/src/queries/cells_move.hpp"
#include "server/src/queries/pages.hpp"
#include "server/src/queries/query_sql.hpp"
#include "server/src/queries/search.hpp"

namespace ulv_server::cell_manager {

using queries::SearchType;

// Forwards each operation to a query function and hands its Result back to the caller. Operations
// that change data go through run, lookups through read and text searches through search_read, so
// a new operation has to choose the wrapper that fits its effect. The lambdas capture arguments by
// reference, which works because the wrapper returns the lambda's result and so has called it
// before the arguments go away. execute_query_sql differs: it takes only the database's file name
// from the connection and runs the statement by path.
Result<std::vector<base::Uuid>> WebCellManager::move_cell(
    const base::Uuid& id, const std::optional<base::Uuid>& new_parent_id,
    const std::optional<base::Uuid>& new_previous_sibling_id) const {
  return run([&](db::Connection& c) {
    return queries::move_cell(c, id, new_parent_id, new_previous_sibling_id);
  });
}

// There are two answers here: the Result tells whether the call worked, and the bool inside it is
// the store's own answer. Testing the Result alone does not read the bool.
Result<bool> WebCellManager::delete_cell(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::delete_cell(c, id); });
}

Result<std::vector<base::Uuid>> WebCellManager::delete_cell_recursive(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::delete_cell_recursive(c, id); });
}

Result<std::vector<base::Uuid>> WebCellManager::delete_cell_and_update_siblings(
    const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::delete_cell_and_update_siblings(c, id); });
}

Result<queries::RestoreResult> WebCellManager::restore_cell_recursive(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::restore_cell_recursive(c, id); });
}

Result<queries::ConvertResult> WebCellManager::convert_to_embed(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::convert_to_embed(c, id); });
}

Result<queries::ConvertResult> WebCellManager::convert_to_reference(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::convert_to_reference(c, id); });
}

// limit and offset are unsigned and forwarded unchecked, so a caller's -1 would arrive as
// 18446744073709551615. Validate signed input before it gets here.
Result<std::vector<types::CellRecord>> WebCellManager::search(const std::string& query,
                                                              uint64_t limit,
                                                              uint64_t offset) const {
  return search_read(
      [&](db::Connection& c) { return queries::search_cells(c, query, limit, offset); });
}

Result<std::vector<types::SearchResultItem>> WebCellManager::search_with_type(
    const std::string& query, const std::string& search_type, uint64_t limit, uint64_t offset,
    bool deleted) const {
  // The text is converted before search_read is entered, keeping that work out of the callback.
  // The conversion yields a plain SearchType and not a Result, so this method has no error branch
  // for an unknown name.
  const SearchType type = SearchType::from_str(search_type);
  return search_read([&](db::Connection& c) {
    return queries::search_with_type(c, query, type, limit, offset, deleted);
  });
}

// Takes the same arguments and returns the same item type as search_with_type, so a caller can
// switch between them without other changes.
Result<std::vector<types::SearchResultItem>> WebCellManager::search_with_breadcrumb(
    const std::string& query, const std::string& search_type, uint64_t limit, uint64_t offset,
    bool deleted) const {
  const SearchType type = SearchType::from_str(search_type);
  return search_read([&](db::Connection& c) {
    return queries::search_with_breadcrumb(c, query, type, limit, offset, deleted);
  });
}

// An absent since or until is passed on as nullopt; no default period is filled in here. Both have
// the same type, so swapping them still compiles.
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

// Here limit comes last, whereas the recent-cell lookups take it first. Keep this in mind when
// copying a call from one group to the other.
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
  // The lambda names its return type because it returns a std::string, which has to become a
  // Result for read to pass on.
  auto path = read([](db::Connection& c) -> Result<std::string> {
    // "main" is SQLite's name for the connection's primary database, as opposed to attached ones.
    // For an in-memory or temporary database SQLite gives null or an empty name.
    const char* name = sqlite3_db_filename(c.handle(), "main");
    // The characters belong to SQLite, so they are copied before the callback ends. Building a
    // std::string from null is undefined, hence the test.
    return std::string(name != nullptr ? name : "");
  });
  // The error is wrapped again because a Result holding a string cannot be returned as a Result
  // holding a list of ids.
  if (!path) return fail(path.error());
  // Runs after read has returned, so the statement does not execute inside the connection
  // callback. Only the path, the text and the limits are handed over.
  return queries::execute_query_sql_on_file(*path, sql, limits);
}

// The whole list goes through a single run call instead of one call per operation, so other
// callers of run cannot get in between the steps.
Result<std::vector<queries::BatchOpResult>> WebCellManager::execute_batch(
    const std::vector<types::BatchOperation>& operations,
    const std::optional<std::string>& creator) const {
  return run([&](db::Connection& c) { return queries::execute_batch(c, operations, creator); });
}

Result<std::vector<types::PageRecord>> WebCellManager::list_pages() const {
  return read([&](db::Connection& c) { return queries::get_all_pages(c); });
}

// On success the value is an id, which the caller needs in order to address the page in later
// calls such as rename_page or add_page_root.
Result<base::Uuid> WebCellManager::create_page(const std::string& title,
                                               const std::optional<base::Uuid>& folder_id) const {
  return run([&](db::Connection& c) { return queries::create_page(c, title, folder_id); });
}

Result<void> WebCellManager::rename_page(const base::Uuid& id, const std::string& title) const {
  return run([&](db::Connection& c) { return queries::rename_page(c, id, title); });
}

Result<void> WebCellManager::move_page(const base::Uuid& id,
                                       const std::optional<base::Uuid>& folder_id) const {
  return run([&](db::Connection& c) { return queries::move_page(c, id, folder_id); });
}

// Result<void> carries success or an error and nothing more, so unlike delete_cell there is no
// flag for the caller to inspect.
Result<void> WebCellManager::delete_page(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::delete_page(c, id); });
}

Result<std::vector<types::FolderRecord>> WebCellManager::list_folders() const {
  return read([&](db::Connection& c) { return queries::get_all_folders(c); });
}

Result<base::Uuid> WebCellManager::create_folder(const std::string& name,
                                                 const std::optional<base::Uuid>& parent_id) const {
  return run([&](db::Connection& c) { return queries::create_folder(c, name, parent_id); });
}

Result<std::vector<queries::PageTreeEntry>> WebCellManager::get_page_tree(
    const base::Uuid& page_id) const {
  return read([&](db::Connection& c) { return queries::get_page_tree(c, page_id); });
}

Result<std::vector<base::Uuid>> WebCellManager::get_page_roots(const base::Uuid& page_id) const {
  return read([&](db::Connection& c) { return queries::get_page_roots(c, page_id); });
}

// The page comes first and the root cell second. Both are plain Uuids, so the compiler does not
// catch a swapped pair.
Result<void> WebCellManager::add_page_root(const base::Uuid& page_id,
                                           const base::Uuid& root_id) const {
  return run([&](db::Connection& c) { return queries::add_page_root(c, page_id, root_id); });
}

Result<bool> WebCellManager::remove_page_root(const base::Uuid& page_id,
                                              const base::Uuid& root_id) const {
  return run([&](db::Connection& c) { return queries::remove_page_root(c, page_id, root_id); });
}

// Asking for unread counts goes through read and marks nothing as read; that is a separate step,
// mark_page_read, which goes through run.
Result<std::vector<queries::PageUnreadCount>> WebCellManager::page_unread_counts() const {
  return read([&](db::Connection& c) { return queries::page_unread_counts(c); });
}

Result<std::vector<base::Uuid>> WebCellManager::page_unread_cells(const base::Uuid& page_id) const {
  return read([&](db::Connection& c) { return queries::page_unread_cells(c, page_id); });
}

Result<int64_t> WebCellManager::mark_page_read(const base::Uuid& page_id) const {
  return run([&](db::Connection& c) { return queries::mark_page_read(c, page_id); });
}

// Three outcomes are kept apart: an error, success with an empty optional, and success with a
// value. A JSON null is a value, so test the optional and not the JSON for absence.
Result<std::optional<nlohmann::ordered_json>> WebCellManager::get_app_data(
    const std::string& key) const {
  return read([&](db::Connection& c) { return queries::get_app_data(c, key); });
}

// ordered_json keeps object keys in insertion order, so {"b":1,"a":2} reaches the store with b
// first; the default nlohmann::json would sort them.
Result<void> WebCellManager::save_app_data(const std::string& key,
                                           const nlohmann::ordered_json& value) const {
  return run([&](db::Connection& c) { return queries::save_app_data(c, key, value); });
}

Result<bool> WebCellManager::delete_app_data(const std::string& key) const {
  return run([&](db::Connection& c) { return queries::delete_app_data(c, key); });
}

// As with get_app_data, check the Result first and then the optional before using the blob.
Result<std::optional<Blob>> WebCellManager::get_blob(const base::Uuid& id) const {
  return read([&](db::Connection& c) { return queries::get_blob(c, id); });
}

}  // namespace ulv_server::cell_manager
