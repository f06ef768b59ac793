#pragma once
// Loggers of the HTTP layer, one per target, sharing the default logger's sinks.

#include <memory>

#include <spdlog/logger.h>

namespace ulv_server::http {

std::shared_ptr<spdlog::logger> server_log();    // ulv_server::server
std::shared_ptr<spdlog::logger> handlers_log();  // ulv_server::handlers
std::shared_ptr<spdlog::logger> trace_log();     // ulv_server::http (request tracing)

}  // namespace ulv_server::http
