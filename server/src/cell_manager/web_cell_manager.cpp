#include "server/src/cell_manager/web_cell_manager.hpp"

#include "server/src/queries/log.hpp"
#include "server/src/queries/schema.hpp"

namespace ulv_server::cell_manager {

Result<WebCellManager> WebCellManager::open(const std::string& db_path) {
  queries::logger(kCellManagerTarget)->info("🗄️ WebCellManager opening database: {}", db_path);
  // The service's mutex serialises all use, so SQLite's own per-connection mutex is off.
  auto conn = db::Connection::open(db_path, db::OpenOptions{.read_only = false,
                                                            .create = true,
                                                            .full_mutex = false,
                                                            .busy_timeout_ms = 5000});
  ULV_TRY(conn);
  ULV_TRY(queries::init_database(*conn));
  return WebCellManager(std::make_shared<Shared>(std::move(conn).value()));
}

void WebCellManager::Shared::recover() {
  if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
}

}  // namespace ulv_server::cell_manager
