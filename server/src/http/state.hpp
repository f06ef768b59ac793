#pragma once
// What every request handler shares: the cell service and this server's change broadcaster.

#include <memory>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/events/broadcaster.hpp"
#include "server/src/queries/query_sql.hpp"

namespace ulv_server::http {

struct ServerState {
  std::shared_ptr<cell_manager::WebCellManager> cells;
  std::shared_ptr<events::EventBroadcaster> broadcaster;
  // Query cells run here, never on the readers.
  std::shared_ptr<queries::QuerySqlPool> query_pool = std::make_shared<queries::QuerySqlPool>();
};

}  // namespace ulv_server::http
