#include "server/src/cell_manager/web_cell_manager.hpp"

#include <thread>

#include "server/src/queries/cells_read.hpp"
#include "server/src/queries/log.hpp"
#include "server/src/queries/schema.hpp"

namespace ulv_server::cell_manager {

Result<WebCellManager> WebCellManager::open(const std::string& db_path) {
  queries::logger(kCellManagerTarget)->info("🗄️ WebCellManager opening database: {}", db_path);
  // The service's mutex serialises all use, so SQLite's own per-connection mutex is off.
  auto conn = db::Connection::open(
      db_path,
      db::OpenOptions{
          .read_only = false, .create = true, .full_mutex = false, .busy_timeout_ms = 5000});
  ULV_TRY(conn);
  ULV_TRY(queries::init_database(*conn));
  return WebCellManager(std::make_shared<Shared>(std::move(conn).value()));
}

WebCellManager::Shared::Shared(db::Connection conn)
    : connection(std::move(conn)), pool(std::make_unique<boost::asio::thread_pool>(1)) {}

WebCellManager::Shared::~Shared() {
  // The last copy of the service may go with a handler that ran on the pool's own thread,
  // which cannot join itself: another thread joins it once that handler has returned.
  if (pool->get_executor().running_in_this_thread()) {
    pool->stop();
    std::thread([owned = std::move(pool)]() mutable { owned.reset(); }).detach();
  }
}

void WebCellManager::Shared::recover() {
  if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
}

Result<std::optional<types::CellRecord>> WebCellManager::get_cell(const util::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::get_cell_record(c, id); });
}

Result<std::vector<types::CellRecord>> WebCellManager::get_tree(const util::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::get_cell_tree(c, id); });
}

Result<std::vector<util::Uuid>> WebCellManager::find_children(const util::Uuid& parent_id) const {
  return run([&](db::Connection& c) { return queries::find_children(c, parent_id); });
}

Result<std::vector<types::CellRecord>> WebCellManager::get_root_cells() const {
  return run([&](db::Connection& c) { return queries::get_root_cells(c); });
}

Result<bool> WebCellManager::is_embed_node(const util::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::is_embed_node(c, id); });
}

Result<queries::CreatedCell> WebCellManager::create_cell(
    const std::string& content, const std::optional<util::Uuid>& parent_id,
    const std::optional<util::Uuid>& previous_sibling_id,
    const std::optional<std::string>& creator) const {
  return run([&](db::Connection& c) {
    return queries::create_markdown_cell(c, content, parent_id, previous_sibling_id, creator);
  });
}

Result<std::size_t> WebCellManager::save_cell_records(
    const std::vector<types::CellRecord>& records) const {
  return run([&](db::Connection& c) { return queries::save_cell_records(c, records); });
}

Result<std::optional<types::CellRecord>> WebCellManager::update_cell(
    const util::Uuid& id, const std::string& content) const {
  // Both statements under one hold of the mutex, so no other operation comes between them.
  return run([&](db::Connection& c) -> Result<std::optional<types::CellRecord>> {
    auto changed = queries::update_cell_content(c, id, content);
    ULV_TRY(changed);
    if (!*changed) return std::optional<types::CellRecord>();
    return queries::get_cell_record(c, id);
  });
}

Result<std::optional<types::CellRecord>> WebCellManager::update_cell_properties(
    const util::Uuid& id, const std::optional<std::vector<std::string>>& tags,
    const std::optional<types::Properties>& properties) const {
  return run([&](db::Connection& c) -> Result<std::optional<types::CellRecord>> {
    auto changed = queries::update_cell_properties(c, id, tags, properties);
    ULV_TRY(changed);
    if (!*changed) return std::optional<types::CellRecord>();
    return queries::get_cell_record(c, id);
  });
}

Result<bool> WebCellManager::mark_cell_read(const util::Uuid& id) const {
  return run([&](db::Connection& c) { return queries::mark_cell_read(c, id); });
}

}  // namespace ulv_server::cell_manager
