#pragma once
// What every request handler shares: the cell service and this server's change broadcaster.

#include <memory>

#include "server/src/cell_manager/web_cell_manager.hpp"
#include "server/src/events/broadcaster.hpp"

namespace ulv_server::http {

struct ServerState {
  std::shared_ptr<cell_manager::WebCellManager> cells;
  std::shared_ptr<events::EventBroadcaster> broadcaster;
};

}  // namespace ulv_server::http
