#pragma once
// Loggers of the HTTP layer, one per target, sharing the default logger's sinks.

#include <memory>

#include <spdlog/logger.h>

namespace ulv_server::http {

const std::shared_ptr<spdlog::logger>& server_log();    // ulv_server::server
const std::shared_ptr<spdlog::logger>& handlers_log();  // ulv_server::handlers
const std::shared_ptr<spdlog::logger>& trace_log();     // ulv_server::http (request tracing)

}  // namespace ulv_server::http
