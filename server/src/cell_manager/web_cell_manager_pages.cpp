// The cell service's pages, folders, page roots, unread marks, application data and image
// blobs. Each runs its cell-store function under the connection mutex and returns the result
// unchanged.

#include "server/src/cell_manager/web_cell_manager.hpp"

#include "server/src/queries/app_data.hpp"
#include "server/src/queries/blobs.hpp"
#include "server/src/queries/page_roots.hpp"
#include "server/src/queries/pages.hpp"

namespace ulv_server::cell_manager {

// read() takes this thread's inline connection if a lease is held, the writer's connection under
// its mutex if there are no readers, and otherwise an idle reader, waiting until one is returned.
Result<std::vector<types::PageRecord>> WebCellManager::list_pages() const {
  return read([&](db::Connection& c) { return queries::get_all_pages(c); });
}

Result<base::Uuid> WebCellManager::create_page(const std::string& title,
                                               const std::optional<base::Uuid>& folder_id) const {
  // Capturing the arguments by reference is sound because run() finishes the work on the calling
  // thread before it returns; a task queued with post() would need its own copies.
  return run([&](db::Connection& c) { return queries::create_page(c, title, folder_id); });
}

Result<void> WebCellManager::rename_page(const base::Uuid& id, const std::string& title) const {
  return run([&](db::Connection& c) { return queries::rename_page(c, id, title); });
}

Result<void> WebCellManager::move_page(const base::Uuid& id,
                                       const std::optional<base::Uuid>& folder_id) const {
  return run([&](db::Connection& c) { return queries::move_page(c, id, folder_id); });
}

// An exception from the store function rolls back the transaction it left open, but an error it
// returns as a Result passes through without a rollback, so it must end its own transaction first.
Result<void> WebCellManager::delete_page(const base::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::delete_page(c, id); });
}

// Takes a different snapshot from list_pages(), so a write committed between the two calls may
// show in only one of the lists.
Result<std::vector<types::FolderRecord>> WebCellManager::list_folders() const {
  return read([&](db::Connection& c) { return queries::get_all_folders(c); });
}

Result<base::Uuid> WebCellManager::create_folder(const std::string& name,
                                                 const std::optional<base::Uuid>& parent_id) const {
  return run([&](db::Connection& c) { return queries::create_folder(c, name, parent_id); });
}

Result<std::vector<queries::PageTreeEntry>> WebCellManager::get_page_tree(
    const base::Uuid& page_id) const {
  // Inside read_inline() this shares one budget with the body's other reads, 300 callbacks of 1000
  // steps or about 300,000 steps, since only a new lease refills it.
  return read([&](db::Connection& c) { return queries::get_page_tree(c, page_id); });
}

Result<std::vector<base::Uuid>> WebCellManager::get_page_roots(const base::Uuid& page_id) const {
  return read([&](db::Connection& c) { return queries::get_page_roots(c, page_id); });
}

Result<void> WebCellManager::add_page_root(const base::Uuid& page_id,
                                           const base::Uuid& root_id) const {
  // run() ignores an inline lease and blocks on the writer mutex, so writes do not belong in a
  // read_inline() body.
  return run([&](db::Connection& c) { return queries::add_page_root(c, page_id, root_id); });
}

Result<bool> WebCellManager::remove_page_root(const base::Uuid& page_id,
                                              const base::Uuid& root_id) const {
  return run([&](db::Connection& c) { return queries::remove_page_root(c, page_id, root_id); });
}

Result<std::vector<queries::PageUnreadCount>> WebCellManager::page_unread_counts() const {
  return read([&](db::Connection& c) { return queries::page_unread_counts(c); });
}

Result<std::vector<base::Uuid>> WebCellManager::page_unread_cells(const base::Uuid& page_id) const {
  return read([&](db::Connection& c) { return queries::page_unread_cells(c, page_id); });
}

Result<int64_t> WebCellManager::mark_page_read(const base::Uuid& page_id) const {
  return run([&](db::Connection& c) { return queries::mark_page_read(c, page_id); });
}

Result<std::optional<nlohmann::ordered_json>> WebCellManager::get_app_data(
    const std::string& key) const {
  return read([&](db::Connection& c) { return queries::get_app_data(c, key); });
}

// Reading with get_app_data() and then saving is two separate operations: of two callers that
// start from the same value, the later save wins. An atomic change needs both steps inside one
// run().
Result<void> WebCellManager::save_app_data(const std::string& key,
                                           const nlohmann::ordered_json& value) const {
  return run([&](db::Connection& c) { return queries::save_app_data(c, key, value); });
}

Result<bool> WebCellManager::delete_app_data(const std::string& key) const {
  return run([&](db::Connection& c) { return queries::delete_app_data(c, key); });
}

Result<std::optional<Blob>> WebCellManager::get_blob(const base::Uuid& id) const {
  // The inline budget counts SQLite's virtual-machine steps, not bytes, so a blob's size alone
  // hardly spends it.
  return read([&](db::Connection& c) { return queries::get_blob(c, id); });
}

}  // namespace ulv_server::cell_manager
