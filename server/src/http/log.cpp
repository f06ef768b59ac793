#include "server/src/http/log.hpp"

#include "server/src/queries/log.hpp"

namespace ulv_server::http {

std::shared_ptr<spdlog::logger> server_log() { return queries::logger("ulv_server::server"); }
std::shared_ptr<spdlog::logger> handlers_log() { return queries::logger("ulv_server::handlers"); }
std::shared_ptr<spdlog::logger> trace_log() { return queries::logger("ulv_server::http"); }

}  // namespace ulv_server::http
