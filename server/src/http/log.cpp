#include "server/src/http/log.hpp"

#include "server/src/queries/log.hpp"

namespace ulv_server::http {

// A logger, once registered under its name, stays the one of that name (set-ups change its sinks
// and level in place), so each is looked up once: the lookup takes a process-wide lock. The
// handles are never destroyed: a server thread may still log while the process exits.
const std::shared_ptr<spdlog::logger>& server_log() {
  static const auto* logger = new std::shared_ptr(queries::logger("ulv_server::server"));
  return *logger;
}
const std::shared_ptr<spdlog::logger>& handlers_log() {
  static const auto* logger = new std::shared_ptr(queries::logger("ulv_server::handlers"));
  return *logger;
}
const std::shared_ptr<spdlog::logger>& trace_log() {
  static const auto* logger = new std::shared_ptr(queries::logger("ulv_server::http"));
  return *logger;
}

}  // namespace ulv_server::http
