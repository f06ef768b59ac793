#pragma once
// Loggers of this module, named after their targets so a filter can pick them out.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace ulvane::api {

// A registered logger of that name, or a copy of the default logger (same sinks, level and
// pattern) registered under it.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name);

// "ulvane::api": the process-wide client and the server wait.
std::shared_ptr<spdlog::logger> api_log();
// "ulvane::api::event_subscriber": the event stream and its parsing.
std::shared_ptr<spdlog::logger> subscriber_log();

}  // namespace ulvane::api
